// The standard text of a value, as every "%s" placeholder, log line, error
// text and record text of the engine writes it:
//   doubles as the shortest text that reads back ("0.1", "1e-05", "1e+16", "3.0"),
//   integers as digits, booleans "True"/"False", absent "None",
//   lists and maps in bracketed form with quoted texts ("{'a': [1, 'x']}").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace lib::value_text {

// Shortest text that reads back as the same double; positional from 1e-4 up
// to below 1e16, exponent form ("1e-05", "1.5e+16") outside; "inf", "-inf",
// "nan"; a whole double keeps ".0".
std::string double_repr(double value);

// Digits and decimal exponent of the shortest round-trip form of a finite
// double: value = 0.d1d2...dn * 10^point (so 123.0 gives "123", point 3).
// An infinity or a not-a-number has no digits: std::domain_error.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};
ShortestDigits shortest_digits(double value);

// No double has a non-zero digit beyond this many decimal places (2^-1074).
inline constexpr int DOUBLE_PLACES = 1074;

// Fixed-point text with `decimals` places (none when negative): the exact
// stored value rounded, ties to even, as long as it takes ("%.600f" keeps all
// 600 places). "inf", "-inf", and "nan" whatever the sign of a not-a-number.
std::string fixed_text(double value, std::int64_t decimals);
void append_fixed(std::string& out, double value, std::int64_t decimals);

// A text between quotation marks with the escapes of the record text form.
std::string quote(std::string_view text);

// The standard text: texts unchanged, everything else in its printed form.
std::string str(const Json& value);

// The printed form: texts quoted, the rest as str().
std::string repr(const Json& value);

// True when the code point is kept as it is inside a quoted text.
bool is_printable(char32_t code_point);

namespace detail {
struct CodeRange {
  char32_t first;
  char32_t last;
};
extern const CodeRange UNPRINTABLE_RANGES[];
extern const std::size_t UNPRINTABLE_RANGE_COUNT;

// The plain forms of is_printable and quote, one code point at a time
// against the range table, which the fast forms must equal.
bool is_printable_by_range(char32_t code_point);
std::string quote_by_code_point(std::string_view text);
}  // namespace detail

}  // namespace lib::value_text
