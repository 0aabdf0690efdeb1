/*
 * Builds the text of doubles, quoted strings and whole JSON values. str and repr start an empty
 * string and pass it down through helpers that append to it, so nested lists and maps grow one
 * buffer by recursion in append_repr. Quoting copies plain ASCII in runs and asks is_printable
 * about the rest, which uses a bitmap built once on first use and, above it, a search in the range
 * table. Number texts start from std::to_chars and are then rearranged or padded.
 */
#include "lib/value_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lib/utf8.h"

namespace lib::value_text {

// Takes the scientific text apart: 123.0 is written "1.23e+02", which gives digits "123" and
// exponent 2, so point 3. Zero gives the single digit "0" with point 1, and a negative zero keeps
// its sign flag.
ShortestDigits shortest_digits(double value) {
  if (!std::isfinite(value)) throw std::domain_error("no digits for " + double_repr(value));
  ShortestDigits out;
  char buf[64];
  // Scientific form of the shortest round-trip text: "d.ddde[+-]xx".
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t pos = 0;
  if (!text.empty() && text[0] == '-') {
    out.negative = true;
    pos = 1;
  }
  std::size_t e = text.find('e');
  for (std::size_t i = pos; i < e; ++i) {
    if (text[i] != '.') out.digits.push_back(text[i]);
  }
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus, so a '+' has to be stepped over first;
  // otherwise the exponent would stay 0.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // Strip trailing zeros of the mantissa ("1.000e+00" never occurs, but "0e+00" does).
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.point = exponent + 1;
  return out;
}

std::string double_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form "d.ddde[+-]xx", rewritten
  // in a stack buffer: this runs for every double of every log line and frame.
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char out[48];
  std::size_t n = 0;
  if (*p == '-') {
    out[n++] = '-';
    ++p;
  }
  // The shortest round-trip form of a double has at most 17 significant digits, so this buffer
  // cannot overflow.
  char digits[20];
  std::size_t count = 0;
  const char* e = p;
  while (e < end && *e != 'e') {
    if (*e != '.') digits[count++] = *e;
    ++e;
  }
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  while (count > 1 && digits[count - 1] == '0') --count;
  // Compared only after the sign was written, because -0.0 equals 0.0 and must still come out as
  // "-0.0".
  if (value == 0.0) {
    std::memcpy(out + n, "0.0", 3);
    return std::string(out, n + 3);
  }
  // Both limits refer to the scientific exponent: 1e-4 has -4 and stays positional, while 1e16 has
  // 16 and takes the exponent form below.
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    // Values below 1: 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros
    // follow "0.".
    if (point <= 0) {
      out[n++] = '0';
      out[n++] = '.';
      for (int k = 0; k < -point; ++k) out[n++] = '0';
      std::memcpy(out + n, digits, count);
      n += count;
    } else if (static_cast<std::size_t>(point) >= count) {
      // Whole numbers: 1500 has digits "15" and point 4, so two zeros are padded before ".0" is
      // added. The added ".0" keeps the text distinct from that of an integer.
      std::memcpy(out + n, digits, count);
      n += count;
      for (std::size_t k = count; k < static_cast<std::size_t>(point); ++k) out[n++] = '0';
      out[n++] = '.';
      out[n++] = '0';
    } else {
      // The point falls inside the digits: 12.5 has digits "125" and point 2, which splits them
      // into "12" and "5".
      std::memcpy(out + n, digits, static_cast<std::size_t>(point));
      n += static_cast<std::size_t>(point);
      out[n++] = '.';
      std::memcpy(out + n, digits + point, count - static_cast<std::size_t>(point));
      n += count - static_cast<std::size_t>(point);
    }
    return std::string(out, n);
  }
  out[n++] = digits[0];
  if (count > 1) {
    out[n++] = '.';
    std::memcpy(out + n, digits + 1, count - 1);
    n += count - 1;
  }
  out[n++] = 'e';
  out[n++] = exponent < 0 ? '-' : '+';
  const int magnitude = std::abs(exponent);
  // The exponent has at least two digits and gets a third only from 100 up: "1e-05", but "1e+300".
  if (magnitude >= 100) out[n++] = static_cast<char>('0' + magnitude / 100);
  out[n++] = static_cast<char>('0' + magnitude / 10 % 10);
  out[n++] = static_cast<char>('0' + magnitude % 10);
  return std::string(out, n);
}

void append_fixed(std::string& out, double value, std::int64_t decimals) {
  // Handled before the conversion, since std::to_chars may write a sign in front of a
  // not-a-number.
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  // Clamped while still 64 bits wide, so that a huge request cannot wrap when narrowed to int.
  const int places = static_cast<int>(std::clamp<std::int64_t>(decimals, 0, DOUBLE_PLACES));
  const std::size_t at = out.size();
  // The largest double has 309 digits before the point; with a sign and the point that is 311
  // characters, so 330 beyond the places always suffices and the conversion's error code needs no
  // check. The surplus is cut off again below.
  out.resize(at + static_cast<std::size_t>(places) + 330);
  const auto res = std::to_chars(out.data() + at, out.data() + out.size(), value, std::chars_format::fixed, places);
  out.resize(static_cast<std::size_t>(res.ptr - out.data()));
  // Places beyond DOUBLE_PLACES can only be zeros, so they are appended instead of computed. An
  // infinity has no places and gets none.
  if (decimals > places && std::isfinite(value)) out.append(static_cast<std::size_t>(decimals - places), '0');
}

std::string fixed_text(double value, std::int64_t decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

namespace detail {

bool is_printable_by_range(char32_t cp) {
  const CodeRange* begin = UNPRINTABLE_RANGES;
  const CodeRange* end = begin + UNPRINTABLE_RANGE_COUNT;
  // Finds the first range that starts after cp; only the one before it can contain cp. This needs
  // the table sorted by first and free of overlaps.
  auto it = std::upper_bound(begin, end, cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
  if (it == begin) return true;
  --it;
  return cp > it->last;
}

}  // namespace detail

namespace {

// One bit per code point of the Basic Multilingual Plane, where nearly every
// quoted character falls; the rest is looked up in the range table.
constexpr std::size_t BMP_SIZE = 0x10000;
using BmpBits = std::array<std::uint64_t, BMP_SIZE / 64>;

// Every code point starts as printable and the table's ranges then clear their bits. The static
// local is filled once, on the first call, and initialised safely even when several threads arrive
// together.
const BmpBits& printable_bmp() {
  static const BmpBits bits = [] {
    BmpBits b{};
    b.fill(~std::uint64_t{0});
    for (std::size_t k = 0; k < detail::UNPRINTABLE_RANGE_COUNT; ++k) {
      const detail::CodeRange& r = detail::UNPRINTABLE_RANGES[k];
      // The table is in ascending order, so no later range can reach into the bitmap either.
      if (r.first >= BMP_SIZE) break;
      // A range that runs past the plane is cut at 0xFFFF, which keeps the word index below within
      // the array.
      const char32_t last = std::min<char32_t>(r.last, BMP_SIZE - 1);
      // The upper bits of the code point choose the word and the low six the bit: 0xA0 is bit 32
      // of word 2.
      for (char32_t c = r.first; c <= last; ++c) b[c >> 6] &= ~(std::uint64_t{1} << (c & 63));
    }
    return b;
  }();
  return bits;
}

// What a byte below 0x80 needs inside a quoted text: 0 copied as it is,
// 1 anything else (quotes, backslash, the named escapes, control bytes).
constexpr std::array<std::uint8_t, 128> ASCII_SPECIAL = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = (c < 0x20 || c == 0x7F || c == '\\' || c == '\'' || c == '"') ? 1 : 0;
  return t;
}();

}  // namespace

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  if (cp < BMP_SIZE) return (printable_bmp()[cp >> 6] >> (cp & 63)) & 1;
  return detail::is_printable_by_range(cp);
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_escape(std::string& out, char32_t cp) {
  // Room for the longest form: backslash, letter and eight digits. No terminator is needed,
  // because the append below passes a length.
  char buf[10];
  int digits;
  buf[0] = '\\';
  if (cp < 0x100) {
    buf[1] = 'x';
    digits = 2;
  } else if (cp < 0x10000) {
    buf[1] = 'u';
    digits = 4;
  } else {
    buf[1] = 'U';
    digits = 8;
  }
  for (int k = 0; k < digits; ++k) buf[2 + k] = HEX_DIGITS[(cp >> (4 * (digits - 1 - k))) & 0xF];
  out.append(buf, static_cast<std::size_t>(2 + digits));
}

// The quoted form appended to out. Runs of plain ASCII are copied at once;
// anything else is taken one code point at a time.
void append_quoted(std::string& out, std::string_view text) {
  // Double quotes are chosen only for a text that has a single quote and no double one, so it's
  // becomes "it's". With both kinds present the single quote wins and the inner single quotes are
  // escaped. Without a single quote the second search cannot change the choice and is skipped.
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = has_single && text.find('"') != std::string_view::npos;
  const char q = (has_single && !has_double) ? '"' : '\'';
  out.reserve(out.size() + text.size() + 2);
  out.push_back(q);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    while (i < n) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80 || ASCII_SPECIAL[b]) break;
      ++i;
    }
    if (i > start) out.append(text.data() + start, i - start);
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Only the quotation mark in use needs a backslash; the other kind is copied as it is by the
      // next branch.
      if (b == static_cast<unsigned char>(q) || b == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(b));
      } else if (b == '\'' || b == '"') {
        out.push_back(static_cast<char>(b));
      } else if (b == '\t') {
        out += "\\t";
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else {
        // What remains here are the other control bytes and 0x7F.
        append_escape(out, b);
      }
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(text, i, cp);
    if (len == 0) {
      // A byte that is no UTF-8 is shown by its value.
      append_escape(out, b);
      // Only the one bad byte is consumed, so decoding resumes at the next: E2 followed by an A
      // gives \xe2 and then A.
      ++i;
    } else {
      if (is_printable(cp)) {
        out.append(text.data() + i, len);
      } else {
        append_escape(out, cp);
      }
      i += len;
    }
  }
  out.push_back(q);
}

// The longest 64-bit values, signed or unsigned, take 20 characters, so the buffer always
// suffices.
template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void append_repr(std::string& out, const Json& value);

// Only a text at the top level stays unquoted. Texts inside a list or map are reached through
// append_repr, so "a" gives a, but ["a"] gives ['a'].
void append_str(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    default:
      append_repr(out, value);
  }
}

// Calls itself for the items of lists and maps, so stack use grows with the nesting depth of the
// value.
void append_repr(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    // Kept apart from the signed case, because values above the signed 64-bit maximum would
    // otherwise turn negative.
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += double_repr(value.get<double>());
      return;
    case Json::value_t::string:
      append_quoted(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_repr(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary: {
      // Bytes are always put in single quotes, whatever they contain, and have no named escapes: a
      // tab is written \x09 here, but \t in a text.
      out += "b'";
      char buf[8];
      for (auto byte : value.get_binary()) {
        if (byte == '\\' || byte == '\'') {
          out.push_back('\\');
          out.push_back(static_cast<char>(byte));
        } else if (byte >= 0x20 && byte < 0x7F) {
          out.push_back(static_cast<char>(byte));
        } else {
          std::snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned>(byte));
          out += buf;
        }
      }
      out.push_back('\'');
      return;
    }
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

namespace detail {

// Reaches the same result as append_quoted without its ASCII table, runs or bitmap, so a change to
// the quote choice or the escapes there has to be made here too.
std::string quote_by_code_point(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char q = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.push_back(q);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = utf8::decode(text, i, cp);
    if (len == 0) {
      append_escape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (cp == static_cast<char32_t>(q) || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (!is_printable_by_range(cp)) {
      // ASCII control characters are also judged by the range table here, so the table must list
      // them for both forms to agree with ASCII_SPECIAL.
      append_escape(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back(q);
  return out;
}

}  // namespace detail

std::string str(const Json& value) {
  std::string out;
  append_str(out, value);
  return out;
}

std::string repr(const Json& value) {
  std::string out;
  append_repr(out, value);
  return out;
}

}  // namespace lib::value_text
