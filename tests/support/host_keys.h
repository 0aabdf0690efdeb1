// The key material a host makes for its key exchange: fresh random bytes,
// sent as lower-case hex. Header-only, so the benchmarks use it without the
// test framework.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <openssl/rand.h>

namespace support {

inline std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return bytes;
}

inline std::string to_hex(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    text += DIGITS[c >> 4];
    text += DIGITS[c & 15];
  }
  return text;
}

}  // namespace support
