// The "private" payload decoder: base64, then AES-CBC and its filling, then
// strict UTF-8. Input: a control byte (bits 0-1 pick the key length, one of
// them a wrong one; bit 2 a wrong IV length), the key and IV bytes, the data.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lib/aes_util.h"
#include "lib/base64.h"
#include "lib/string_util.h"

namespace {

namespace aes = lib::aes_util;

std::string take(std::string_view& input, std::size_t size) {
  std::string out(input.substr(0, size));
  input.remove_prefix(out.size());
  out.resize(size, '\0');
  return out;
}

bool is_utf8(std::string_view bytes) {
  try {
    lib::string_util::bytes_to_str(bytes);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

std::optional<std::string> try_decrypt(std::string_view data, std::string_view key, std::string_view iv) {
  try {
    return aes::decrypt(data, key, iv);
  } catch (const aes::AesError&) {
    return std::nullopt;
  }
}

bool encrypt_refused(std::string_view data, std::string_view key, std::string_view iv) {
  try {
    aes::encrypt(data, key, iv);
    return false;
  } catch (const aes::AesError&) {
    return true;
  }
}

void check_base64(std::string_view input) {
  // Strict decoding leaves one text per byte string.
  if (const std::optional<std::string> bytes = lib::base64::decode(input)) {
    FUZZ_CHECK(lib::base64::encode(*bytes) == input);
  }
  const std::string text = lib::base64::encode(input);
  FUZZ_CHECK(text.size() == (input.size() + 2) / 3 * 4);
  const std::optional<std::string> back = lib::base64::decode(text);
  FUZZ_CHECK(back && *back == input);
}

// The filling rule written out on its own, to compare unpad with.
bool filling_valid(std::string_view data) {
  const auto fill = static_cast<unsigned char>(data.back());
  if (fill < 1 || fill > aes::BLOCK_SIZE) return false;
  for (std::size_t i = data.size() - fill; i < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) != fill) return false;
  }
  return true;
}

void check_filling(std::string_view data) {
  const std::string padded = aes::pad(data);
  FUZZ_CHECK(padded.size() % aes::BLOCK_SIZE == 0 && padded.size() > data.size());
  FUZZ_CHECK(aes::unpad(padded) == data);
  std::optional<std::string> cut;
  try {
    cut = aes::unpad(data);
  } catch (const aes::AesError&) {
  }
  if (data.size() < aes::BLOCK_SIZE) {
    FUZZ_CHECK(cut && *cut == data);
    return;
  }
  FUZZ_CHECK(cut.has_value() == filling_valid(data));
  if (cut && data.size() % aes::BLOCK_SIZE == 0) FUZZ_CHECK(aes::pad(*cut) == data);
}

void check_cipher(std::string_view data, const std::string& key, const std::string& iv) {
  const bool usable = (key.size() == 16 || key.size() == 24 || key.size() == 32) && iv.size() == aes::BLOCK_SIZE;
  const std::optional<std::string> plain = try_decrypt(data, key, iv);
  if (!usable) {
    FUZZ_CHECK(!plain);
    FUZZ_CHECK(encrypt_refused(data, key, iv));
    return;
  }
  if (data.size() % aes::BLOCK_SIZE != 0) FUZZ_CHECK(!plain);
  if (plain) {
    FUZZ_CHECK(is_utf8(*plain));
    // An accepted cipher text is the one encryption of its plain text.
    if (data.empty()) {
      FUZZ_CHECK(plain->empty());
    } else {
      FUZZ_CHECK(aes::encrypt(*plain, key, iv) == data);
    }
  }

  const std::string cipher = aes::encrypt(data, key, iv);
  FUZZ_CHECK(cipher.size() == (data.size() / aes::BLOCK_SIZE + 1) * aes::BLOCK_SIZE);
  // Another key in between: the kept key schedule must follow the key.
  std::string other_key = key;
  other_key[0] = static_cast<char>(other_key[0] ^ 0x01);
  FUZZ_CHECK(aes::encrypt(data, other_key, iv) != cipher);
  const std::optional<std::string> round = try_decrypt(cipher, key, iv);
  if (is_utf8(data)) {
    FUZZ_CHECK(round && *round == data);
  } else {
    FUZZ_CHECK(!round);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto [control, rest] = fuzz_support::split_control(fuzz_support::text_of(bytes, size));
  check_base64(rest);
  static constexpr std::size_t KEY_SIZES[] = {16, 24, 32, 20};
  std::string_view input = rest;
  const std::string key = take(input, KEY_SIZES[control & 3]);
  const std::string iv = take(input, (control & 4) ? aes::BLOCK_SIZE + 1 : aes::BLOCK_SIZE);
  check_filling(input);
  check_cipher(input, key, iv);
  return 0;
}
