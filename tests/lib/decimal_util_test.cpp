/*
 * Checks the decimal helpers that accept loosely typed values: numbers, texts, JSON, decimals or
 * nothing. get_decimal turns a Value into an optional Decimal; the rounding and arithmetic tests
 * check the number and also the kind of the result, since a decimal 0.30 and a double 0.3 are
 * different answers here. decimal_text and double_of make that check, and decimal_error_kind
 * captures the kind of a raised DecimalError. An absent operand counts as zero in the plain
 * arithmetic functions and makes the result absent in the _not_none ones.
 */
#include "lib/decimal_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "lib/pyformat.h"

using lib::Decimal;
using lib::DecimalError;
using lib::Json;
namespace du = lib::decimal_util;
using du::Value;

namespace {

// Only for literals that parse, as the optional is dereferenced directly.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// A decimal result in its text form, so exponents are compared too.
std::string decimal_text(const Value& v) {
  EXPECT_TRUE(v.is_decimal()) << v.text();
  // A failed EXPECT does not stop the function, so the kind is tested again: decimal() throws on a
  // value of another kind, and the replacement text makes the comparison fail with a readable
  // message.
  return v.is_decimal() ? v.decimal().to_sci_string() : "not a decimal: " + v.text();
}

// A double result: its value and that it is a double, not a decimal or an integer.
double double_of(const Value& v) {
  // is_number_float is false for integers, so a result of 7 fails where 7.0 is wanted.
  EXPECT_TRUE(v.is_json() && v.json().is_number_float()) << v.text();
  return v.to_double();
}

DecimalError::Kind decimal_error_kind(const std::function<void()>& f) {
  try {
    f();
  } catch (const DecimalError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no decimal error";
  // Needed only to return something after the recorded failure; no test here expects this kind.
  return DecimalError::Kind::ConversionSyntax;
}

}  // namespace

TEST(DecimalUtilGetDecimal, ReadsTheStandardTextOfEachValue) {
  // Doubles are read through their shortest text, so 0.1 is exactly 0.1 and 3.0 keeps its place.
  // Booleans are refused although they could count as 1 and 0, and so are absent values, arrays
  // and objects. The texts "nan" and "-Infinity" are valid decimals.
  const std::pair<Value, std::optional<std::string>> cases[] = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-05, "0.00001"},
      {1e16, "1E+16"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {7, "7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {" 1.5 ", "1.5"},
      {"1e-5", "0.00001"},
      {"nan", "NaN"},
      {"-Infinity", "-Infinity"},
      {dec("1.50"), "1.50"},
      {true, std::nullopt},
      {false, std::nullopt},
      {"abc", std::nullopt},
      {"1,000", std::nullopt},
      {"", std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json::object(), std::nullopt},
      {std::nullopt, std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    const auto d = du::get_decimal(value);
    // Stops the test when one side is empty and the other is not, so *expected below is read only
    // when it holds a text.
    ASSERT_EQ(d.has_value(), expected.has_value()) << value.text();
    if (d) {
      EXPECT_EQ(d->to_sci_string(), *expected) << value.text();
    }
  }
}

TEST(DecimalUtilRounding, DoublesAreRoundedAsTheirWrittenDigits) {
  // num, digit, up, down, round (half away from zero)
  const std::tuple<double, int, double, double, double> cases[] = {
      {0.29, 2, 0.29, 0.29, 0.29},     {0.07, 2, 0.07, 0.07, 0.07},      {1.231, 2, 1.24, 1.23, 1.23},
      {-1.231, 2, -1.24, -1.23, -1.23}, {0.001, 2, 0.01, 0.0, 0.0},       {2.675, 2, 2.68, 2.67, 2.68},
      {0.125, 2, 0.13, 0.12, 0.13},     {-0.125, 2, -0.13, -0.12, -0.13}, {2.5, 0, 3.0, 2.0, 3.0},
      {1.2, 0, 2.0, 1.0, 1.0},          {123.4, -1, 124.0, 123.0, 123.0}, {-123.6, -5, -124.0, -123.0, -124.0},
      {1e25, 2, 1e25, 1e25, 1e25},
  };
  // Rounding works on the written digits. In binary, 0.29 * 100 comes out just below 29, so
  // scaling and rounding down would give 0.28. Up and down mean away from and towards zero: -1.231
  // gives -1.24 and -1.23. A negative digit acts as 0, so 123.4 at -1 rounds up to 124 and not to
  // tens.
  for (const auto& [num, digit, up, down, round] : cases) {
    EXPECT_EQ(double_of(du::digits_up(num, digit)), up) << num << " at " << digit;
    EXPECT_EQ(double_of(du::digits_down(num, digit)), down) << num << " at " << digit;
    EXPECT_EQ(double_of(du::digits_round(num, digit)), round) << num << " at " << digit;
  }
  // The sign of a zero survives towards zero.
  EXPECT_TRUE(std::signbit(double_of(du::digits_down(-0.001, 2))));
  EXPECT_TRUE(std::signbit(double_of(du::digits_round(-0.001, 2))));
  // Texts and integers are read as decimals and come back as doubles.
  EXPECT_EQ(double_of(du::digits_up("1.231", 2)), 1.24);
  EXPECT_EQ(double_of(du::digits_round(7, 2)), 7.0);
}

TEST(DecimalUtilRounding, DecimalsStayDecimalsWithTheQuantumExponent) {
  EXPECT_EQ(decimal_text(du::digits_up(dec("1.231"), 2)), "1.24");
  // A decimal shows the requested places, so 1.5 becomes 1.50; as a double the added zero would be
  // lost.
  EXPECT_EQ(decimal_text(du::digits_round(dec("1.5"), 2)), "1.50");
  EXPECT_EQ(decimal_text(du::digits_round(dec("2.5"), 0)), "3");
  EXPECT_EQ(decimal_text(du::digits_round(dec("-2.5"), 0)), "-3");
  EXPECT_EQ(decimal_text(du::digits_down(dec("-0.001"), 2)), "-0.00");
  EXPECT_EQ(decimal_text(du::digits_down(dec("123.4"), -3)), "123");
  EXPECT_EQ(decimal_text(du::digits_up(Decimal::nan(), 2)), "NaN");
}

TEST(DecimalUtilRounding, FlagsAndAbsentArguments) {
  // Up wins when both directions are set.
  EXPECT_EQ(double_of(du::digits_round(0.123, 2, true, true)), 0.13);
  // Plain rounding would give 0.13, so 0.12 proves that the fourth argument turns on rounding
  // towards zero.
  EXPECT_EQ(double_of(du::digits_round(0.129, 2, false, true)), 0.12);
  // Absent num or digit: num itself, unconverted.
  const Value unchanged = du::digits_up(1.23456, std::nullopt);
  ASSERT_TRUE(unchanged.is_json());
  EXPECT_EQ(unchanged.json(), Json(1.23456));
  // The text is no number, yet nothing is raised, because without a digit no conversion takes
  // place.
  EXPECT_EQ(du::digits_down("1.2x", std::nullopt).json(), Json("1.2x"));
  EXPECT_TRUE(du::digits_round(std::nullopt, 2, true).is_absent());
  EXPECT_TRUE(du::digits_up(Json(nullptr), 2).is_absent());
}

TEST(DecimalUtilRounding, ErrorsReachTheCaller) {
  EXPECT_THROW(du::digits_up("abc", 2), std::invalid_argument);
  EXPECT_THROW(du::digits_up(true, 2), std::invalid_argument);
  EXPECT_THROW(du::digits_round(Json::array(), 2), std::invalid_argument);
  // Two places on 1e26 need 29 digits, one more than a decimal result may have. The 2000000 places
  // asked for below are far beyond that limit as well.
  EXPECT_EQ(decimal_error_kind([] { du::digits_up(1e26, 2); }), DecimalError::Kind::InvalidOperation);
  EXPECT_EQ(decimal_error_kind([] { du::digits_down(dec("inf"), 2); }), DecimalError::Kind::InvalidOperation);
  EXPECT_EQ(decimal_error_kind([] { du::digits_down(1.5, 2000000); }), DecimalError::Kind::InvalidOperation);
}

// After the digit, the fourth argument rounds towards zero and the fifth away from zero, the
// reverse of the flag order in digits_round; the sixth asks for a double. 0.11 + 0.2 = 0.31 gives
// 0.4 with the fifth set, and when both are set, 0.125 gives 0.13, so the fifth wins.
TEST(DecimalUtilArithmetic, ResultsAndTheirKinds) {
  EXPECT_EQ(decimal_text(du::add(0.1, 0.2)), "0.3");
  EXPECT_EQ(decimal_text(du::add(0.1, 0.2, 2)), "0.30");
  EXPECT_EQ(double_of(du::add(0.1, 0.2, 2, false, false, true)), 0.3);
  EXPECT_EQ(decimal_text(du::add(std::nullopt, std::nullopt)), "0");
  EXPECT_EQ(decimal_text(du::add(1, 2, 2)), "3.00");
  EXPECT_EQ(decimal_text(du::add(0.11, 0.2, 1, false, true)), "0.4");
  EXPECT_EQ(decimal_text(du::add(-0.11, -0.2, 1, false, true)), "-0.4");
  EXPECT_EQ(decimal_text(du::add(0.125, 0, 2, true, true)), "0.13");
  EXPECT_EQ(decimal_text(du::add(0.123, 0.001, 2, true, false)), "0.12");
  EXPECT_EQ(decimal_text(du::add("1.1", "2.2")), "3.3");
  EXPECT_EQ(decimal_text(du::sub(std::nullopt, 2)), "-2");
  EXPECT_EQ(decimal_text(du::sub(dec("1.00"), 0.1)), "0.90");
  EXPECT_EQ(decimal_text(du::mul(0.1, 3)), "0.3");
  // The exact product is 10.05, which would round to 10.1 by default; the flag cuts it to 10.0.
  EXPECT_EQ(decimal_text(du::mul("1.005", 10, 1, true)), "10.0");
  EXPECT_EQ(decimal_text(du::mul(std::nullopt, 3)), "0");
  // Without a digit the quotient keeps the full 28 digits of decimal division.
  EXPECT_EQ(decimal_text(du::div_not_none(1, 3)), "0.3333333333333333333333333333");
  EXPECT_EQ(decimal_text(du::div_not_none(2, 3)), "0.6666666666666666666666666667");
  EXPECT_EQ(decimal_text(du::div_not_none(1, 3, 4)), "0.3333");
  EXPECT_EQ(decimal_text(du::div_not_none(2, 3, 2, true)), "0.66");
  EXPECT_EQ(double_of(du::div_not_none(2, 3, 4, false, false, true)), 0.6667);
  // The quotient 2.5 is a tie at 0 places and goes away from zero, to 3.
  EXPECT_EQ(decimal_text(du::div_not_none(10, 4, 0)), "3");
  EXPECT_EQ(decimal_text(du::div_not_none(10, 4)), "2.5");
}

TEST(DecimalUtilArithmetic, AbsentOperandsAndZeroDivisors) {
  // A divisor that is zero in any numeric form, including -0.0, 0.00 as a decimal and false, gives
  // an absent result instead of an error.
  const Value absent_cases[] = {
      du::add_not_none(std::nullopt, 2, 2), du::sub_not_none(1, std::nullopt), du::mul_not_none(std::nullopt, 2, 2),
      du::div_not_none(std::nullopt, 2),    du::div_not_none(1, std::nullopt), du::div_not_none(1, 0, 2),
      du::div_not_none(1, 0.0),             du::div_not_none(1, -0.0),         du::div_not_none(1, dec("0.00")),
      du::div_not_none(1, false),
  };
  for (const Value& v : absent_cases) EXPECT_TRUE(v.is_absent()) << v.text();
  EXPECT_EQ(decimal_text(du::add_not_none(1, 2)), "3");
  EXPECT_EQ(decimal_text(du::mul_not_none("2", 0.5)), "1.0");
  // Only zeros as passed are caught; a zero text divides and fails.
  EXPECT_EQ(decimal_error_kind([] { du::div_not_none(1, "0"); }), DecimalError::Kind::DivisionByZero);
  // Zero divided by zero has the kind InvalidOperation, not DivisionByZero.
  EXPECT_EQ(decimal_error_kind([] { du::div_not_none(0, "0.0"); }), DecimalError::Kind::InvalidOperation);
  EXPECT_EQ(decimal_error_kind([] { du::mul("1E+999999", 10); }), DecimalError::Kind::Overflow);
  EXPECT_EQ(decimal_error_kind([] { du::add("1E+26", 0, 2); }), DecimalError::Kind::InvalidOperation);
  // Outside the zero-divisor check a boolean is no number, so true raises here while false as a
  // divisor above does not.
  EXPECT_THROW(du::add(true, 1), std::invalid_argument);
  EXPECT_THROW(du::mul(1, "x"), std::invalid_argument);
  EXPECT_THROW(du::div_not_none(1, Json::array({0})), std::invalid_argument);
}

TEST(DecimalUtilValue, AccessorsAndText) {
  const Value d = dec("0.30");
  EXPECT_EQ(d.text(), "0.30");
  EXPECT_EQ(d.to_double(), 0.3);
  // Asking for the wrong kind throws logic_error. An absent value is the milder case: its json()
  // is null and its text is None.
  EXPECT_THROW(d.json(), std::logic_error);
  const Value i = 7;
  EXPECT_EQ(i.to_double(), 7.0);
  EXPECT_EQ(i.text(), "7");
  EXPECT_THROW(i.decimal(), std::logic_error);
  const Value b = true;
  EXPECT_TRUE(b.json().is_boolean());
  EXPECT_THROW(b.to_double(), std::logic_error);
  const Value absent;
  EXPECT_TRUE(absent.is_absent());
  EXPECT_TRUE(absent.json().is_null());
  EXPECT_EQ(absent.text(), "None");
  EXPECT_EQ(lib::pyformat("%s %s %s %s", d, Value(0.1), absent, Value("x")), "0.30 0.1 None x");
}

// Integers from 2^63 up arrive as unsigned values and keep every digit.
TEST(DecimalUtilValue, UnsignedIntegersKeepTheirDigits) {
  const Value max = std::numeric_limits<std::uint64_t>::max();
  // The sum is 2^64, one more than an unsigned 64-bit integer can hold, so it must be computed as
  // a decimal.
  EXPECT_EQ(decimal_text(du::add(max, 1)), "18446744073709551616");
  // The value lies above 2^63 and would turn negative if it passed through a signed 64-bit
  // integer.
  EXPECT_EQ(decimal_text(du::sub(std::uint64_t{9228884707410792952U}, 0, 0)), "9228884707410792952");
  // A double has 53 significant bits, so the literal and the result both become 2^64; the last
  // digits survive only in decimals and texts.
  EXPECT_EQ(double_of(du::digits_down(max, 2)), 18446744073709551615.0);
  EXPECT_EQ(max.to_double(), 18446744073709551615.0);
  EXPECT_EQ(lib::pyformat("%s %d %r", max, max, max),
            "18446744073709551615 18446744073709551615 18446744073709551615");
}

// A signalling NaN can be written out and formatted, but turning it into a double or rounding it
// raises.
TEST(DecimalUtilValue, SignallingNaNHasNoDouble) {
  const Value snan = dec("sNaN");
  EXPECT_EQ(snan.text(), "sNaN");
  EXPECT_THROW(snan.to_double(), std::domain_error);
  EXPECT_EQ(decimal_error_kind([&] { du::digits_up(snan, 2); }), DecimalError::Kind::InvalidOperation);
  EXPECT_EQ(lib::pyformat("%s", snan), "sNaN");
}
