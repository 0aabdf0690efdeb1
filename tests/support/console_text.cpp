#include "support/console_text.h"

#include <optional>

#include "lib/utf8.h"

namespace support {
namespace {

std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<char32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<char32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<char32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}

}  // namespace

std::string readable_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] != 'u') {
      // Any other escape stays whole, so "\\u" is never read as an escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const std::optional<char32_t> unit = hex4(text, i + 2);
    if (!unit || *unit < 0x80 || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const bool paired = i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
      const std::optional<char32_t> low = paired ? hex4(text, i + 8) : std::nullopt;
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        out.append(text.substr(i, 2));
        i += 2;
        continue;
      }
      lib::utf8::append(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
      i += 12;
      continue;
    }
    lib::utf8::append(out, *unit);
    i += 6;
  }
  return out;
}

}  // namespace support
