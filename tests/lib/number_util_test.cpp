/*
 * Checks how number_util rounds, combines, converts and formats numbers, and which exception or
 * fallback each kind of bad input gives. Most tests walk a table of inputs and expected texts,
 * since the printed form also pins the result's type and the sign of zero. Directed rounding is
 * checked further against a data file, bit for bit, and Decimal inputs are checked beside doubles
 * because their products are exact. The tests share no state of their own. The index counter lives
 * in the library, so its test resets it before counting.
 */
#include "lib/number_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "lib/value_text.h"

namespace nu = lib::number_util;
using lib::Decimal;
using lib::Json;
using lib::value_text::double_repr;

namespace {

// The text a value prints as: keeps 3 and 3.0 and -0.0 apart, which Json
// equality does not.
std::string text(const Json& value) { return lib::value_text::str(value); }
std::string text(double value) { return double_repr(value); }

// Dereferences the parse result unchecked, so the argument has to be valid decimal text. That
// covers the decimal rows of the generated data file as well as the literals below.
Decimal dec(const char* literal) { return *Decimal::parse(literal); }

const double INF = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so checks for a NaN result go through std::isnan and not EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Typed overloads must not be ambiguous for literals of any kind.
static_assert(std::is_same_v<decltype(nu::digits_up(5, 2)), double>);
// The long literal matters here: places given as long must pick an overload as readily as a plain
// int.
static_assert(std::is_same_v<decltype(nu::digits_down(1.5, 2L)), double>);
static_assert(std::is_same_v<decltype(nu::digits_up(Json(1.5), 2)), double>);
// declval yields a Decimal for the type check alone; nothing inside decltype is evaluated, so no
// value has to be parsed.
static_assert(std::is_same_v<decltype(nu::digits_up(std::declval<Decimal>(), 2)), double>);
// An integer input keeps an integer result even with places given, while the double on the next
// line stays a double even at 0 places.
static_assert(std::is_same_v<decltype(nu::plain_round(7, 2)), std::int64_t>);
static_assert(std::is_same_v<decltype(nu::plain_round(2.5, 0)), double>);
static_assert(std::is_same_v<decltype(nu::get_number(5)), std::optional<double>>);
static_assert(std::is_same_v<decltype(nu::get_int(std::declval<Decimal>())), std::optional<std::int64_t>>);

// Rounding looks at the exact binary value, so only a value that is truly halfway goes to the even
// digit. 1250.0 at -2 is 12.5 hundreds and gives 1200, while 1250.5 lies above the tie and gives
// 1300. Places far beyond the precision leave the value alone, and places far to the left give a
// zero that keeps the sign. 5e-324 is stored as about 4.94e-324, under half of 1e-323, so 323
// places give zero.
TEST(PlainRound, DoublesRoundTheStoredValueTiesToEven) {
  const struct {
    double x;
    int places;
    const char* expected;
  } cases[] = {
      {2.675, 2, "2.67"},    // stored just below the tie
      {1.005, 2, "1.0"},     // likewise
      {0.125, 2, "0.12"},    // exact tie: even digit
      {0.375, 2, "0.38"},
      {99.995, 2, "100.0"},  // stored just above
      {2.5, 0, "2.0"},
      {3.5, 0, "4.0"},
      {-2.5, 0, "-2.0"},
      {-0.4, 0, "-0.0"},
      {1250.0, -2, "1200.0"},
      {1350.0, -2, "1400.0"},
      {1250.5, -2, "1300.0"},  // the fraction breaks the tie
      {-1250.0, -2, "-1200.0"},
      {-4.0, -1, "-0.0"},
      {123456.0, -10, "0.0"},
      {1e300, 400, "1e+300"},
      {-5.0, -400, "-0.0"},
      {5e-324, 323, "0.0"},
      {0.30000000000000004, 16, "0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(nu::plain_round(c.x, c.places)), c.expected) << double_repr(c.x) << " at " << c.places;
  }
  // With places given, infinity and NaN pass through unchanged. The form without places has to
  // make an integer and throws for both, as LooseValues shows.
  EXPECT_EQ(nu::plain_round(INF, 2), INF);
  EXPECT_TRUE(std::isnan(nu::plain_round(NaN, 2)));
  // About 1.8 units of 1e308 round to 2, and 2e308 is above the largest double.
  EXPECT_THROW(nu::plain_round(1.7976931348623157e308, -308), std::overflow_error);
}

// Integers use the same ties-to-even rule: 12.5 hundreds become 12 and 13.5 become 14. Positive
// places change nothing. Rounding up can leave the range: 9e18 at -19 is 0.9 of 1e19, which rounds
// to 1e19, above the int64 maximum of about 9.22e18.
TEST(PlainRound, IntegersStayIntegers) {
  EXPECT_EQ(nu::plain_round(7, 2), 7);
  EXPECT_EQ(nu::plain_round(1250, -2), 1200);
  EXPECT_EQ(nu::plain_round(1350, -2), 1400);
  EXPECT_EQ(nu::plain_round(-1350, -2), -1400);
  EXPECT_EQ(nu::plain_round(1251, -2), 1300);
  // 10^25 does not fit int64, yet the answer does: the largest int64 is far below half of 10^25,
  // so the result is 0 and not an overflow.
  EXPECT_EQ(nu::plain_round(std::numeric_limits<std::int64_t>::max(), -25), 0);
  // Beyond int64 the integer result cannot be held.
  EXPECT_THROW(nu::plain_round(std::int64_t{9'000'000'000'000'000'000}, -19), std::overflow_error);
}

// The Json form picks its result type at run time. Null places give an integer, so -0.5 prints as
// 0 without a sign; an integer input stays an integer; a double with places stays a double.
TEST(PlainRound, LooseValues) {
  const struct {
    Json x;
    Json places;
    const char* expected;
  } cases[] = {
      {2.5, nullptr, "2"},  // absent places: a whole number as an integer
      {3.5, nullptr, "4"},
      {-0.5, nullptr, "0"},
      {7, nullptr, "7"},
      {7, 2, "7"},
      {true, 2, "1"},
      {2.675, 2, "2.67"},
      {1.25, true, "1.2"},  // a boolean counts as the integer 1
      {1250, -2, "1200"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(nu::plain_round(c.x, c.places)), c.expected) << c.x.dump();
  EXPECT_THROW(nu::plain_round(Json("1.5"), 2), std::invalid_argument);
  EXPECT_THROW(nu::plain_round(Json(), 2), std::invalid_argument);
  // Places must be an integer, a boolean or null. A whole-valued double such as 2.0 is refused
  // just like the text "2".
  EXPECT_THROW(nu::plain_round(Json(1.5), 2.0), std::invalid_argument);
  EXPECT_THROW(nu::plain_round(Json(1.5), "2"), std::invalid_argument);
  // Without places the result has to fit int64. NaN has no integer value and gives a domain error,
  // while infinity and 1e19 are out of range and give an overflow error.
  EXPECT_THROW(nu::plain_round(Json(NaN)), std::domain_error);
  EXPECT_THROW(nu::plain_round(Json(INF)), std::overflow_error);
  EXPECT_THROW(nu::plain_round(Json(1e19)), std::overflow_error);
}

// The value is multiplied by 10^digit as a double, moved to a whole number and divided back, so an
// error in the product can move the result a full step. 0.29 at 2 places becomes
// 28.999999999999996, which goes down to 28 and gives 0.28. Up means towards plus infinity, so
// -1.234 becomes -1.23 upwards and -1.24 downwards. Negative digits work on tens: 123 at -1 is
// 12.3, up to 13, hence 130.0. The result is a double even for integer, boolean or text input.
TEST(DigitsDirected, DoubleProductArtefactsAreKept) {
  const struct {
    bool up;
    Json num;
    Json digit;
    const char* expected;
  } cases[] = {
      {false, 0.29, 2, "0.28"},  // 0.29 * 100 = 28.999999999999996
      {false, 2.01, 2, "2.0"},   // 200.99999999999997
      {true, 0.07, 2, "0.08"},   // 7.000000000000001
      {true, 1.1, 2, "1.11"},    // 110.00000000000001
      {true, 0.29, 2, "0.29"},
      {false, 0.28, 2, "0.28"},
      {true, -1.234, 2, "-1.23"},
      {false, -1.234, 2, "-1.24"},
      {true, -0.001, 2, "0.0"},  // plus zero
      {true, 0.001, 2, "0.01"},
      {true, 1.2, 0, "2.0"},
      {false, 1.2, 0, "1.0"},
      {true, 123, -1, "130.0"},
      {false, 129, -1, "120.0"},
      {true, 123.4, -1, "130.0"},
      {true, 5, 2, "5.0"},
      {false, true, 2, "1.0"},
      {true, "0.123", 2, "0.13"},
      {true, " 1.231 ", 2, "1.24"},
      {true, 1e25, 2, "1e+25"},
      {true, 1.23456789, 30, "1.23456789"},   // scale beyond the exact powers of ten
      {false, 1e290, 10, "1e+290"},
      {true, 123456789, -3, "123457000.0"},
  };
  for (const auto& c : cases) {
    const double r = c.up ? nu::digits_up(c.num, c.digit) : nu::digits_down(c.num, c.digit);
    EXPECT_EQ(text(r), c.expected) << (c.up ? "up " : "down ") << c.num.dump() << " at " << c.digit.dump();
  }
  // The table above goes through the Json form; these calls take the typed double overload.
  // Rounding -0.1 up naturally yields -0.0, and the result must still be plus zero.
  EXPECT_FALSE(std::signbit(nu::digits_up(-0.001, 2)));
  EXPECT_FALSE(std::signbit(nu::digits_up(-0.4, 0)));
}

// The quotient k / 10^digit is itself rounded to digit places: where the
// spacing of doubles reaches 10^-digit, that moves it to another double.
TEST(DigitsDirected, QuotientIsRoundedToTheDigitPlaces) {
  // Each call is kept as a function so that different overloads and argument lists fit one table.
  // Worked case: 5.960464477539064e-08 at 23 places scales to 5960464477539063, whose quotient
  // lands on 2^-24. That is exactly halfway, at ...062.5 units of the 23rd place, so the last
  // rounding goes to the even ...062. No direction is involved, which is why up and down agree.
  // The Decimal input scales exactly to ...064 and stays there.
  const struct {
    const char* call;
    std::function<Json()> result;
    const char* expected;
  } cases[] = {
      {"up double", [] { return Json(nu::digits_up(6.310887241768096e-30, 45)); }, "6.310887241768094e-30"},
      {"up double", [] { return Json(nu::digits_up(5.960464477539064e-08, 23)); }, "5.960464477539062e-08"},
      {"down double", [] { return Json(nu::digits_down(5.960464477539064e-08, 23)); }, "5.960464477539062e-08"},
      {"up negative", [] { return Json(nu::digits_up(-5.960464477539064e-08, 23)); }, "-5.960464477539062e-08"},
      {"up text", [] { return Json(nu::digits_up(Json("6.310887241768096e-30"), 45)); }, "6.310887241768094e-30"},
      {"up decimal", [] { return Json(nu::digits_up(dec("6.310887241768095E-30"), 45)); }, "6.310887241768094e-30"},
      {"down decimal", [] { return Json(nu::digits_down(dec("5.960464477539064E-8"), 23)); }, "5.960464477539064e-08"},
      {"round up", [] { return nu::digits_round(6.310887241768096e-30, 45, true); }, "6.310887241768094e-30"},
      {"round down", [] { return nu::digits_round(5.960464477539064e-08, 23, false, true); }, "5.960464477539062e-08"},
      {"add up", [] { return nu::add(5.960464477539064e-08, 0, 23, nullptr, true); }, "5.960464477539062e-08"},
      {"mul down", [] { return nu::mul(5.960464477539064e-08, 1, 23, true); }, "5.960464477539062e-08"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.result()), c.expected) << c.call;
}

// Expected values from tools/gen_number_cases.py (Python's float and decimal):
// every magnitude, at and around the places where the last rounding decides.
TEST(DigitsDirected, AgreesWithTheGeneratedCases) {
  // Each row holds five fields split by blanks: form, direction, number, digit and expected
  // result. The expected field is either 16 hex digits, the bit pattern of a double, or !overflow
  // or !domain for the exception.
  std::ifstream in(std::string(ENGINE_TEST_DATA_DIR) + "/number/directed.txt");
  ASSERT_TRUE(in) << "missing tests/data/number/directed.txt";
  std::string line;
  int count = 0;
  int failures = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string form, direction, num, expected;
    int digit = 0;
    // A blank or short row stops the whole test here, so a damaged data file cannot pass as a set
    // of skipped rows.
    ASSERT_TRUE(fields >> form >> direction >> num >> digit >> expected) << line;
    const bool up = direction == "up";
    std::string got;
    try {
      double r = 0.0;
      if (form == "double") {
        // Doubles are stored as hex bit patterns, so the input is the exact double meant and no
        // decimal parsing can shift it.
        const double x = std::bit_cast<double>(std::stoull(num, nullptr, 16));
        r = up ? nu::digits_up(x, digit) : nu::digits_down(x, digit);
      } else if (form == "int") {
        const std::int64_t n = std::stoll(num);
        r = up ? nu::digits_up(n, digit) : nu::digits_down(n, digit);
      } else {
        ASSERT_EQ(form, "decimal") << line;
        r = up ? nu::digits_up(dec(num.c_str()), digit) : nu::digits_down(dec(num.c_str()), digit);
      }
      // The result is written in the same form as the expected field: lower case hex, padded to 16
      // digits. Comparing bits also tells -0.0 from 0.0, which == would not.
      std::ostringstream hex;
      hex << std::hex << std::setw(16) << std::setfill('0') << std::bit_cast<std::uint64_t>(r);
      got = hex.str();
    } catch (const std::overflow_error&) {
      got = "!overflow";
    } catch (const std::domain_error&) {
      got = "!domain";
    }
    ++count;
    // The order of the two conditions matters: failures goes up only on a mismatch, and it keeps
    // counting after the first 20, which are the only ones printed in detail.
    if (got != expected && ++failures <= 20) ADD_FAILURE() << line << " gave " << got;
  }
  EXPECT_EQ(failures, 0);
  // Guards against an empty or cut-off data file, where the loop would end early with no failures.
  EXPECT_GT(count, 5000);
}

TEST(DigitsDirected, TypedOverloadsAgreeWithLooseForm) {
  EXPECT_EQ(nu::digits_down(0.29, 2), 0.28);
  // A float is widened to double before scaling, so the result must match the Json form given that
  // same widened value.
  EXPECT_EQ(nu::digits_up(0.07f, 2), nu::digits_up(Json(static_cast<double>(0.07f)), 2));
  EXPECT_EQ(nu::digits_up(std::int64_t{123}, -1), 130.0);
  // 2^53 + 1 has no double of its own. The integer product by 100 is exact, and the final
  // conversion falls on a tie that goes to the even neighbour, 2^53.
  EXPECT_EQ(nu::digits_up(std::int64_t{9'007'199'254'740'993}, 2), 9007199254740992.0);  // exact product
  EXPECT_EQ(nu::digits_down(-1.234, std::int64_t{2}), -1.24);
}

// The exception type tells the causes apart: invalid_argument for a value or digit of the wrong
// kind, overflow_error when the input, the product or the scale is infinite, and domain_error for
// NaN or a scale of zero. The generated cases match on the last two types, so changing one breaks
// them too.
TEST(DigitsDirected, BadInputRaises) {
  EXPECT_THROW(nu::digits_up(Json("abc"), 2), std::invalid_argument);
  EXPECT_THROW(nu::digits_up(Json(), 2), std::invalid_argument);
  EXPECT_THROW(nu::digits_up(Json::array({1}), 2), std::invalid_argument);
  EXPECT_THROW(nu::digits_up(Json(1.5), Json()), std::invalid_argument);
  EXPECT_THROW(nu::digits_up(Json(1.5), 2.0), std::invalid_argument);
  EXPECT_THROW(nu::digits_up(INF, 2), std::overflow_error);
  EXPECT_THROW(nu::digits_down(1e300, 10), std::overflow_error);  // the product is infinite
  EXPECT_THROW(nu::digits_down(Json("inf"), 2), std::overflow_error);
  EXPECT_THROW(nu::digits_down(NaN, 2), std::domain_error);
  EXPECT_THROW(nu::digits_up(1.5, 309), std::overflow_error);   // the scale is no double
  EXPECT_THROW(nu::digits_up(1.5, -400), std::domain_error);    // the scale is zero
}

// Here 0.29 times 100 is exactly 29 and 0.07 times 100 exactly 7, so neither moves, whereas the
// same numbers as doubles give 0.28 down and 0.08 up.
TEST(DigitsDirected, DecimalProductsAreExact) {
  EXPECT_EQ(text(nu::digits_down(dec("0.29"), 2)), "0.29");
  EXPECT_EQ(text(nu::digits_up(dec("0.07"), 2)), "0.07");
  EXPECT_EQ(text(nu::digits_up(dec("1.231"), 2)), "1.24");
  EXPECT_EQ(text(nu::digits_up(dec("-0.001"), 2)), "0.0");
  EXPECT_EQ(text(nu::digits_down(dec("-0.001"), 2)), "-0.01");
  EXPECT_EQ(text(nu::digits_down(dec("1E+30"), 2)), "1e+30");
  EXPECT_EQ(text(nu::digits_up(dec("1.5"), 0)), "2.0");
  // Negative digits are accepted for doubles and integers but refused for a Decimal.
  EXPECT_THROW(nu::digits_up(dec("1.5"), -1), std::invalid_argument);
  EXPECT_THROW(nu::digits_up(Decimal::infinity(), 2), std::overflow_error);
}

// The flags are read by truth value, so 1 sets one while 0, 0.0 and null do not. With a flag set
// the directed functions do the work and 7 turns into 7.0; with none set the call falls back to
// plain rounding and 7 stays an integer.
TEST(DigitsRound, DirectionFlagsAndPlainBranch) {
  const struct {
    Json num;
    Json digit;
    Json is_up;
    Json is_down;
    const char* expected;
  } cases[] = {
      {0.123, 2, true, true, "0.13"},  // up wins here
      {0.129, 2, false, true, "0.12"},
      {0.121, 2, 1, nullptr, "0.13"},   // a non-zero number sets the flag
      {0.129, 2, 0, 0.0, "0.13"},       // zeros do not
      {2.675, 2, false, false, "2.67"},
      {0.125, 2, false, false, "0.12"},
      {7, 2, false, false, "7"},
      {7, 2, true, false, "7.0"},
      {2.5, 0, false, false, "2.0"},
      {2.5, nullptr, false, false, "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(nu::digits_round(c.num, c.digit, c.is_up, c.is_down)), c.expected) << c.num.dump();
  }
  // Leaving the digit out is not the same as passing null: the default rounds to 0 places and
  // keeps a double, while null in the table above gives the integer 2.
  EXPECT_EQ(text(nu::digits_round(2.5)), "2.0");
  EXPECT_THROW(nu::digits_round("1.5", 2), std::invalid_argument);
  EXPECT_THROW(nu::digits_round(nullptr, 2, true), std::invalid_argument);
}

// The trailing flags come as down, then up, the reverse of digits_round, and down wins when both
// are set. add and sub count null as 0, while the _not_none functions return null for a null
// operand and for a zero divisor of any kind, including -0.0 and false. The operation runs first
// and its result is rounded: 1.5 + 1 without places is 2.5, which goes to the even 2.
TEST(Arithmetic, ResultKindsAndFinishing) {
  const Json T = true;
  const struct {
    // The calls run while the table is being built, so an exception in one row ends the test
    // before any row is compared.
    Json result;
    const char* expected;
  } cases[] = {
      {nu::add(1, 2, 2), "3"},
      {nu::add(0.1, 0.2, 2), "0.3"},
      {nu::add(0.1, 0.2, nullptr), "0"},
      {nu::add(1.5, 1, nullptr), "2"},
      {nu::add(nullptr, nullptr, 2), "0"},
      {nu::sub(nullptr, 2, 2), "-2"},
      {nu::sub(1250, 0, -2), "1200"},
      {nu::mul(2, 0.5, 2), "1.0"},
      {nu::mul(true, 3, 2), "3"},
      {nu::add(0.123, 0.001, 2, T, T), "0.12"},  // down wins here
      {nu::add(0.123, 0.001, 2, nullptr, T), "0.13"},
      {nu::add(0.125, 0, 2, nullptr, T), "0.13"},
      {nu::add(1, 2, 2, T), "3.0"},
      {nu::mul(0.29, 1, 2, T), "0.28"},
      {nu::add_not_none(1, 2, 2), "3"},
      {nu::add_not_none(nullptr, 2, 2), "None"},
      {nu::sub_not_none(5, nullptr, 2), "None"},
      {nu::mul_not_none(nullptr, 2, 2), "None"},
      {nu::mul_not_none(3, 2, 2), "6"},
      {nu::div_not_none(1, 0, 2), "None"},
      {nu::div_not_none(1, 0.0, 2), "None"},
      {nu::div_not_none(1, -0.0, 2), "None"},
      {nu::div_not_none(1, false, 2), "None"},
      {nu::div_not_none(nullptr, 3, 2), "None"},
      {nu::div_not_none(1, 3, 4), "0.3333"},
      {nu::div_not_none(2, 3, 2, T), "0.66"},
      {nu::div_not_none(2, 3, 2, nullptr, T), "0.67"},
      {nu::div_not_none(6, 3, 2), "2.0"},  // true division
      {nu::div_not_none(1, 3, nullptr), "0"},
      // Integers beyond 2^53 are divided exactly before rounding once.
      {nu::div_not_none(5258986265376043509LL, 884107995874LL, 300), "5948352.791648698"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.result), c.expected);
}

// Integer sums and products do not slip into double when they grow too large: the int64 maximum
// plus 1, and 2^40 times 2^40, which is 2^80, both throw.
TEST(Arithmetic, NonNumbersAndOverflowRaise) {
  EXPECT_THROW(nu::add("1", 2, 2), std::invalid_argument);
  EXPECT_THROW(nu::mul(Json::array(), 2, 2), std::invalid_argument);
  EXPECT_THROW(nu::div_not_none(1, "0", 2), std::invalid_argument);  // passes the zero test, then fails
  EXPECT_THROW(nu::add(1, 2, 2.0), std::invalid_argument);
  EXPECT_THROW(nu::add(1.5, 2, nullptr, true), std::invalid_argument);  // directed needs places
  EXPECT_THROW(nu::add(std::numeric_limits<std::int64_t>::max(), 1, 2), std::overflow_error);
  EXPECT_THROW(nu::mul(std::int64_t{1} << 40, std::int64_t{1} << 40, 2), std::overflow_error);
}

// Operands are taken by their decimal text, so 0.3 % 0.1 is exactly 0, where a remainder on the
// binary doubles would leave nearly 0.1. The sign follows the left operand: -7 % 3 is -1 and 7 %
// -3 is 1.
TEST(Remainder, DecimalRemainderOfTheStandardTexts) {
  const struct {
    Json left;
    Json right;
    const char* expected;
  } cases[] = {
      {7, 3, "1.0"}, {-7, 3, "-1.0"}, {7, -3, "1.0"}, {7.5, 2, "1.5"}, {0.3, 0.1, "0.0"}, {"7.5", 2, "1.5"},
  };
  for (const auto& c : cases) {
    auto r = nu::remainder(c.left, c.right);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text(*r), c.expected) << c.left.dump() << " % " << c.right.dump();
  }
  // A null on either side gives an empty result, while a zero divisor, a boolean or unreadable
  // text throws. Booleans count as numbers in add and mul but not here.
  EXPECT_EQ(nu::remainder(nullptr, 3), std::nullopt);
  EXPECT_EQ(nu::remainder(3, nullptr), std::nullopt);
  EXPECT_THROW(nu::remainder(1, 0), lib::DecimalError);
  EXPECT_THROW(nu::remainder(true, 3), lib::DecimalError);
  EXPECT_THROW(nu::remainder("abc", 3), lib::DecimalError);
}

// Text that begins like an unsigned number is written out in full and loses trailing zeros, so
// 10.0 gives 10. Other text comes back unchanged, which includes negative numbers, text with
// leading blanks, and inf.
TEST(ScientificToDecimal, PlainTextWithoutExponent) {
  const struct {
    Json num;
    const char* expected;
  } cases[] = {
      {1e-05, "0.00001"},
      {1.5e-05, "0.000015"},
      {2.5e-07, "0.00000025"},
      {1e+16, "10000000000000000"},
      {1.5e+20, "150000000000000000000"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.0, "0"},
      {10.0, "10"},
      {100, "100"},
      {"0.00001000", "0.00001"},
      {"1.0E-7", "0.0000001"},
      {-1e-05, "-1e-05"},
      {"abc", "abc"},
      {"  1.5", "  1.5"},
      {true, "True"},
      {INF, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(nu::scientific_to_decimal(c.num), c.expected) << c.num.dump();
  // The smallest positive double has its only printed digit in the 324th place, so 323 zeros stand
  // before the 5.
  EXPECT_EQ(nu::scientific_to_decimal(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(nu::scientific_to_decimal(), std::nullopt);
  EXPECT_EQ(nu::scientific_to_decimal(dec("1E-7")), "0.0000001");
  EXPECT_EQ(nu::scientific_to_decimal(dec("0.30")), "0.3");
  // A negative Decimal also keeps its own spelling, with the capital E, unlike the -1e-05 printed
  // for a double.
  EXPECT_EQ(nu::scientific_to_decimal(dec("-1E-7")), "-1E-7");
  // A matching start does not make the rest readable.
  EXPECT_THROW(nu::scientific_to_decimal("12abc"), std::invalid_argument);
  EXPECT_THROW(nu::scientific_to_decimal("1.5e"), std::invalid_argument);
}

// Integers from 2^63 up arrive as unsigned values: each function keeps their
// value where its result can hold it, and refuses them where it cannot.
TEST(UnsignedBeyondInt64, KeptExactlyOrRefused) {
  // Just above 2^63, which is 9223372036854775808, so it fits uint64 but not int64.
  const Json big = std::uint64_t{9228884707410792952U};
  const Json max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(nu::scientific_to_decimal(big), "9228884707410792952");
  EXPECT_EQ(nu::scientific_to_decimal(max), "18446744073709551615");
  EXPECT_EQ(nu::scientific_to_decimal(Json(std::uint64_t{7})), "7");
  EXPECT_EQ(nu::get_number(max), 18446744073709551615.0);
  EXPECT_EQ(nu::remainder(big, 7), 3.0);  // the exact digits, not the nearest double
  EXPECT_FALSE(nu::is_empty_or_zero(big));
  // Fallbacks where the function has one.
  EXPECT_EQ(nu::get_int(big, -1), -1);
  EXPECT_EQ(nu::parse_int(big), std::nullopt);
  // The price functions never throw: when the price cannot be worked out they hand back the input,
  // here with all its digits.
  EXPECT_EQ(text(nu::get_market_bid_price(big)), "9228884707410792952");
  // Integer results beyond int64 are overflow errors.
  const std::function<void()> refused[] = {
      [&] { nu::add(big, 0, 2); },
      [&] { nu::mul_not_none(max, 1, 2); },
      [&] { nu::div_not_none(big, 2, 2); },
      [&] { nu::plain_round(big, -2); },
      [&] { nu::digits_up(big, 2); },
      [&] { nu::digits_round(big, 2, false, true); },
      [&] { nu::format_number(max); },
  };
  // The calls carry no text of their own, so a failure reports the position in the list.
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_THROW(refused[i](), std::overflow_error) << "case " << i;
  }
}

// A signalling NaN counts as unreadable in get_number and get_int, which return the fallback or
// nothing. Text output still shows it, and directed rounding throws DecimalError, not the
// domain_error that a double NaN gives.
TEST(SignallingNaN, NeverPassesAsADouble) {
  const Decimal snan = dec("sNaN");
  const Decimal negative_snan = dec("-sNaN7");
  EXPECT_EQ(nu::get_number(snan, 5.0), 5.0);
  EXPECT_EQ(nu::get_number(negative_snan), std::nullopt);
  EXPECT_EQ(nu::get_int(snan, 4), 4);
  EXPECT_EQ(nu::scientific_to_decimal(snan), "sNaN");
  EXPECT_THROW(nu::digits_up(snan, 2), lib::DecimalError);
  // A quiet one still converts.
  EXPECT_TRUE(std::isnan(*nu::get_number(Decimal::nan(), 5.0)));
}

TEST(FormatNumber, PlacesByMagnitude) {
  const Json T = true;
  const struct {
    Json result;
    const char* expected;
  } cases[] = {
      {nu::format_number(123.456789), "123.46"},
      {nu::format_number(5.123456), "5.1235"},
      {nu::format_number(-12.345), "-12.35"},
      {nu::format_number(-12.345, T), "-12.34"},
      {nu::format_number(10), "10"},  // exactly 10 takes the next row
      {nu::format_number(10, T), "10.0"},
      {nu::format_number(0.05123456), "0.051235"},
      {nu::format_number(0.001), "0.001"},  // unchanged
      {nu::format_number(0), "0"},
      {nu::format_number_v2(5.123456), "5.123"},
      {nu::format_number_v2(5.123456, T), "5.124"},
      {nu::format_number_v2(5.123456, false, T), "5.123"},
      {nu::format_number_v2(1), "1"},
      {nu::format_number_v2(1.00001), "1.0"},
      {nu::format_number_v2(0.0000123456789), "1.235e-05"},
      {nu::format_number_v2(0.00001), "1e-05"},
      {nu::format_number_v2(-0.5), "-0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.result), c.expected);
  EXPECT_THROW(nu::format_number(nullptr), std::invalid_argument);
  EXPECT_THROW(nu::format_number_v2("1.5"), std::invalid_argument);
}

// The default rate is 0.003, added for the bid and taken off for the ask: 100 gives 100.3 and
// 99.7, and a third argument of 0.01 gives 101.0. Null, text, unusable places or an infinite price
// return the price as it came.
TEST(MarketPrice, ThroughTheReferenceAndNeverRaising) {
  EXPECT_EQ(text(nu::get_market_bid_price(100.0)), "100.3");
  EXPECT_EQ(text(nu::get_market_ask_price(100.0)), "99.7");
  EXPECT_EQ(text(nu::get_market_bid_price(1.2345, 4)), "1.2382");
  EXPECT_EQ(text(nu::get_market_ask_price(100, nullptr)), "100");
  EXPECT_EQ(text(nu::get_market_bid_price(100, 2, 0.01)), "101.0");
  EXPECT_EQ(text(nu::get_market_bid_price(nullptr)), "None");
  EXPECT_EQ(text(nu::get_market_ask_price("x")), "x");
  EXPECT_EQ(text(nu::get_market_bid_price(100, "2")), "100");
  EXPECT_EQ(text(nu::get_market_bid_price(INF, nullptr)), "inf");
}

// Numbers are cut towards zero, but text must be a whole integer with an optional sign and outer
// blanks, so 12.9 gives 12 while "1.5" gives nothing. Anything outside int64 also gives nothing
// and does not throw.
TEST(Conversions, ParseInt) {
  const struct {
    Json number;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {12, 12},
      {true, 1},
      {false, 0},
      {12.9, 12},
      {-12.9, -12},
      {" 12 ", 12},
      {"-7", -7},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"- 5", std::nullopt},
      {nullptr, std::nullopt},
      {INF, std::nullopt},
      {NaN, std::nullopt},
      {1e19, std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nu::parse_int(c.number), c.expected) << c.number.dump();
}

// Text must be a complete decimal number apart from outer blanks. Magnitudes beyond double become
// infinity or zero rather than failing, as with "1e400". The second argument is returned only when
// the value cannot be read.
TEST(Conversions, GetNumber) {
  const struct {
    Json number;
    std::optional<double> expected;
  } cases[] = {
      {3, 3.0},         {true, 1.0},     {false, 0.0},      {1.5, 1.5},       {"1.5", 1.5},
      {" 2 ", 2.0},     {"1e-5", 1e-5},  {"-.5", -0.5},     {"5.", 5.0},      {"+1E3", 1000.0},
      {"inf", INF},     {"-Infinity", -INF}, {"1e400", INF}, {"-1e-400", -0.0}, {"abc", std::nullopt},
      {"", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt}, {"1 2", std::nullopt},
      {"0x10", std::nullopt}, {Json::array(), std::nullopt}, {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nu::get_number(c.number), c.expected) << c.number.dump();
  EXPECT_TRUE(std::isnan(*nu::get_number("nan")));
  EXPECT_EQ(nu::get_number(nullptr, 7.0), 7.0);
  EXPECT_EQ(nu::get_number("abc", 0), 0.0);
  EXPECT_EQ(nu::get_number(dec("0.1")), 0.1);
  EXPECT_EQ(nu::get_number(dec("-1E-7"), 5.0), -1e-7);
}

// Unlike parse_int, this reads fractions and exponents in text, and it cuts the exact decimal
// value. "92233720368547758079e-1" is 9223372036854775807.9 and gives the int64 maximum; going
// through a double would round it to 2^63, which does not fit. A tiny exponent such as
// E-999999999999 simply gives 0.
TEST(Conversions, GetIntTruncatesTheExactValue) {
  const struct {
    Json number;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"12.9", 12},
      {"-12.9", -12},
      {" 1.5 ", 1},
      {"1e3", 1000},
      {"-0.5", 0},
      {"1E-999999999999", 0},
      {"92233720368547758079e-1", std::numeric_limits<std::int64_t>::max()},
      {"1e19", std::nullopt},
      {12.9, 12},
      {(0.1 + 0.7) * 10, 7},  // stored as 7.999999999999999
      {true, 1},
      {-3, -3},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"abc", std::nullopt},
      {NaN, std::nullopt},
      {INF, std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nu::get_int(c.number), c.expected) << c.number.dump();
  EXPECT_EQ(nu::get_int(nullptr, 5), 5);
  EXPECT_EQ(nu::get_int("abc", -1), -1);
  EXPECT_EQ(nu::get_int(dec("-12.9")), -12);
  EXPECT_EQ(nu::get_int(Decimal::nan(), 4), 4);
  EXPECT_EQ(nu::get_int(dec("1E+30"), 4), 4);
}

// Only null and numeric zeros, false included, count as empty. Empty text, the text "0", an empty
// array and NaN do not. is_not_empty must stay the exact opposite for each value.
TEST(Conversions, EmptyOrZero) {
  const struct {
    Json number;
    bool empty_or_zero;
  } cases[] = {
      {nullptr, true}, {0, true},    {0.0, true},      {-0.0, true},         {false, true},
      {"0", false},    {"", false},  {1, false},       {0.001, false},       {true, false},
      {NaN, false},    {Json::array(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nu::is_empty_or_zero(c.number), c.empty_or_zero) << c.number.dump();
    EXPECT_EQ(nu::is_not_empty(c.number), !c.empty_or_zero) << c.number.dump();
  }
  EXPECT_TRUE(nu::is_empty_or_zero(dec("0.00")));
  EXPECT_TRUE(nu::is_empty_or_zero(dec("-0")));
  EXPECT_FALSE(nu::is_empty_or_zero(dec("1E-7")));
  EXPECT_TRUE(nu::is_not_empty(dec("1E-7")));
  // A default-constructed Decimal is treated as zero.
  EXPECT_FALSE(nu::is_not_empty(Decimal()));
}

TEST(GetIndex, CyclesThroughThreeDigitsAcrossThreads) {
  // The counter is shared by the whole process, so without a reset the expected numbers would
  // depend on calls made earlier.
  nu::reset_index_for_tests();
  EXPECT_EQ(nu::get_index(), 101);
  std::int64_t last = 101;
  // Starts at 2 because the first call was made above. After a reset, call n returns 100 + n mod
  // 900: call 899 gives 999 and call 900 gives 100.
  for (int call = 2; call <= 899; ++call) last = nu::get_index();
  EXPECT_EQ(last, 999);            // the 899th call
  EXPECT_EQ(nu::get_index(), 100);  // the 900th wraps
  EXPECT_EQ(nu::get_index(), 101);

  // Concurrent calls receive distinct values of the cycle: 9000 calls from
  // the start of a cycle give every value exactly ten times.
  nu::reset_index_for_tests();
  constexpr int THREADS = 8;
  // 8 threads times 1125 calls are 9000, exactly ten rounds of the 900 values. Changing either
  // number so that the product is no multiple of 900 breaks the even count checked at the end.
  constexpr int CALLS = 1125;
  std::vector<std::vector<std::int64_t>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // Each thread writes only to its own inner vector, and the outer one is sized beforehand and
    // never grows, so no lock is needed. t is copied because the loop variable changes while the
    // threads run.
    threads.emplace_back([&seen, t] {
      seen[t].reserve(CALLS);
      for (int i = 0; i < CALLS; ++i) seen[t].push_back(nu::get_index());
    });
  }
  // All threads must finish before the results are read below, and before seen goes out of scope.
  for (auto& th : threads) th.join();
  std::map<std::int64_t, int> counts;
  for (const auto& values : seen) {
    for (auto v : values) ++counts[v];
  }
  // 900 distinct integers with 100 as the smallest and 999 as the largest leave no gap, so the
  // three checks together prove the full range.
  ASSERT_EQ(counts.size(), 900u);
  EXPECT_EQ(counts.begin()->first, 100);
  EXPECT_EQ(counts.rbegin()->first, 999);
  for (const auto& [value, count] : counts) EXPECT_EQ(count, 10) << value;
}
