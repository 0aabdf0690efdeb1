// Double arithmetic on loose values: conversions with a fallback, the
// arithmetic family with rounding to places, directed rounding to a pair's
// precision, plain decimal text of numbers and the client-order index.
//
// Loose values are Json: null (absent), integers, doubles, texts, booleans
// (the numbers 1 and 0). Integers and doubles stay apart in results, since
// 3 and 3.0 print differently. Integers are int64: a result beyond it is an
// overflow error, or the fallback where the function has one.
//
// Errors raised to callers: std::invalid_argument for a value of the wrong
// kind (text or absent where a number is needed, a non-integer number of
// places), std::domain_error for not-a-number where a whole number is needed
// and for a division by a zero scale, std::overflow_error for infinities and
// integers out of range, lib::DecimalError from the decimal remainder.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/decimal.h"
#include "lib/json.h"

namespace lib::number_util {

template <class T>
concept exact_decimal = std::same_as<std::remove_cvref_t<T>, Decimal>;

// The bound of the client-order index.
inline constexpr std::int64_t max_random_number = 999;

namespace detail {
double digits_up_double(double num, int digit);
double digits_down_double(double num, int digit);
double digits_up_int(std::int64_t num, int digit);
double digits_down_int(std::int64_t num, int digit);
double digits_up_decimal(const Decimal& num, int digit);
double digits_down_decimal(const Decimal& num, int digit);
double plain_round_double(double x, std::int64_t places);
std::int64_t plain_round_int(std::int64_t x, std::int64_t places);
int clamp_digit(std::int64_t digit);

std::optional<double> get_number_decimal(const Decimal& number, std::optional<double> default_value);
std::optional<std::int64_t> get_int_decimal(const Decimal& number, std::optional<std::int64_t> default_value);
bool is_empty_or_zero_decimal(const Decimal& number);
std::string scientific_to_decimal_decimal(const Decimal& num);

// A finite decimal literal: optional ASCII blanks around it, a sign, digits
// with an optional point, an optional exponent. Its value is
// (-1)^negative * digits * 10^exponent; the exponent saturates far outside
// any representable range.
struct DecimalLiteral {
  bool negative = false;
  std::string digits;  // at least one digit, leading zeros kept
  std::int64_t exponent = 0;
};
std::optional<DecimalLiteral> parse_decimal_literal(std::string_view text);

// A floating-point literal as get_number reads text: a decimal literal as
// above, or the words for infinity and not-a-number; absent on bad syntax.
std::optional<double> parse_float_text(std::string_view text);

// The truth of a direction flag: absent, false, zero and empty values
// are not set.
bool is_set(const Json& flag);
}  // namespace detail

// ---- conversions -------------------------------------------------------

// The integer conversion: integers unchanged, booleans 1/0, doubles truncated,
// text only as an optionally signed whole number with blanks around it.
// Absent on every failure.
std::optional<std::int64_t> parse_int(const Json& number);

// A double from absent (default_value), integers, booleans, doubles, or text
// in decimal or exponent notation ("1.5", " 2 ", "1e-5", "inf", "nan");
// default_value on every failure.
std::optional<double> get_number(const Json& number, std::optional<double> default_value = std::nullopt);
template <exact_decimal D>
std::optional<double> get_number(const D& number, std::optional<double> default_value = std::nullopt) {
  return detail::get_number_decimal(number, default_value);
}

// The exact decimal value of the input truncated towards zero: "12.9" is 12,
// "1e3" is 1000, the double 7.999999999999999 is 7; default_value on every
// failure (bad text, not-a-number, infinity, beyond int64, other kinds).
std::optional<std::int64_t> get_int(const Json& number, std::optional<std::int64_t> default_value = std::nullopt);
template <exact_decimal D>
std::optional<std::int64_t> get_int(const D& number, std::optional<std::int64_t> default_value = std::nullopt) {
  return detail::get_int_decimal(number, default_value);
}

// Absent or numerically zero; text (even "0") is never zero.
bool is_empty_or_zero(const Json& number);
template <exact_decimal D>
bool is_empty_or_zero(const D& number) {
  return detail::is_empty_or_zero_decimal(number);
}
bool is_not_empty(const Json& number);
template <exact_decimal D>
bool is_not_empty(const D& number) {
  return !detail::is_empty_or_zero_decimal(number);
}

// ---- plain rounding ----------------------------------------------------

// The exact stored value rounded to a multiple of 10^-places, ties to even
// (2.675 -> 2.67, 0.125 -> 0.12, -0.4 at 0 -> -0.0).
template <std::floating_point T, std::integral P>
double plain_round(T x, P places) {
  return detail::plain_round_double(static_cast<double>(x), static_cast<std::int64_t>(places));
}
// An integer stays an integer; negative places round to tens, hundreds, ...
template <std::integral T, std::integral P>
std::int64_t plain_round(T x, P places) {
  return detail::plain_round_int(static_cast<std::int64_t>(x), static_cast<std::int64_t>(places));
}
// Loose form: places absent rounds to the nearest whole number as an integer.
Json plain_round(const Json& x, const Json& places = nullptr);

// ---- directed rounding -------------------------------------------------

// Ceiling / floor of num * 10^digit, divided back, and that quotient plainly
// rounded to digit places: the product is a double product for doubles (so
// digits_down(0.29, 2) is 0.28), exact for integers and decimals. Always a
// double; a zero result is plus zero.
template <std::floating_point T, std::integral D>
double digits_up(T num, D digit) {
  return detail::digits_up_double(static_cast<double>(num), detail::clamp_digit(digit));
}
template <std::floating_point T, std::integral D>
double digits_down(T num, D digit) {
  return detail::digits_down_double(static_cast<double>(num), detail::clamp_digit(digit));
}
template <std::integral T, std::integral D>
double digits_up(T num, D digit) {
  return detail::digits_up_int(static_cast<std::int64_t>(num), detail::clamp_digit(digit));
}
template <std::integral T, std::integral D>
double digits_down(T num, D digit) {
  return detail::digits_down_int(static_cast<std::int64_t>(num), detail::clamp_digit(digit));
}
// Decimal products are taken in decimal arithmetic; a negative digit is an
// error (a decimal does not multiply with the double scale).
template <exact_decimal Dec>
double digits_up(const Dec& num, int digit) {
  return detail::digits_up_decimal(num, digit);
}
template <exact_decimal Dec>
double digits_down(const Dec& num, int digit) {
  return detail::digits_down_decimal(num, digit);
}
// Loose form: text is read as get_number reads it (failures raised); digit
// must be an integer.
double digits_up(const Json& num, const Json& digit);
double digits_down(const Json& num, const Json& digit);

// is_up wins over is_down; without either, plain rounding (an integer num
// stays an integer).
Json digits_round(const Json& num, const Json& digit = 0, const Json& is_up = false, const Json& is_down = false);

// ---- arithmetic family -------------------------------------------------
// The raw result is finished by digits_down when is_down is set, else by
// digits_up when is_up is set, else by plain rounding to precision (an
// absent precision gives a whole number as an integer). Note is_down wins
// here, the opposite of digits_round. Absent operands count as the integer 0.

Json add(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down = nullptr,
         const Json& is_up = nullptr);
Json sub(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down = nullptr,
         const Json& is_up = nullptr);
Json mul(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down = nullptr,
         const Json& is_up = nullptr);
// As above, but absent (computing nothing) when either operand is absent.
Json add_not_none(const Json& left_number, const Json& right_number, const Json& precision,
                  const Json& is_down = nullptr, const Json& is_up = nullptr);
Json sub_not_none(const Json& left_number, const Json& right_number, const Json& precision,
                  const Json& is_down = nullptr, const Json& is_up = nullptr);
Json mul_not_none(const Json& left_number, const Json& right_number, const Json& precision,
                  const Json& is_down = nullptr, const Json& is_up = nullptr);
// True division; absent when either operand is absent or the divisor is
// numerically zero.
Json div_not_none(const Json& left_number, const Json& right_number, const Json& precision,
                  const Json& is_down = nullptr, const Json& is_up = nullptr);

// Remainder of truncating division of the operands' standard texts read as
// decimals (so remainder(0.3, 0.1) is 0.0), as the nearest double; absent when
// either operand is absent. A zero divisor is a decimal invalid operation.
std::optional<double> remainder(const Json& left_number, const Json& right_number);

// ---- texts and figures -------------------------------------------------

// The plain decimal text of a number, without exponent ("1e-05" ->
// "0.00001"); texts that do not start with a digit come back unchanged,
// negative numbers in their standard text. Absent gives absent.
std::optional<std::string> scientific_to_decimal(const Json& num = nullptr);
template <exact_decimal D>
std::string scientific_to_decimal(const D& num) {
  return detail::scientific_to_decimal_decimal(num);
}

// Figures shortened by magnitude for messages (digits_round with the places
// of the first bound that abs(number) exceeds); unchanged below the last.
Json format_number(const Json& number, const Json& is_up = false, const Json& is_down = false);
Json format_number_v2(const Json& number, const Json& is_up = false, const Json& is_down = false);

// The limit price of an order that must fill at once: price * (1 + ratio)
// for a buy, price * (1 - ratio) for a sell, plainly rounded; price unchanged
// on any failure.
Json get_market_bid_price(const Json& price, const Json& price_precision = 2, double ratio = 0.003);
Json get_market_ask_price(const Json& price, const Json& price_precision = 2, double ratio = 0.003);

// ---- client-order index ------------------------------------------------

// 101, 102, ..., 999, 100, 101, ...: process-wide, one atomic step per call.
std::int64_t get_index();
// Back to the state at process start. Tests only.
void reset_index_for_tests();

}  // namespace lib::number_util
