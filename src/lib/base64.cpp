/*
 * Turns bytes into base64 text and back. Both directions compute the exact output size first and
 * then write through a raw pointer, so the size formulas and the number of writes must stay in
 * step. Encoding indexes the alphabet directly; decoding uses a reverse table derived from it at
 * compile time.
 */
#include "lib/base64.h"

#include <array>
#include <cstdint>

namespace lib::base64 {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t INVALID = -1;

// Inverts ALPHABET: 'A' gives 0, '/' gives 63, and a byte outside the alphabet, '=' included,
// stays INVALID.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = INVALID;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto TABLE = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
  // Written into a buffer of the final size: no growth check per character.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* dst = out.data();
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *dst++ = ALPHABET[group >> 18 & 63];
    *dst++ = ALPHABET[group >> 12 & 63];
    *dst++ = ALPHABET[group >> 6 & 63];
    *dst++ = ALPHABET[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over is 8 bits: two characters, the second ending in four zero bits. "M" becomes
  // "TQ==".
  if (rest == 1) {
    const std::uint32_t group = at(i) << 16;
    *dst++ = ALPHABET[group >> 18 & 63];
    *dst++ = ALPHABET[group >> 12 & 63];
    *dst++ = '=';
    *dst++ = '=';
  } else if (rest == 2) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
    *dst++ = ALPHABET[group >> 18 & 63];
    *dst++ = ALPHABET[group >> 12 & 63];
    *dst++ = ALPHABET[group >> 6 & 63];
    *dst++ = '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a nonzero multiple of 4 here, so the second last character exists. A third '='
  // counts as data and is refused by the table.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_chars = text.size() - padding;

  // Sized for the whole groups and the bytes of a padded one, then written in place.
  std::string out(data_chars / 4 * 3 + (data_chars % 4 == 0 ? 0 : data_chars % 4 - 1), '\0');
  char* dst = out.data();
  std::uint32_t group = 0;
  std::size_t in_group = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::int8_t value = TABLE[static_cast<unsigned char>(text[i])];
    if (value == INVALID) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++in_group == 4) {
      *dst++ = static_cast<char>(group >> 16 & 0xFF);
      *dst++ = static_cast<char>(group >> 8 & 0xFF);
      *dst++ = static_cast<char>(group & 0xFF);
      group = 0;
      in_group = 0;
    }
  }
  // A padded group must leave its unused bits zero: one text, one encoding.
  if (in_group == 2) {
    // Two characters carry 12 bits for one byte. "TQ==" leaves 0x4D0 and gives 0x4D; "TR==" leaves
    // 0x4D1 and is refused.
    if (group & 0xF) return std::nullopt;
    *dst++ = static_cast<char>(group >> 4 & 0xFF);
  } else if (in_group == 3) {
    if (group & 0x3) return std::nullopt;
    *dst++ = static_cast<char>(group >> 10 & 0xFF);
    *dst++ = static_cast<char>(group >> 2 & 0xFF);
  }
  return out;
}

}  // namespace lib::base64
