#include "lib/aes_util.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "lib/string_util.h"

namespace lib::aes_util {

namespace {

// Fetched once for the process (an implicit fetch on every set-up costs more
// than the cipher work of a small message) and never freed, so that no exit
// order can free them under a thread still ciphering.
const EVP_CIPHER* cipher_for(std::string_view password, std::string_view iv) {
  struct Ciphers {
    EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER* aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
    EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  };
  static const Ciphers* ciphers = new Ciphers;
  const EVP_CIPHER* cipher = nullptr;
  switch (password.size()) {
    case 16: cipher = ciphers->aes128; break;
    case 24: cipher = ciphers->aes192; break;
    case 32: cipher = ciphers->aes256; break;
    default: throw AesError("Incorrect AES key length (" + std::to_string(password.size()) + " bytes)");
  }
  if (iv.size() != BLOCK_SIZE) {
    throw AesError("Incorrect IV length (it must be " + std::to_string(BLOCK_SIZE) + " bytes long)");
  }
  if (!cipher) throw AesError("the cipher is not available");
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One context per thread and direction, set up again for each message: every
// call still starts a fresh chain from its IV, without a context made and
// freed per message. The key schedule is kept while the same key comes back.
struct ThreadCipher {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx{EVP_CIPHER_CTX_new()};
  const EVP_CIPHER* cipher = nullptr;
  std::string key;
  ~ThreadCipher() { OPENSSL_cleanse(key.data(), key.size()); }
};

EVP_CIPHER_CTX* ready_context(const EVP_CIPHER* cipher, std::string_view password, std::string_view iv,
                              bool is_encrypt) {
  thread_local ThreadCipher contexts[2];
  ThreadCipher& slot = contexts[is_encrypt ? 1 : 0];
  if (!slot.ctx) slot.ctx.reset(EVP_CIPHER_CTX_new());
  if (!slot.ctx) throw AesError("cannot create the cipher");
  const auto* ivb = reinterpret_cast<const unsigned char*>(iv.data());
  if (slot.cipher == cipher && slot.key == password) {
    if (EVP_CipherInit_ex2(slot.ctx.get(), nullptr, nullptr, ivb, is_encrypt ? 1 : 0, nullptr) == 1) {
      return slot.ctx.get();
    }
  }
  slot.cipher = nullptr;
  OPENSSL_cleanse(slot.key.data(), slot.key.size());
  slot.key.clear();
  const auto* key = reinterpret_cast<const unsigned char*>(password.data());
  unsigned int no_padding = 0;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_PADDING, &no_padding),
                               OSSL_PARAM_construct_end()};
  if (EVP_CipherInit_ex2(slot.ctx.get(), cipher, key, ivb, is_encrypt ? 1 : 0, params) != 1) {
    throw AesError("cannot set up the cipher");
  }
  slot.cipher = cipher;
  slot.key.assign(password);
  return slot.ctx.get();
}

// Whole blocks in, as many bytes out; the filling is ours, so EVP's is off.
std::string run_cipher(std::string_view input, std::string_view password, std::string_view iv, bool is_encrypt) {
  const EVP_CIPHER* cipher = cipher_for(password, iv);
  if (input.size() % BLOCK_SIZE != 0) {
    throw AesError("Data must be padded to " + std::to_string(BLOCK_SIZE) + " byte boundary in CBC mode");
  }
  EVP_CIPHER_CTX* ctx = ready_context(cipher, password, iv, is_encrypt);
  std::string out(input.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(input.data());
  std::size_t done = 0;
  // EVP counts in int: feed large inputs in block-aligned slices.
  constexpr std::size_t SLICE = std::size_t{1} << 30;
  while (done < input.size()) {
    const std::size_t chunk = std::min(SLICE, input.size() - done);
    int written = 0;
    if (EVP_CipherUpdate(ctx, dst + done, &written, src + done, static_cast<int>(chunk)) != 1 ||
        static_cast<std::size_t>(written) != chunk) {
      throw AesError("cipher failure");
    }
    done += chunk;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx, dst + done, &tail) != 1 || tail != 0) {
    throw AesError("cipher failure");
  }
  return out;
}

}  // namespace

std::string pad(std::string_view pad_data) {
  const std::size_t fill = BLOCK_SIZE - pad_data.size() % BLOCK_SIZE;
  std::string out;
  out.reserve(pad_data.size() + fill);
  out.append(pad_data);
  out.append(fill, static_cast<char>(fill));
  return out;
}

std::string unpad(std::string_view unpad_data) {
  if (unpad_data.size() < BLOCK_SIZE) return std::string(unpad_data);
  const auto fill = static_cast<unsigned char>(unpad_data.back());
  bool ok = fill >= 1 && fill <= BLOCK_SIZE && fill <= unpad_data.size();
  if (ok) {
    for (std::size_t i = unpad_data.size() - fill; i < unpad_data.size(); ++i) {
      ok = ok && static_cast<unsigned char>(unpad_data[i]) == fill;
    }
  }
  if (!ok) throw AesError("Padding is incorrect.");
  return std::string(unpad_data.substr(0, unpad_data.size() - fill));
}

std::string encrypt(std::string_view encrypt_data, std::string_view password, std::string_view iv) {
  return run_cipher(pad(encrypt_data), password, iv, true);
}

std::string decrypt(std::string_view decrypt_data, std::string_view password, std::string_view iv) {
  const std::string plain = unpad(run_cipher(decrypt_data, password, iv, false));
  try {
    return string_util::bytes_to_str(plain);
  } catch (const std::invalid_argument&) {
    // The decoder's own message quotes a byte of the plain text.
    throw AesError("the deciphered bytes are not valid UTF-8");
  }
}

}  // namespace lib::aes_util
