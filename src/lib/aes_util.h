// AES-CBC with PKCS#7 filling for the messages exchanged with the host. The
// key (16, 24 or 32 bytes) picks AES-128, -192 or -256; the IV is 16 bytes.
// Every call starts a fresh chain from the given IV; nothing of one message
// reaches the next (a thread keeps only its last key schedule for reuse).
// Bytes and texts are both std::string: a text key or IV is used as its
// UTF-8 bytes, never as hexadecimal.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lib::aes_util {

inline constexpr std::size_t BLOCK_SIZE = 16;

// Never carries the key, the IV or any plain text.
class AesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The data followed by 1 to 16 bytes, each holding the fill count.
std::string pad(std::string_view pad_data);

// Fewer than 16 bytes come back unchanged. Otherwise the last byte v must be
// 1..16, no more than the length, and the last v bytes must all be v; they
// are cut off. Any other ending throws AesError.
std::string unpad(std::string_view unpad_data);

// The raw cipher text (no base64) of the padded bytes.
std::string encrypt(std::string_view encrypt_data, std::string_view password, std::string_view iv);

// The plain text; throws AesError for a bad key or IV length, a length that
// is not a whole number of blocks, bad filling, or bytes that are not strict
// UTF-8. An empty cipher text gives the empty text.
std::string decrypt(std::string_view decrypt_data, std::string_view password, std::string_view iv);

}  // namespace lib::aes_util
