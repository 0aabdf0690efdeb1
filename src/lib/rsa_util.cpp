#include "lib/rsa_util.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>

namespace lib::rsa_util {

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// OpenSSL's queue may name the failing routine with data around it; drop it so
// that no message of ours carries anything of a key or a text.
[[noreturn]] void fail(const char* what) {
  ERR_clear_error();
  throw RsaError(what);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || data == nullptr) fail("cannot write the key");
  return std::string(data, static_cast<std::size_t>(size));
}

Bio read_bio(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) fail("key text too long");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail("cannot read the key");
  return bio;
}

Ctx context_for(const Key& key) {
  if (!key) fail("no key");
  Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx) fail("cannot use the key");
  return ctx;
}

}  // namespace

KeyPair generate_key_pair(int bits) {
  EVP_PKEY* raw = EVP_RSA_gen(static_cast<unsigned int>(bits));
  if (raw == nullptr) fail("cannot generate the key pair");
  const Key key(raw);
  KeyPair pair;
  {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) fail("cannot write the public key");
    pair.public_pem = bio_text(bio.get());
  }
  {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      fail("cannot write the private key");
    }
    pair.private_pem = bio_text(bio.get());
  }
  return pair;
}

Key load_private_key(std::string_view pem) {
  const Bio bio = read_bio(pem);
  // An empty pass phrase callback: an encrypted key is refused, never prompted for.
  auto no_password = [](char*, int, int, void*) -> int { return 0; };
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr);
  if (key == nullptr) fail("not a private key");
  ERR_clear_error();
  return Key(key);
}

Key load_public_key(std::string_view pem) {
  const Bio bio = read_bio(pem);
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) fail("not a public key");
  ERR_clear_error();
  return Key(key);
}

std::string decrypt(std::string_view cipher, const Key& private_key) {
  const Ctx ctx = context_for(private_key);
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    fail("cannot set up the decryption");
  }
  // Newer OpenSSL answers a bad block with random bytes unless told not to;
  // older ones do not know the setting and fail plainly anyway.
  if (EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0") <= 0) ERR_clear_error();
  // Exactly one block of the key's size: anything else is not ours.
  if (cipher.size() != static_cast<std::size_t>(EVP_PKEY_get_size(private_key.get()))) {
    fail("cipher text of the wrong length");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  std::size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, cipher.size()) != 1) fail("decryption failed");
  std::string out(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, cipher.size()) != 1) {
    fail("decryption failed");
  }
  out.resize(size);
  return out;
}

std::string decrypt(std::string_view cipher, std::string_view private_pem) {
  return decrypt(cipher, load_private_key(private_pem));
}

std::string encrypt(std::string_view plain, const Key& key) {
  const Ctx ctx = context_for(key);
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    fail("cannot set up the encryption");
  }
  const auto limit = static_cast<std::size_t>(EVP_PKEY_get_size(key.get())) - 11;
  if (plain.size() > limit) fail("plain text too long for the key");
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t size = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, plain.size()) != 1) fail("encryption failed");
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, plain.size()) != 1) {
    fail("encryption failed");
  }
  out.resize(size);
  return out;
}

std::string encrypt(std::string_view plain, std::string_view public_pem) {
  return encrypt(plain, load_public_key(public_pem));
}

}  // namespace lib::rsa_util
