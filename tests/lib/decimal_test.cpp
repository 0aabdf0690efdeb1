/*
 * Checks the Decimal type mostly through its text form, which shows sign, digits and exponent, so
 * 0.30 and 0.3 count as different results. The reference test reads a table of operations, lets
 * evaluate compute each line and compares the text with the recorded one; the other tests pin
 * chosen cases of parsing, arithmetic, rounding, comparison and conversion. Errors travel through
 * the same strings: outcome turns a DecimalError into "!" and its condition name, so expected
 * errors can stand in a table beside expected values.
 */
#include "lib/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using lib::Decimal;
using lib::DecimalError;
using Rounding = lib::Decimal::Rounding;
using namespace std::string_view_literals;

namespace {

// Throws on a literal that does not parse, so a typing error in a test is reported with its text.
// The exception is no DecimalError, so outcome lets it through and it cannot pass for an expected
// "!" result.
Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  if (!d) throw std::invalid_argument("bad literal in test: " + std::string(text));
  return *d;
}

std::string str(const Decimal& d) { return d.to_sci_string(); }

// The name of the condition in an error text "[<class 'decimal.Name'>]".
std::string condition_of(const DecimalError& e) {
  const std::string what = e.what();
  const std::string head = "[<class 'decimal.";
  const std::string tail = "'>]";
  // The size check keeps head and tail from overlapping, so the length given to substr cannot wrap
  // below zero. The leading "?" makes an unexpected text differ from each condition name. For
  // "[<class 'decimal.Overflow'>]" the result is "Overflow".
  if (what.rfind(head, 0) != 0 || what.size() < head.size() + tail.size()) return "?" + what;
  return what.substr(head.size(), what.size() - head.size() - tail.size());
}

// Several condition names share one kind: DivisionUndefined and DivisionImpossible both fall
// through to InvalidOperation. An unknown name ends there as well.
DecimalError::Kind kind_of(const std::string& condition) {
  if (condition == "DivisionByZero") return DecimalError::Kind::DivisionByZero;
  if (condition == "Overflow") return DecimalError::Kind::Overflow;
  return DecimalError::Kind::InvalidOperation;
}

// Returns the text made by f, or "!" and the condition name when f raises a DecimalError. The kind
// is checked against the name, so an error whose two parts disagree gives a "!wrong kind for" text
// that matches no expected value. Other exceptions pass through to the caller.
template <class F>
std::string outcome(F&& f) {
  try {
    return f();
  } catch (const DecimalError& e) {
    const std::string condition = condition_of(e);
    if (e.kind() != kind_of(condition)) return "!wrong kind for " + condition;
    return "!" + condition;
  }
}

// Bits tell apart what == on doubles cannot: -0.0 equals 0.0 but has the sign bit set, and a NaN
// does not even equal itself.
std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

std::uint64_t parse_hex(const std::string& text) {
  std::uint64_t v = 0;
  // In base 16 from_chars takes no "0x" prefix, and it leaves v at 0 when the text does not start
  // with a hex digit.
  std::from_chars(text.data(), text.data() + text.size(), v, 16);
  return v;
}

std::string hex(std::uint64_t v) {
  // Sixteen digits and the closing NUL. The format pads with zeros, so equal bits give equal
  // texts.
  char buf[17];
  std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

const std::map<std::string, Rounding> MODES = {
    {"HalfEven", Rounding::HalfEven}, {"HalfUp", Rounding::HalfUp},   {"Up", Rounding::Up},
    {"Down", Rounding::Down},         {"Ceiling", Rounding::Ceiling}, {"Floor", Rounding::Floor},
};

// One line of the reference table: the operation applied to its operands,
// written as the table writes results.
std::string evaluate(const std::vector<std::string>& f) {
  const std::string& op = f[0];
  // The one operation with two results, the written form and the exact binary value, joined by a
  // space just as the table test joins its two expected words.
  if (op == "fromdouble") {
    const double v = std::bit_cast<double>(parse_hex(f[1]));
    return str(Decimal::from_double(v)) + " " + str(Decimal::from_double_exact(v));
  }
  // Operands are parsed outside outcome, so a bad operand surfaces as an exception and not as a
  // decimal condition.
  const Decimal a = dec(f[1]);
  if (op == "str") return str(a);
  if (op == "neg") return outcome([&] { return str(-a); });
  if (op == "abs") return outcome([&] { return str(a.abs()); });
  if (op == "float") return hex(bits_of(a.to_double()));
  if (op == "int") {
    const auto v = a.to_int64();
    // A value without a 64-bit integer is written "none", because an empty optional is an ordinary
    // answer here and not an error.
    return v ? std::to_string(*v) : "none";
  }
  const Decimal b = dec(f[2]);
  if (op == "add") return outcome([&] { return str(a + b); });
  if (op == "sub") return outcome([&] { return str(a - b); });
  if (op == "mul") return outcome([&] { return str(a * b); });
  if (op == "div") return outcome([&] { return str(a / b); });
  if (op == "rem") return outcome([&] { return str(a.remainder(b)); });
  if (op == "cmp") return outcome([&] { return std::to_string(a.compare(b)); });
  if (op == "eq") return outcome([&] { return std::string(a == b ? "True" : "False"); });
  // The mode is the fourth word. A name that is not in MODES makes at() throw, which the table
  // test reports as a failure of that line.
  if (op == "quantize") return outcome([&] { return str(a.quantize(b, MODES.at(f[3]))); });
  return "?unknown operation";
}

}  // namespace

// Every operation against the platform decimal's own results: rounding at
// the 28th digit, ties, carries that add a digit, signed zeros, long
// coefficients, the edges of the exponent range, the special values.
TEST(DecimalReference, MatchesEveryCaseOfTheTable) {
  std::ifstream in(std::string(ENGINE_TEST_DATA_DIR) + "/decimal/cases.txt");
  ASSERT_TRUE(in) << "missing tests/data/decimal/cases.txt";
  std::string line;
  int cases = 0, failures = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    // The shortest usable line has an operation, one operand and a result; blank lines and shorter
    // ones are not counted as cases.
    if (f.size() < 3) continue;
    ++cases;
    // The result stands last and is removed before evaluate sees the line: "add 1 2 3" expects "3"
    // and leaves add, 1, 2. A fromdouble line ends in two results, so two words are joined and two
    // removed.
    const std::string expected = f[0] == "fromdouble" ? f[2] + " " + f[3] : f.back();
    f.pop_back();
    if (f[0] == "fromdouble") f.pop_back();
    std::string got;
    // An exception becomes the result of its line, so one bad line is counted as a failure and the
    // rest of the table still runs.
    try {
      got = evaluate(f);
    } catch (const std::exception& e) {
      got = std::string("?exception ") + e.what();
    }
    // The count goes up only on a mismatch, because && stops at a match. Just the first 40 are
    // printed, while the check after the loop still sees the full number.
    if (got != expected && ++failures <= 40) ADD_FAILURE() << line << "\n  got " << got;
  }
  // Keeps an empty or cut-off table from passing with few or no cases.
  EXPECT_GT(cases, 30000);
  EXPECT_EQ(failures, 0);
}

TEST(DecimalParse, FollowsTheLiteralGrammar) {
  // The sv suffix keeps embedded NULs: "1\x00"sv has two bytes and must be refused, where a char
  // pointer would read as 1. Some literals are split because \x takes all hex digits that follow,
  // so "\x0d" "1" is a CR and then the digit 1.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"1.5"sv, "1.5"},
      {" 1.5 "sv, "1.5"},
      {"\x09-2.50\x0a"sv, "-2.50"},
      {"\x0b\x0c\x0d" "1\x1c\x1d\x1e\x1f"sv, "1"},
      {"\xc2\xa0" "1\xe3\x80\x80"sv, "1"},
      {"\xe2\x80\xa8" "1e3\xe2\x80\xa9"sv, "1E+3"},
      {"1 0"sv, std::nullopt},
      {"1\xc2\xa0" "0"sv, std::nullopt},
      {"+.5e-3"sv, "0.0005"},
      {"-.5E+3"sv, "-5E+2"},
      {"5."sv, "5"},
      {"."sv, std::nullopt},
      {""sv, std::nullopt},
      {"   "sv, std::nullopt},
      {"+"sv, std::nullopt},
      {"-"sv, std::nullopt},
      {"e5"sv, std::nullopt},
      {"1e"sv, std::nullopt},
      {"1e+"sv, std::nullopt},
      {"1e-0"sv, "1"},
      {"1E+0005"sv, "1E+5"},
      {"0e-5"sv, "0.00000"},
      {"-0"sv, "-0"},
      {"-0.00e3"sv, "-0E+1"},
      {"00012.3400"sv, "12.3400"},
      {"1_000"sv, "1000"},
      {"_1_._5_"sv, "1.5"},
      {"1e1_0"sv, "1E+10"},
      {"\xef\xbc\x91\xef\xbc\x92.\xef\xbc\x95"sv, "12.5"},
      {"\xd9\xa1\xd9\xa2"sv, "12"},
      {"\xd9\xa3" "e\xd9\xa2"sv, "3E+2"},
      {"x1"sv, std::nullopt},
      {"1x"sv, std::nullopt},
      {"0x10"sv, std::nullopt},
      {"1,000"sv, std::nullopt},
      {"1.2.3"sv, std::nullopt},
      {"1e2.5"sv, std::nullopt},
      {"--1"sv, std::nullopt},
      {"+-1"sv, std::nullopt},
      {"True"sv, std::nullopt},
      {"None"sv, std::nullopt},
      {"Inf"sv, "Infinity"},
      {"-inf"sv, "-Infinity"},
      {"+Infinity"sv, "Infinity"},
      {"iNfInItY"sv, "Infinity"},
      {"infinit"sv, std::nullopt},
      {"infinityy"sv, std::nullopt},
      {"nan"sv, "NaN"},
      {"-NaN"sv, "-NaN"},
      {"NaN12"sv, "NaN12"},
      {"nan0012"sv, "NaN12"},
      {"NaN0"sv, "NaN"},
      {"snan"sv, "sNaN"},
      {"-sNaN5"sv, "-sNaN5"},
      {"nan.1"sv, std::nullopt},
      {"nan1e2"sv, std::nullopt},
      {"in f"sv, std::nullopt},
      {"1\x00"sv, std::nullopt},
      {"\x00" "1"sv, std::nullopt},
      {"12345678901234567890123456789012345678901234567890"sv, "12345678901234567890123456789012345678901234567890"},
      {"0.000000000000000000000000000000000000000000000001"sv, "1E-48"},
      {"1e999999999999999999"sv, "1E+999999999999999999"},
      {"1e1000000000000000000"sv, std::nullopt},
      {"123e999999999999999997"sv, "1.23E+999999999999999999"},
      {"123e999999999999999998"sv, std::nullopt},
      {"1e-1999999999999999997"sv, "1E-1999999999999999997"},
      {"1e-1999999999999999998"sv, std::nullopt},
      {"0.1e-1999999999999999996"sv, "1E-1999999999999999997"},
      {"1e0000000000000000000000000005"sv, "1E+5"},
      {"1e99999999999999999999999"sv, std::nullopt},
      {"\xc3\xbf"sv, std::nullopt},
      {"1\xe2\x80\x8b"sv, std::nullopt},
      {"\xff" "1"sv, std::nullopt},
      {"1\xc2"sv, std::nullopt},
  };
  // Parsing keeps every digit, even 50 of them, but bounds the exponent. At the top the leading
  // digit counts: 123e999999999999999997 is 1.23E+999999999999999999 and passes, one more fails.
  // At the bottom the last digit counts: 0.1e-1999999999999999996 has its last digit at
  // -1999999999999999997, the lowest place accepted.
  for (const auto& [literal, expected] : cases) {
    const auto d = Decimal::parse(literal);
    if (expected) {
      // EXPECT instead of ASSERT lets the remaining literals run, so the optional has to be tested
      // again before it is read. PrintToString makes control bytes visible in the message.
      EXPECT_TRUE(d.has_value()) << "literal " << testing::PrintToString(std::string(literal));
      if (d) {
        EXPECT_EQ(str(*d), *expected) << "literal " << testing::PrintToString(std::string(literal));
      }
    } else {
      EXPECT_FALSE(d.has_value()) << "literal " << testing::PrintToString(std::string(literal));
    }
  }
}

TEST(DecimalParse, KeepsSignCoefficientAndExponent) {
  const Decimal d = dec("-0012.3400");
  EXPECT_TRUE(d.is_signed());
  // Leading zeros vanish but trailing ones count: the digits 00123400 give 123400, and the four
  // places after the point give exponent -4.
  EXPECT_EQ(d.coefficient(), 123400);
  EXPECT_EQ(d.exponent(), -4);
  const Decimal big = dec("1234567890123456789012345678901234567890.5");
  // The 41 digits exceed both 64 bits and the 28 digits that arithmetic keeps, so the expected
  // coefficient is built from text.
  EXPECT_EQ(big.coefficient(), Decimal::BigInt("12345678901234567890123456789012345678905"));
  EXPECT_EQ(big.exponent(), -1);
  EXPECT_TRUE(dec("-0").is_zero());
  EXPECT_TRUE(dec("-0").is_signed());
  EXPECT_TRUE(dec("nan").is_nan());
  EXPECT_TRUE(dec("snan").is_nan());
  EXPECT_TRUE(dec("-inf").is_infinite());
  EXPECT_FALSE(dec("-inf").is_finite());
}

// An exact quotient takes the dividend's exponent minus the divisor's when its digits allow. 12 /
// 0.4 has 0 - (-1) = 1 and gives 3E+1; 1.00 / 2 has -2 and gives 0.50. 10 / 4 would have 0 but
// needs one more place, hence 2.5. An inexact quotient such as 1 / 3 fills all 28 digits.
TEST(DecimalDivision, ExactQuotientsTakeTheIdealExponent) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"10", "4", "2.5"},     {"1.00", "2", "0.50"},  {"6", "2", "3"},        {"1", "3", "0.3333333333333333333333333333"},
      {"2", "3", "0.6666666666666666666666666667"},    {"100", "0.01", "1.00E+4"}, {"0.00", "7", "0.00"},
      {"-1", "8", "-0.125"},  {"1E+3", "1E-3", "1E+6"}, {"12", "0.4", "3E+1"}, {"-0", "5", "-0"},
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(str(dec(a) / dec(b)), expected) << a << " / " << b;
}

TEST(DecimalQuantize, TwentyEightDigitLimitAndSpecialValues) {
  const Decimal cents = dec("0.01");
  // 1E+25 has 26 digits before the point, and the two places after it make exactly 28. 1E+26 would
  // need 29 and fails.
  EXPECT_EQ(str(dec("1E+25").quantize(cents, Rounding::HalfEven)), "10000000000000000000000000.00");
  // from_double takes the shortest written form, 1E+25. The binary value of that double is
  // slightly larger, and its extra digits would show here.
  EXPECT_EQ(str(Decimal::from_double(1e25).quantize(cents, Rounding::Up)), "10000000000000000000000000.00");
  EXPECT_EQ(outcome([&] { return str(dec("1E+26").quantize(cents, Rounding::HalfEven)); }), "!InvalidOperation");
  // A carry into a 29th digit fails as well.
  EXPECT_EQ(outcome([&] { return str(dec("99999999999999999999999999.999").quantize(cents, Rounding::Up)); }),
            "!InvalidOperation");
  // An infinity cannot be given a finite exponent and raises, while a quiet NaN simply passes
  // through.
  EXPECT_EQ(outcome([&] { return str(Decimal::infinity().quantize(cents, Rounding::Down)); }), "!InvalidOperation");
  EXPECT_EQ(str(Decimal::nan().quantize(cents, Rounding::Down)), "NaN");
  EXPECT_EQ(str(dec("-0.001").quantize(cents, Rounding::Down)), "-0.00");
  EXPECT_EQ(str(dec("1.5").quantize(cents, Rounding::Down)), "1.50");
}

TEST(DecimalQuantize, ModesOnTiesAndSigns) {
  // value, places, then HalfEven HalfUp Up Down Ceiling Floor
  const std::tuple<const char*, const char*, std::array<const char*, 6>> cases[] = {
      {"2.675", "0.01", {"2.68", "2.68", "2.68", "2.67", "2.68", "2.67"}},
      {"0.125", "0.01", {"0.12", "0.13", "0.13", "0.12", "0.13", "0.12"}},
      {"-0.125", "0.01", {"-0.12", "-0.13", "-0.13", "-0.12", "-0.12", "-0.13"}},
      {"2.5", "1", {"2", "3", "3", "2", "3", "2"}},
      {"-2.5", "1", {"-2", "-3", "-3", "-2", "-2", "-3"}},
      {"1.231", "0.01", {"1.23", "1.23", "1.24", "1.23", "1.24", "1.23"}},
      {"-1.231", "0.01", {"-1.23", "-1.23", "-1.24", "-1.23", "-1.23", "-1.24"}},
      {"0.001", "0.01", {"0.00", "0.00", "0.01", "0.00", "0.01", "0.00"}},
      {"-0.001", "0.01", {"-0.00", "-0.00", "-0.01", "-0.00", "-0.00", "-0.01"}},
      {"9.995", "0.01", {"10.00", "10.00", "10.00", "9.99", "10.00", "9.99"}},
  };
  // The order must match the six columns of the table, since one index picks both the mode and the
  // expected text.
  const Rounding modes[] = {Rounding::HalfEven, Rounding::HalfUp,  Rounding::Up,
                            Rounding::Down,     Rounding::Ceiling, Rounding::Floor};
  // On a tie HalfEven looks at the last kept digit: 2.675 goes to 2.68 because 8 is even, and
  // 0.125 to 0.12. Up and Down go by magnitude, Ceiling and Floor by sign, so -0.125 becomes -0.12
  // under Ceiling and -0.13 under Floor. 9.995 carries into a new digit and gives 10.00.
  for (const auto& [value, quantum, expected] : cases) {
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(str(dec(value).quantize(dec(quantum), modes[i])), expected[i]) << value << " mode " << i;
    }
  }
}

TEST(DecimalArithmetic, SignedZerosAsThePlatformKeepsThem) {
  EXPECT_EQ(str(dec("-0") + dec("-0")), "-0");
  // Subtracting 0 acts like adding -0, so two negative zeros meet and the sign stays.
  EXPECT_EQ(str(dec("-0") - dec("0")), "-0");
  EXPECT_EQ(str(dec("0") - dec("0")), "0");
  EXPECT_EQ(str(dec("1E-5") - dec("1E-5")), "0.00000");
  // The zero keeps the smaller of the two exponents: 0 and -2 give -2, hence two places.
  EXPECT_EQ(str(dec("-1") + dec("1.00")), "0.00");
  EXPECT_EQ(str(dec("-0") * dec("5")), "-0");
  // A remainder takes the sign of the dividend, even when it is zero.
  EXPECT_EQ(str(dec("-6").remainder(dec("3"))), "-0");
  EXPECT_EQ(str(-dec("0")), "0");
  // Negation acts as 0 - x, so neither zero comes out as -0. A plain flip of the sign bit would
  // break the case above this one.
  EXPECT_EQ(str(-dec("-0")), "0");
  EXPECT_EQ(str(dec("-0").abs()), "0");
}

TEST(DecimalArithmetic, ErrorsCarryTheirKind) {
  // The operations are wrapped in functions so that they run inside outcome; computed in the table
  // itself, the first one would throw before any check.
  const std::pair<std::function<Decimal()>, std::string> cases[] = {
      {[] { return dec("1") / dec("0"); }, "!DivisionByZero"},
      {[] { return dec("0") / dec("0"); }, "!DivisionUndefined"},
      {[] { return dec("1").remainder(dec("0")); }, "!InvalidOperation"},
      {[] { return dec("1E+30").remainder(dec("7")); }, "!DivisionImpossible"},
      {[] { return dec("inf") - dec("inf"); }, "!InvalidOperation"},
      {[] { return dec("inf") * dec("0"); }, "!InvalidOperation"},
      {[] { return dec("1E+999999") * dec("10"); }, "!Overflow"},
      {[] { return dec("9.999999999999999999999999999E+999999") + dec("5E+999971"); }, "!Overflow"},
      {[] { return dec("1E-999999") * dec("1E-30"); }, "0E-1000026"},
      {[] { return dec("sNaN") + dec("1"); }, "!InvalidOperation"},
      {[] { return dec("-NaN5") + dec("NaN7"); }, "-NaN5"},
      // A result keeps at most 28 diagnostic digits of a not-a-number.
      {[] { return dec("NaN1234567890123456789012345678901234567890") * dec("2"); },
       "NaN3456789012345678901234567890"},
      {[] { return dec("1") - dec("-NaN3"); }, "-NaN3"},
  };
  // Worked edges: 9.999...E+999999 has its 28th digit at 999972, so 5E+999971 is half a unit
  // there, and the tie carries to 1E+1000000, an overflow. 1E-1000029 lies below the lowest place,
  // -999999 - 27 = -1000026, and becomes a zero with that exponent. 1E+30 / 7 has a whole part of
  // 30 digits, too long for a remainder.
  for (const auto& one : cases) EXPECT_EQ(outcome([&] { return str(one.first()); }), one.second);
}

TEST(DecimalCompare, NotANumberIsUnorderedAndUnequal) {
  const Decimal n = Decimal::nan();
  EXPECT_FALSE(n == n);
  EXPECT_TRUE(n != dec("1"));
  // Equality with a quiet NaN is just false, but ordering one raises. A signalling NaN raises even
  // for ==.
  EXPECT_EQ(outcome([&] { return std::to_string(n < dec("1")); }), "!InvalidOperation");
  EXPECT_EQ(outcome([&] { return std::to_string(dec("1").compare(n)); }), "!InvalidOperation");
  EXPECT_EQ(outcome([&] { return std::to_string(dec("sNaN") == dec("1")); }), "!InvalidOperation");
  EXPECT_TRUE(dec("0.30") == dec("0.3"));
  EXPECT_TRUE(dec("-0") == dec("0"));
  EXPECT_TRUE(dec("-inf") < dec("-1E+999999"));
  // The comparison uses the full digits; rounding the long run of nines to 28 digits first would
  // turn it into a power of ten.
  EXPECT_TRUE(dec("1E+40") > dec("9999999999999999999999999999999999999999"));
}

TEST(DecimalConversion, IntegersAndTheirLimits) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // The lowest value has no positive counterpart in 64 bits, so its magnitude cannot be formed by
  // negating the int64.
  EXPECT_EQ(str(Decimal(lo)), "-9223372036854775808");
  EXPECT_EQ(str(Decimal(hi)), "9223372036854775807");
  EXPECT_EQ(str(Decimal()), "0");
  EXPECT_EQ(Decimal(lo).to_int64(), lo);
  // The fraction is cut off towards zero before the range counts, so .9 above the highest value
  // still fits, and -0.9 gives 0.
  EXPECT_EQ(dec("9223372036854775807.9").to_int64(), hi);
  EXPECT_EQ(dec("9223372036854775808").to_int64(), std::nullopt);
  EXPECT_EQ(dec("-9223372036854775809").to_int64(), std::nullopt);
  EXPECT_EQ(dec("-0.9").to_int64(), 0);
  EXPECT_EQ(dec("12E+2").to_int64(), 1200);
  // Exponents far outside the 64-bit range get a direct answer: a tiny value is 0, and 1E+19 is
  // beyond about 9.22E+18 and gives none.
  EXPECT_EQ(dec("1E-1000000").to_int64(), 0);
  EXPECT_EQ(dec("1E+19").to_int64(), std::nullopt);
  EXPECT_EQ(dec("inf").to_int64(), std::nullopt);
  EXPECT_EQ(dec("nan").to_int64(), std::nullopt);
}

TEST(DecimalConversion, FromPartsAndDoubles) {
  EXPECT_EQ(str(Decimal::from_parts(false, 5, -2)), "0.05");
  EXPECT_EQ(str(Decimal::from_parts(true, 0, -8)), "-0E-8");
  EXPECT_EQ(str(Decimal::from_parts(false, 0, 0)), "0");
  // The exponent is one past the upper limit that parsing accepts, and building from parts raises
  // for it.
  EXPECT_EQ(outcome([] { return str(Decimal::from_parts(false, 1, 1000000000000000000)); }), "!InvalidOperation");
  EXPECT_EQ(str(Decimal::from_double(0.1)), "0.1");
  // The written form of a double keeps its ".0", so 3.0 has exponent -1. The exact conversion
  // below adds no such place and gives -0 for -0.0.
  EXPECT_EQ(str(Decimal::from_double(3.0)), "3.0");
  EXPECT_EQ(str(Decimal::from_double(1e16)), "1E+16");
  EXPECT_EQ(str(Decimal::from_double(1e-5)), "0.00001");
  EXPECT_EQ(str(Decimal::from_double(-0.0)), "-0.0");
  EXPECT_EQ(str(Decimal::from_double(std::numeric_limits<double>::infinity())), "Infinity");
  EXPECT_EQ(str(Decimal::from_double(std::nan(""))), "NaN");
  EXPECT_EQ(str(Decimal::from_double_exact(0.1)), "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(str(Decimal::from_double_exact(-0.0)), "-0");
  // signbit is needed because -0.0 == 0.0 would hold even if the sign were lost.
  EXPECT_TRUE(std::signbit(dec("-0").to_double()));
  EXPECT_TRUE(std::isnan(dec("NaN").to_double()));
  EXPECT_TRUE(std::isnan(dec("-NaN").to_double()));
  // A signalling one is no quiet double.
  EXPECT_THROW(dec("sNaN").to_double(), std::domain_error);
  EXPECT_THROW(dec("-sNaN4").to_double(), std::domain_error);
  EXPECT_EQ(dec("-inf").to_double(), -std::numeric_limits<double>::infinity());
}
