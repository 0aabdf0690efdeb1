// RSA for the engine's key pair: the host encrypts its first key exchange with
// the public key that the engine announces at start-up, and the engine reads
// it with the private key. PKCS#1 v1.5 padding throughout.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace lib::rsa_util {

inline constexpr int KEY_BITS = 1024;
// The most plain text one PKCS#1 v1.5 block of a 1024-bit key carries.
inline constexpr std::size_t MAX_PLAIN_BYTES = KEY_BITS / 8 - 11;

// Never carries key material or any plain or cipher text.
class RsaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
// A loaded key (a pair, or a public key alone).
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct KeyPair {
  std::string public_pem;   // SubjectPublicKeyInfo, "-----BEGIN PUBLIC KEY-----"
  std::string private_pem;  // PKCS#8 without a password, "-----BEGIN PRIVATE KEY-----"
};

// A fresh pair of `bits` bits.
KeyPair generate_key_pair(int bits = KEY_BITS);

// Throw RsaError for text that holds no key of that kind.
Key load_private_key(std::string_view pem);
Key load_public_key(std::string_view pem);

// The plain bytes of one cipher block; throws RsaError for a cipher text that
// the key did not make (wrong length, bad padding).
std::string decrypt(std::string_view cipher, const Key& private_key);
std::string decrypt(std::string_view cipher, std::string_view private_pem);

// The cipher block of at most key size - 11 bytes; throws RsaError beyond that.
std::string encrypt(std::string_view plain, const Key& key);
std::string encrypt(std::string_view plain, std::string_view public_pem);

}  // namespace lib::rsa_util
