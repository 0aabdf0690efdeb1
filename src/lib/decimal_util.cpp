#include "lib/decimal_util.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "lib/value_text.h"

namespace lib::decimal_util {

const Decimal& Value::decimal() const {
  if (const auto* d = std::get_if<Decimal>(&v_)) return *d;
  throw std::logic_error("value is not a decimal: " + text());
}

const Json& Value::json() const {
  static const Json absent;
  if (const auto* j = std::get_if<Json>(&v_)) return *j;
  if (is_decimal()) throw std::logic_error("value is a decimal: " + text());
  return absent;
}

double Value::to_double() const {
  if (const auto* d = std::get_if<Decimal>(&v_)) return d->to_double();
  if (const auto* j = std::get_if<Json>(&v_)) {
    if (j->is_number_float()) return j->get<double>();
    if (j->is_number_unsigned()) return static_cast<double>(j->get<std::uint64_t>());
    if (j->is_number_integer()) return static_cast<double>(j->get<std::int64_t>());
  }
  throw std::logic_error("value is not a number: " + text());
}

std::string Value::text() const {
  if (const auto* d = std::get_if<Decimal>(&v_)) return d->to_sci_string();
  if (const auto* j = std::get_if<Json>(&v_)) return value_text::str(*j);
  return "None";
}

FormatArg format_arg(const Value& value) {
  if (value.is_decimal()) return lib::format_arg(value.decimal());
  return lib::format_arg(value.json());
}

namespace {

using Rounding = Decimal::Rounding;

[[noreturn]] void not_a_decimal(const Value& value) {
  const std::string printed = value.is_json() ? value_text::repr(value.json()) : value.text();
  throw std::invalid_argument("not a decimal number: " + printed);
}

Decimal to_decimal(const Value& value) {
  auto d = get_decimal(value);
  if (!d) not_a_decimal(value);
  return *d;
}

// "0." and digit zeros for digit > 0; the whole unit 0 otherwise.
Decimal quantum_of(int digit) { return digit > 0 ? Decimal::from_parts(false, 0, -static_cast<std::int64_t>(digit)) : Decimal(); }

Value quantized(const Value& num, std::optional<int> digit, Rounding mode) {
  if (num.is_absent() || !digit) return num;
  const Decimal quantum = quantum_of(*digit);
  if (num.is_decimal()) return num.decimal().quantize(quantum, mode);
  return Json(to_decimal(num).quantize(quantum, mode).to_double());
}

// Absent when either operand is absent.
enum class Absent { Zero, Result };

template <class Op>
Value arithmetic(const Value& left, const Value& right, Absent absent, std::optional<int> precision, bool is_down,
                 bool is_up, bool is_float, Op op) {
  if (absent == Absent::Result && (left.is_absent() || right.is_absent())) return Value();
  const Decimal a = left.is_absent() ? Decimal() : to_decimal(left);
  const Decimal b = right.is_absent() ? Decimal() : to_decimal(right);
  Value result = digits_round(op(a, b), precision, is_up, is_down);
  if (is_float) return Json(result.decimal().to_double());
  return result;
}

// The zero test of a divisor as passed, before any conversion.
bool is_numerically_zero(const Value& value) {
  if (value.is_decimal()) return value.decimal() == Decimal();
  if (!value.is_json()) return false;
  const Json& j = value.json();
  if (j.is_boolean()) return !j.get<bool>();
  if (j.is_number_float()) return j.get<double>() == 0.0;
  if (j.is_number_unsigned()) return j.get<std::uint64_t>() == 0;
  if (j.is_number_integer()) return j.get<std::int64_t>() == 0;
  return false;
}

const auto plus = [](const Decimal& a, const Decimal& b) { return a + b; };
const auto minus = [](const Decimal& a, const Decimal& b) { return a - b; };
const auto times = [](const Decimal& a, const Decimal& b) { return a * b; };

}  // namespace

std::optional<double> finite_double(const Value& number) {
  if (number.is_absent()) return std::nullopt;
  try {
    const double value = number.to_double();
    if (std::isfinite(value)) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<Decimal> get_decimal(const Value& number) {
  if (number.is_absent()) return std::nullopt;
  if (number.is_decimal()) return number.decimal();
  const Json& j = number.json();
  switch (j.type()) {
    case Json::value_t::number_integer:
      return Decimal(j.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return Decimal::parse(std::to_string(j.get<std::uint64_t>()));
    case Json::value_t::number_float:
      return Decimal::from_double(j.get<double>());
    case Json::value_t::string:
      return Decimal::parse(j.get_ref<const std::string&>());
    default:
      // Booleans ("True"), lists, maps: their texts are no literals.
      return std::nullopt;
  }
}

Value digits_up(const Value& num, std::optional<int> digit) { return quantized(num, digit, Rounding::Up); }

Value digits_down(const Value& num, std::optional<int> digit) { return quantized(num, digit, Rounding::Down); }

Value digits_round(const Value& num, std::optional<int> digit, bool is_up, bool is_down) {
  if (num.is_absent() || !digit) return num;
  if (is_up) return digits_up(num, digit);
  if (is_down) return digits_down(num, digit);
  return quantized(num, digit, Rounding::HalfUp);
}

Value add(const Value& left_number, const Value& right_number, std::optional<int> precision, bool is_down,
          bool is_up, bool is_float) {
  return arithmetic(left_number, right_number, Absent::Zero, precision, is_down, is_up, is_float, plus);
}

Value sub(const Value& left_number, const Value& right_number, std::optional<int> precision, bool is_down,
          bool is_up, bool is_float) {
  return arithmetic(left_number, right_number, Absent::Zero, precision, is_down, is_up, is_float, minus);
}

Value mul(const Value& left_number, const Value& right_number, std::optional<int> precision, bool is_down,
          bool is_up, bool is_float) {
  return arithmetic(left_number, right_number, Absent::Zero, precision, is_down, is_up, is_float, times);
}

Value add_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision,
                   bool is_down, bool is_up, bool is_float) {
  return arithmetic(left_number, right_number, Absent::Result, precision, is_down, is_up, is_float, plus);
}

Value sub_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision,
                   bool is_down, bool is_up, bool is_float) {
  return arithmetic(left_number, right_number, Absent::Result, precision, is_down, is_up, is_float, minus);
}

Value mul_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision,
                   bool is_down, bool is_up, bool is_float) {
  return arithmetic(left_number, right_number, Absent::Result, precision, is_down, is_up, is_float, times);
}

Value div_not_none(const Value& left_number, const Value& right_number, std::optional<int> precision,
                   bool is_down, bool is_up, bool is_float) {
  if (left_number.is_absent() || right_number.is_absent() || is_numerically_zero(right_number)) return Value();
  return arithmetic(left_number, right_number, Absent::Result, precision, is_down, is_up, is_float,
                    [](const Decimal& a, const Decimal& b) { return a / b; });
}

}  // namespace lib::decimal_util
