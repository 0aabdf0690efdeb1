#include "lib/pyformat.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lib {

FormatArg format_arg(const Json& value) {
  FormatArg arg;
  arg.text = value_text::str(value);
  arg.printed = value_text::repr(value);
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      arg.whole = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else {
      arg.whole = value.get<std::int64_t>();
    }
    arg.number = static_cast<double>(*arg.whole);
  } else if (value.is_boolean()) {
    arg.whole = value.get<bool>() ? 1 : 0;
    arg.number = static_cast<double>(*arg.whole);
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    arg.number = d;
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) arg.whole = static_cast<std::int64_t>(std::trunc(d));
  }
  return arg;
}

FormatArg format_arg(const Decimal& value) {
  FormatArg arg;
  arg.text = value.to_sci_string();
  arg.printed = "Decimal('" + arg.text + "')";
  arg.number = value.to_double();
  arg.whole = value.to_int64();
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
    int precision = -1;
    if (format[j] == '.') {
      ++j;
      precision = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
        precision = precision * 10 + (format[j] - '0');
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
        if (!arg.whole) throw std::invalid_argument("%d format: a number is required");
        out += std::to_string(*arg.whole);
        break;
      case 'f': {
        if (!arg.number) throw std::invalid_argument("%f format: a number is required");
        char buf[512];
        std::snprintf(buf, sizeof(buf), "%.*f", precision < 0 ? 6 : precision, *arg.number);
        out += buf;
        break;
      }
      default:
        throw std::invalid_argument(std::string("unsupported format character '") + conv + "'");
    }
    i = j;
  }
  if (next != args.size()) throw std::invalid_argument("not all arguments converted during string formatting");
  return out;
}

}  // namespace lib
