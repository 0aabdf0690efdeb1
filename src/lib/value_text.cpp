#include "lib/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/utf8.h"

namespace lib::value_text {

ShortestDigits shortest_digits(double value) {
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
  if (value == 0.0) {
    std::memcpy(out + n, "0.0", 3);
    return std::string(out, n + 3);
  }
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out[n++] = '0';
      out[n++] = '.';
      for (int k = 0; k < -point; ++k) out[n++] = '0';
      std::memcpy(out + n, digits, count);
      n += count;
    } else if (static_cast<std::size_t>(point) >= count) {
      std::memcpy(out + n, digits, count);
      n += count;
      for (std::size_t k = count; k < static_cast<std::size_t>(point); ++k) out[n++] = '0';
      out[n++] = '.';
      out[n++] = '0';
    } else {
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
  if (magnitude >= 100) out[n++] = static_cast<char>('0' + magnitude / 100);
  out[n++] = static_cast<char>('0' + magnitude / 10 % 10);
  out[n++] = static_cast<char>('0' + magnitude % 10);
  return std::string(out, n);
}

bool is_printable(char32_t cp) {
  const detail::CodeRange* begin = detail::UNPRINTABLE_RANGES;
  const detail::CodeRange* end = begin + detail::UNPRINTABLE_RANGE_COUNT;
  auto it = std::upper_bound(begin, end, cp,
                             [](char32_t c, const detail::CodeRange& r) { return c < r.first; });
  if (it == begin) return true;
  --it;
  return cp > it->last;
}

namespace {

void append_escape(std::string& out, char32_t cp) {
  char buf[16];
  if (cp < 0x100) {
    std::snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof(buf), "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

void append_repr(std::string& out, const Json& value);

void append_str(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    default:
      append_repr(out, value);
  }
}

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
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += double_repr(value.get<double>());
      return;
    case Json::value_t::string:
      out += quote(value.get_ref<const std::string&>());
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
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += quote(key);
        out += ": ";
        append_repr(out, item);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary: {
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
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char q = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(q);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = utf8::decode(text, i, cp);
    if (len == 0) {
      // A byte that is no UTF-8 is shown by its value.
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
    } else if (!is_printable(cp)) {
      append_escape(out, cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back(q);
  return out;
}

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
