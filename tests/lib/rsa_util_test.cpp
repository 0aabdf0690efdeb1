#include "lib/rsa_util.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

namespace rsa = lib::rsa_util;

namespace {

// Key generation is the slow part: one pair serves the whole file.
const rsa::KeyPair& pair() {
  static const rsa::KeyPair kp = rsa::generate_key_pair();
  return kp;
}

std::string error_of(auto&& f) {
  try {
    f();
  } catch (const rsa::RsaError& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(RsaUtil, PemForms) {
  const auto& kp = pair();
  EXPECT_EQ(kp.public_pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  EXPECT_NE(kp.public_pem.find("-----END PUBLIC KEY-----"), std::string::npos);
  EXPECT_EQ(kp.private_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(kp.private_pem.find("ENCRYPTED"), std::string::npos);
  const rsa::Key key = rsa::load_private_key(kp.private_pem);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
  EXPECT_NE(rsa::generate_key_pair().public_pem, kp.public_pem);
}

TEST(RsaUtil, RoundTripUpToTheBlockLimit) {
  const auto& kp = pair();
  const rsa::Key priv = rsa::load_private_key(kp.private_pem);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{105}, rsa::MAX_PLAIN_BYTES}) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<char>(i * 7 + 1);
    const std::string cipher = rsa::encrypt(plain, kp.public_pem);
    EXPECT_EQ(cipher.size(), 128u) << n;
    EXPECT_EQ(rsa::decrypt(cipher, priv), plain) << n;
    EXPECT_EQ(rsa::decrypt(cipher, kp.private_pem), plain) << n;
  }
  // A private key encrypts too (its public half); the padding is random.
  const std::string a = rsa::encrypt("同一个", priv);
  EXPECT_NE(a, rsa::encrypt("同一个", priv));
  EXPECT_EQ(rsa::decrypt(a, priv), "同一个");
  EXPECT_EQ(rsa::MAX_PLAIN_BYTES, 117u);
}

TEST(RsaUtil, RefusalsCarryNoKeyOrText) {
  const auto& kp = pair();
  const rsa::Key priv = rsa::load_private_key(kp.private_pem);
  const rsa::KeyPair other = rsa::generate_key_pair();
  const std::string secret_text = "SECRET-PLAIN-TEXT";
  const std::string cipher = rsa::encrypt(secret_text, other.public_pem);

  const std::string messages[] = {
      error_of([&] { rsa::encrypt(std::string(118, 'x'), kp.public_pem); }),
      error_of([&] { rsa::decrypt(cipher, priv); }),                      // another key's block
      error_of([&] { rsa::decrypt(std::string(128, '\x5a'), priv); }),    // garbage block
      error_of([&] { rsa::decrypt("short", priv); }),                     // wrong length
      error_of([&] { rsa::decrypt(cipher + "x", priv); }),
      error_of([&] { rsa::load_private_key(kp.public_pem); }),            // public is no private key
      error_of([&] { rsa::load_private_key("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"); }),
      error_of([&] { rsa::load_public_key("garbage"); }),
      error_of([&] { rsa::decrypt(cipher, "not a key"); }),
  };
  for (const std::string& m : messages) {
    EXPECT_NE(m, "<no error>");
    EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
    EXPECT_EQ(m.find("BEGIN"), std::string::npos) << m;
    EXPECT_EQ(m.find("MII"), std::string::npos) << m;
  }
}
