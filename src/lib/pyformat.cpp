#include "lib/pyformat.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace lib {

namespace {

WholeNumber whole_of(std::int64_t v) {
  // The magnitude of INT64_MIN is taken in unsigned arithmetic, where it exists.
  return v < 0 ? WholeNumber{true, 0 - static_cast<std::uint64_t>(v)} : WholeNumber{false, static_cast<std::uint64_t>(v)};
}

// Doubles below 2^64 in magnitude have their whole part in range.
constexpr double TWO_POW_64 = 18446744073709551616.0;

void append_whole(std::string& out, const WholeNumber& whole) {
  if (whole.negative && whole.magnitude != 0) out.push_back('-');
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), whole.magnitude);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

}  // namespace

FormatArg format_arg(const Json& value) {
  FormatArg arg;
  arg.text = value_text::str(value);
  arg.printed = value_text::repr(value);
  switch (value.type()) {
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      arg.whole = WholeNumber{false, u};
      arg.number = static_cast<double>(u);
      break;
    }
    case Json::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      arg.whole = whole_of(i);
      arg.number = static_cast<double>(i);
      break;
    }
    case Json::value_t::boolean:
      arg.whole = WholeNumber{false, value.get<bool>() ? 1U : 0U};
      arg.number = value.get<bool>() ? 1.0 : 0.0;
      break;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      arg.number = d;
      const double t = std::fabs(std::trunc(d));
      if (t < TWO_POW_64) arg.whole = WholeNumber{d < 0, static_cast<std::uint64_t>(t)};
      break;
    }
    default:
      break;
  }
  return arg;
}

FormatArg format_arg(const Decimal& value) {
  FormatArg arg;
  arg.text = value.to_sci_string();
  arg.printed = "Decimal('" + arg.text + "')";
  try {
    arg.number = value.to_double();
  } catch (const std::domain_error&) {
    // A signalling not-a-number has no double; %s and %r still show it.
  }
  if (const auto whole = value.to_int64()) arg.whole = whole_of(*whole);
  return arg;
}

std::string pyformat_args(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  auto take = [&]() -> const FormatArg& {
    if (next >= args.size()) throw std::invalid_argument("not enough arguments for format string");
    return args[next++];
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= format.size()) throw std::invalid_argument("incomplete format");
    std::size_t j = i + 1;
    if (format[j] == '%') {
      out.push_back('%');
      i = j;
      continue;
    }
    // Optional precision ".N" (for %f).
    std::int64_t precision = -1;
    if (format[j] == '.') {
      ++j;
      precision = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        precision = precision * 10 + (format[j] - '0');
        if (precision > std::numeric_limits<int>::max()) throw std::invalid_argument("precision too big");
        ++j;
      }
    }
    if (j >= format.size()) throw std::invalid_argument("incomplete format");
    const char conv = format[j];
    const FormatArg& arg = take();
    switch (conv) {
      case 's':
        out += arg.text;
        break;
      case 'r':
        out += arg.printed;
        break;
      case 'd':
      case 'i':
        if (!arg.whole) {
          // Refused rather than printed wrong: a not-a-number, an infinity or a
          // whole value beyond the 64-bit ranges.
          if (arg.number) throw std::invalid_argument("%d format: no 64-bit whole number in " + arg.text);
          throw std::invalid_argument("%d format: a number is required");
        }
        append_whole(out, *arg.whole);
        break;
      case 'f':
        if (!arg.number) throw std::invalid_argument("%f format: a number is required");
        value_text::append_fixed(out, *arg.number, precision < 0 ? 6 : precision);
        break;
      default:
        throw std::invalid_argument(std::string("unsupported format character '") + conv + "'");
    }
    i = j;
  }
  if (next != args.size()) throw std::invalid_argument("not all arguments converted during string formatting");
  return out;
}

}  // namespace lib
