#include "lib/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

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
  ShortestDigits d = shortest_digits(value);
  std::string out;
  if (d.negative) out.push_back('-');
  int exponent = d.point - 1;  // power of ten of the first digit
  const int n = static_cast<int>(d.digits.size());
  if (value == 0.0) {
    out += "0.0";
    return out;
  }
  if (exponent >= -4 && exponent < 16) {
    if (d.point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-d.point), '0');
      out += d.digits;
    } else if (d.point >= n) {
      out += d.digits;
      out.append(static_cast<std::size_t>(d.point - n), '0');
      out += ".0";
    } else {
      out.append(d.digits, 0, static_cast<std::size_t>(d.point));
      out.push_back('.');
      out.append(d.digits, static_cast<std::size_t>(d.point), std::string::npos);
    }
    return out;
  }
  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  char exp_buf[16];
  std::snprintf(exp_buf, sizeof(exp_buf), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exp_buf;
  return out;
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
