// Exact decimal arithmetic and directed rounding of prices and amounts.
// Values enter through their written form, so the double 0.29 is exactly
// 0.29 here and a floor to two places keeps it at 0.29.
//
// Loose values are `Value`: absent, a `lib::Decimal`, or a dynamic `Json`
// value (integer, double, text, boolean, anything else). A Value converts
// implicitly from each of these, from C++ numbers and texts, and from
// std::nullopt / nullptr / Json null (all absent). Results are Values too:
// a decimal, a double (as Json) where a double is asked for, absent, or the
// argument itself where it comes back unchanged.
//
// Directions: "up" is away from zero and "down" towards zero; a negative
// digit means whole units.
//
// Errors raised to callers: std::invalid_argument for an operand that is no
// decimal (booleans, unreadable text, lists, ...), lib::DecimalError for the
// decimal conditions (a quantized result beyond 28 digits, quantizing an
// infinity, a division by a zero that passed the zero test, overflow).
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/decimal.h"
#include "lib/json.h"
#include "lib/pyformat.h"

namespace lib::decimal_util {

class Value {
 public:
  Value() = default;
  Value(std::nullopt_t) {}                 // NOLINT
  Value(std::nullptr_t) {}                 // NOLINT
  Value(const Decimal& value) : v_(value) {}  // NOLINT
  Value(const std::optional<Decimal>& value) {  // NOLINT
    if (value) v_ = *value;
  }
  Value(const Json& value) {  // NOLINT: Json null is absent
    if (!value.is_null()) v_ = value;
  }
  Value(bool value) : v_(Json(value)) {}  // NOLINT: a boolean, never the number 1 or 0
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T value) : v_(Json(value)) {}  // NOLINT
  template <std::floating_point T>
  Value(T value) : v_(Json(static_cast<double>(value))) {}  // NOLINT
  Value(const char* value) : v_(Json(value)) {}            // NOLINT
  Value(const std::string& value) : v_(Json(value)) {}     // NOLINT
  Value(std::string_view value) : v_(Json(std::string(value))) {}  // NOLINT

  bool is_absent() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_decimal() const { return std::holds_alternative<Decimal>(v_); }
  // A dynamic value (not absent, not a decimal).
  bool is_json() const { return std::holds_alternative<Json>(v_); }

  // The decimal held; std::logic_error for any other value.
  const Decimal& decimal() const;
  // The dynamic value held, Json null when absent; std::logic_error for a decimal.
  const Json& json() const;
  // A decimal as its nearest double (std::domain_error for a signalling
  // not-a-number), a dynamic integer or double as a double; std::logic_error
  // for anything else (absent, text, boolean, ...).
  double to_double() const;
  // The standard text: a decimal in scientific-string form ("0.30"), "None" when absent.
  std::string text() const;

 private:
  std::variant<std::monostate, Decimal, Json> v_;
};

// A Value fills "%s" with its standard text.
FormatArg format_arg(const Value& value);

// The entry of every value into decimal arithmetic: a decimal unchanged, any
// other value read from its standard text (the double 0.1 gives exactly 0.1,
// 1e16 gives 1E+16, -0.0 a negative zero); absent when absent or unreadable.
std::optional<Decimal> get_decimal(const Value& number);

// A value as a finite double; absent when absent, unreadable, infinite or
// not a number.
std::optional<double> finite_double(const Value& number);

// num quantized to `digit` places: away from zero (up), towards zero (down).
// A decimal num gives a decimal carrying the quantum's exponent (1.5 at two
// places is 1.50); any other num gives the nearest double of the quantized
// decimal; an absent num or digit returns num unchanged.
Value digits_up(const Value& num, std::optional<int> digit);
Value digits_down(const Value& num, std::optional<int> digit);
// Up when is_up, else down when is_down, else half away from zero.
Value digits_round(const Value& num, std::optional<int> digit = 0, bool is_up = false, bool is_down = false);

// Sum, difference or product at 28 digits, then digits_round to `precision`
// places (kept exact when precision is absent; up wins over down), as a
// double when is_float. Absent operands count as 0.
Value add(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
          bool is_down = false, bool is_up = false, bool is_float = false);
Value sub(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
          bool is_down = false, bool is_up = false, bool is_float = false);
Value mul(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
          bool is_down = false, bool is_up = false, bool is_float = false);
// As above, but absent, computing nothing, when either operand is absent.
Value add_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
                   bool is_down = false, bool is_up = false, bool is_float = false);
Value sub_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
                   bool is_down = false, bool is_up = false, bool is_float = false);
Value mul_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
                   bool is_down = false, bool is_up = false, bool is_float = false);
// The quotient; absent also when right_number as passed is numerically zero
// (0, 0.0, false, a decimal zero). The text "0" passes that test and then
// raises a division by zero.
Value div_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision = std::nullopt,
                   bool is_down = false, bool is_up = false, bool is_float = false);

}  // namespace lib::decimal_util
