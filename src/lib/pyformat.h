// Fills the system's own "%s" texts. Every message text of the engine keeps
// its placeholders as written ("参数%s有误", "投入总额不能大于 %s %s") and is
// filled here: %s takes the standard text of the value, %r its printed
// form, %d/%i the whole number, %f/%.Nf fixed decimals, %% a percent sign.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/decimal.h"
#include "lib/json.h"
#include "lib/value_text.h"

namespace lib {

// A whole number of either 64-bit range (int64 or uint64), held exactly.
struct WholeNumber {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

struct FormatArg {
  std::string text;                  // %s
  std::string printed;               // %r
  std::optional<double> number = std::nullopt;      // %f
  std::optional<WholeNumber> whole = std::nullopt;  // %d, exact for integers
};

FormatArg format_arg(const Json& value);
FormatArg format_arg(const Decimal& value);
inline FormatArg format_arg(const FormatArg& value) { return value; }
inline FormatArg format_arg(const char* value) { return format_arg(Json(value)); }
inline FormatArg format_arg(std::string_view value) { return format_arg(Json(std::string(value))); }
template <class T>
  requires(std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, std::nullptr_t>)
FormatArg format_arg(const T& value) {
  return format_arg(Json(value));
}
template <class T>
FormatArg format_arg(const std::optional<T>& value) {
  if (!value) return format_arg(Json(nullptr));
  return format_arg(*value);
}

// Throws std::invalid_argument when the arguments do not match the
// placeholders, and for %d of a number without a whole value in the 64-bit
// ranges or %f of a value that has no double (a signalling not-a-number).
std::string pyformat_args(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
std::string pyformat(std::string_view format, const Args&... args) {
  return pyformat_args(format, std::vector<FormatArg>{format_arg(args)...});
}

}  // namespace lib
