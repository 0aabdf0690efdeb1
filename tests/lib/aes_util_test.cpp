#include "lib/aes_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/base64.h"

namespace aes = lib::aes_util;

namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

const std::string KEY = from_hex("000102030405060708090a0b0c0d0e0f");
const std::string IV = from_hex("0f0e0d0c0b0a09080706050403020100");

}  // namespace

TEST(AesPad, FillsToTheNextWholeBlock) {
  struct Case {
    std::size_t length;
    std::size_t fill;
  };
  for (const Case c : {Case{0, 16}, Case{1, 15}, Case{15, 1}, Case{16, 16}, Case{17, 15}, Case{31, 1}}) {
    const std::string data(c.length, 'x');
    const std::string padded = aes::pad(data);
    ASSERT_EQ(padded.size(), c.length + c.fill) << c.length;
    EXPECT_EQ(padded.substr(0, c.length), data);
    EXPECT_EQ(padded.substr(c.length), std::string(c.fill, static_cast<char>(c.fill))) << c.length;
    EXPECT_EQ(aes::unpad(padded), data) << c.length;
  }
}

TEST(AesUnpad, ShortInputPassesUnchanged) {
  for (const std::string& data : {std::string(), std::string("abc"), std::string(15, '\x01'), std::string(15, '\0')}) {
    EXPECT_EQ(aes::unpad(data), data);
  }
}

TEST(AesUnpad, ChecksTheFilling) {
  const std::string body(28, 'a');
  EXPECT_EQ(aes::unpad(body + std::string(4, '\x04')), body);
  EXPECT_EQ(aes::unpad(std::string(16, '\x10')), "");
  EXPECT_EQ(aes::unpad(std::string(16, 'z') + std::string(16, '\x10')), std::string(16, 'z'));

  const std::string bad[] = {
      body + "xyz" + "\x04",                              // filling bytes differ from the count
      body + std::string(3, '\x04') + '\0',               // count 0
      std::string(31, 'a') + '\x11',                      // count above a block
      std::string(15, 'a') + '\x20' + std::string(15, 'a') + '\x20',  // count 32 = the length, still above a block
      std::string(16, 'a') + '\xff',                      // count beyond the length
      std::string(17, 'a'),                               // 'a' = 97
  };
  for (const auto& data : bad) EXPECT_THROW(aes::unpad(data), aes::AesError) << data.size();
}

TEST(AesEncrypt, KnownAnswers) {
  // openssl enc -aes-NNN-cbc -K <key> -iv <iv>
  EXPECT_EQ(aes::encrypt(R"({"type": "ping"})", KEY, IV),
            from_hex("48ad4611f8556acd63d2f29a570b62e8b12281335ef789d0244f8658ffe114f4"));
  EXPECT_EQ(aes::encrypt("", KEY, IV), from_hex("efddc425a6fa0c5f25e444092eb0f503"));
  EXPECT_EQ(lib::base64::encode(aes::encrypt("下单成功 ok", KEY, IV)), "7AUqbOws619lB/Zeo5ICIw==");
  EXPECT_EQ(aes::encrypt("hello", from_hex("000102030405060708090a0b0c0d0e0f1011121314151617"), IV),
            from_hex("2bb959171679f1ab1e2b03b29b0c3eb4"));
  // A 32-character text key is 32 bytes of AES-256, not hexadecimal.
  EXPECT_EQ(aes::encrypt("hello", "0123456789abcdef0123456789abcdef", "0123456789abcdef"),
            from_hex("510770e38243ab3b316299120b05c320"));

  EXPECT_EQ(aes::decrypt(from_hex("48ad4611f8556acd63d2f29a570b62e8b12281335ef789d0244f8658ffe114f4"), KEY, IV),
            R"({"type": "ping"})");
  EXPECT_EQ(aes::decrypt(*lib::base64::decode("7AUqbOws619lB/Zeo5ICIw=="), KEY, IV), "下单成功 ok");
}

TEST(AesEncrypt, RoundTripsAndLengths) {
  const std::string key256(32, 'k');
  const std::string texts[] = {"",
                               "a",
                               std::string(15, 'b'),
                               std::string(16, 'c'),
                               std::string(17, 'd'),
                               "策略已停止：余额不足 🚀",
                               std::string("nul\0inside", 10),
                               std::string(1000, 'e')};
  for (const auto& text : texts) {
    for (const auto& key : {KEY, key256}) {
      const std::string cipher = aes::encrypt(text, key, IV);
      EXPECT_EQ(cipher.size(), 16 * (text.size() / 16 + 1));
      EXPECT_EQ(aes::decrypt(cipher, key, IV), text);
    }
  }
  // Each message starts its own chain: equal texts, equal cipher texts.
  EXPECT_EQ(aes::encrypt("same", KEY, IV), aes::encrypt("same", KEY, IV));
  EXPECT_EQ(aes::decrypt("", KEY, IV), "");
}

// Threads cipher at once, each switching key sizes and directions, and every
// message still gives the known cipher text and its plain text back.
TEST(AesEncrypt, ThreadsAtOnceKeepEachMessageApart) {
  const std::string key192 = from_hex("000102030405060708090a0b0c0d0e0f1011121314151617");
  const std::string ping_cipher = from_hex("48ad4611f8556acd63d2f29a570b62e8b12281335ef789d0244f8658ffe114f4");
  const std::string hello_cipher = from_hex("2bb959171679f1ab1e2b03b29b0c3eb4");
  // A second key of the same size: openssl enc -aes-128-cbc -K <IV as key> -iv <IV>.
  const std::string ping_cipher_iv_key = from_hex("25f57a2b2fbd68bf8266a52b4f2a5f8c33759fba66fcd566f9b4d9dc14025a0f");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (aes::encrypt(R"({"type": "ping"})", KEY, IV) != ping_cipher) ++wrong;
        if (aes::encrypt(R"({"type": "ping"})", IV, IV) != ping_cipher_iv_key) ++wrong;
        if (aes::decrypt(ping_cipher_iv_key, IV, IV) != R"({"type": "ping"})") ++wrong;
        if (aes::encrypt("hello", key192, IV) != hello_cipher) ++wrong;
        if (aes::decrypt(ping_cipher, KEY, IV) != R"({"type": "ping"})") ++wrong;
        try {
          aes::decrypt(ping_cipher, std::string(16, 'z'), IV);
          ++wrong;
        } catch (const aes::AesError&) {
        }
        if (aes::decrypt(hello_cipher, key192, IV) != "hello") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(AesErrors, LengthsOfKeyIvAndCipherText) {
  const std::string cipher = aes::encrypt("abc", KEY, IV);
  for (std::size_t key_length : {0, 15, 17, 31, 33}) {
    const std::string key(key_length, 'k');
    EXPECT_THROW(aes::encrypt("abc", key, IV), aes::AesError) << key_length;
    EXPECT_THROW(aes::decrypt(cipher, key, IV), aes::AesError) << key_length;
  }
  for (std::size_t iv_length : {0, 15, 17, 32}) {
    const std::string iv(iv_length, 'i');
    EXPECT_THROW(aes::encrypt("abc", KEY, iv), aes::AesError) << iv_length;
    EXPECT_THROW(aes::decrypt(cipher, KEY, iv), aes::AesError) << iv_length;
  }
  EXPECT_THROW(aes::decrypt(std::string(20, 'x'), KEY, IV), aes::AesError);
  EXPECT_THROW(aes::decrypt(cipher.substr(0, 15), KEY, IV), aes::AesError);
}

TEST(AesErrors, BadFillingAndBadUtf8) {
  // Enciphering our own bytes without filling lets each bad ending be placed exactly.
  auto raw_block = [](const std::string& sixteen) {
    const std::string two_blocks = aes::encrypt(sixteen, KEY, IV);  // the second block is filling
    return two_blocks.substr(0, 16);
  };
  EXPECT_THROW(aes::decrypt(raw_block(std::string(15, 'a') + '\x05'), KEY, IV), aes::AesError);
  EXPECT_THROW(aes::decrypt(raw_block(std::string(15, 'a') + '\0'), KEY, IV), aes::AesError);
  EXPECT_THROW(aes::decrypt(raw_block(std::string(15, 'a') + '\x11'), KEY, IV), aes::AesError);
  EXPECT_EQ(aes::decrypt(raw_block(std::string(15, 'a') + '\x01'), KEY, IV), std::string(15, 'a'));

  for (const std::string& bytes : {std::string("\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"),
                                  std::string("\xc0\xaf"), std::string("\xf4\x90\x80\x80")}) {
    EXPECT_THROW(aes::decrypt(aes::encrypt(bytes, KEY, IV), KEY, IV), aes::AesError);
  }

  // A wrong key yields garbage that the filling check refuses, almost surely.
  const std::string other_key(16, 'z');
  EXPECT_THROW(aes::decrypt(aes::encrypt(R"({"type": "ping"})", KEY, IV), other_key, IV), aes::AesError);
}

TEST(AesErrors, MessageHoldsNoSecret) {
  const std::string key = "KEYKEYKEYKEYKEYK";
  const std::string iv = "IVIVIVIVIVIVIVIV";
  const std::string secret_text = "secret-plain-text";
  auto check = [&](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const aes::AesError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("KEYKEY"), std::string::npos) << what;
      EXPECT_EQ(what.find("IVIV"), std::string::npos) << what;
      EXPECT_EQ(what.find("secret"), std::string::npos) << what;
    }
  };
  check([&] { aes::encrypt(secret_text, key.substr(0, 15), iv); });
  check([&] { aes::encrypt(secret_text, key, iv + "I"); });
  check([&] { aes::decrypt(aes::encrypt(secret_text, key, iv).substr(0, 20), key, iv); });
  check([&] { aes::decrypt(aes::encrypt(secret_text + "\xff", key, iv), key, iv); });
}
