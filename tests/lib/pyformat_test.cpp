#include "lib/pyformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

using lib::Decimal;
using lib::FormatArg;
using lib::Json;
using lib::pyformat;

namespace {

Decimal dec(const char* literal) { return *Decimal::parse(literal); }

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(PyFormat, PlaceholdersTakeTheirForms) {
  EXPECT_EQ(pyformat("%s|%r|%d|%.2f|%%", "a", "a", 3, 2.5), "a|'a'|3|2.50|%");
  EXPECT_EQ(pyformat("%s %s %s", nullptr, true, 0.1), "None True 0.1");
  EXPECT_THROW(pyformat("%s %s", 1), std::invalid_argument);
  EXPECT_THROW(pyformat("%s", 1, 2), std::invalid_argument);
  EXPECT_THROW(pyformat("%x", 1), std::invalid_argument);
}

// Whole numbers of both 64-bit ranges print exactly, whatever their origin.
TEST(PyFormat, WholeNumbersKeepTheirValue) {
  const struct {
    FormatArg arg;
    const char* expected;
  } cases[] = {
      {lib::format_arg(Json(std::uint64_t{9226903952988229960U})), "9226903952988229960"},
      {lib::format_arg(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615"},
      {lib::format_arg(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808"},
      {lib::format_arg(Json(-7)), "-7"},
      {lib::format_arg(Json(true)), "1"},
      {lib::format_arg(Json(12.9)), "12"},  // truncated towards zero
      {lib::format_arg(Json(-0.5)), "0"},
      {lib::format_arg(Json(1.8e19)), "18000000000000000000"},
      {lib::format_arg(Json(-1.8e19)), "-18000000000000000000"},
      {lib::format_arg(dec("-12.9")), "-12"},
      {lib::format_arg(dec("9223372036854775807.5")), "9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib::pyformat_args("%d", {c.arg}), c.expected) << c.arg.text;
    EXPECT_EQ(lib::pyformat_args("%i", {c.arg}), c.expected) << c.arg.text;
  }
  // The double of an unsigned value is its nearest double, not a negative one.
  EXPECT_EQ(pyformat("%.0f", std::numeric_limits<std::uint64_t>::max()), "18446744073709551616");
}

// What has no exact 64-bit whole value is refused, never printed wrong.
TEST(PyFormat, WholeNumberRefusals) {
  const FormatArg refused[] = {
      lib::format_arg(Json(NaN)),           lib::format_arg(Json(INF)),  lib::format_arg(Json(-INF)),
      lib::format_arg(Json(1e20)),          lib::format_arg(dec("1E+30")), lib::format_arg(dec("NaN")),
      lib::format_arg(dec("sNaN")),         lib::format_arg(Json("12")), lib::format_arg(Json(nullptr)),
  };
  for (const auto& arg : refused) EXPECT_THROW(lib::pyformat_args("%d", {arg}), std::invalid_argument) << arg.text;
}

TEST(PyFormat, FixedDecimals) {
  const struct {
    const char* format;
    FormatArg arg;
    const char* expected;
  } cases[] = {
      {"%f", lib::format_arg(1.5), "1.500000"},
      {"%.2f", lib::format_arg(2.675), "2.67"},  // the stored value, just below the tie
      {"%.0f", lib::format_arg(2.5), "2"},       // ties to even
      {"%.3f", lib::format_arg(-0.0), "-0.000"},
      {"%.1f", lib::format_arg(7), "7.0"},
      {"%.2f", lib::format_arg(dec("0.125")), "0.12"},
      {"%f", lib::format_arg(NaN), "nan"},
      {"%f", lib::format_arg(std::copysign(NaN, -1.0)), "nan"},  // the sign bit of a not-a-number is not shown
      {"%.2f", lib::format_arg(dec("-NaN")), "nan"},
      {"%f", lib::format_arg(-INF), "-inf"},
      {"%.3f", lib::format_arg(1e22), "10000000000000000000000.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::pyformat_args(c.format, {c.arg}), c.expected) << c.format;
  EXPECT_THROW(pyformat("%f", "1.5"), std::invalid_argument);
  EXPECT_THROW(pyformat("%.99999999999f", 1.5), std::invalid_argument);  // precision too big
}

TEST(PyFormat, LongFixedTextIsNeverCut) {
  const std::string exact = "0.1000000000000000055511151231257827021181583404541015625";
  const std::string text = pyformat("[%.600f]", 0.1);
  ASSERT_EQ(text.size(), 604u);
  EXPECT_EQ(text.substr(1, exact.size()), exact);
  EXPECT_EQ(text.substr(1 + exact.size(), 600 - (exact.size() - 2)), std::string(600 - (exact.size() - 2), '0'));
  EXPECT_EQ(text.back(), ']');
  // The whole part of the largest double alone is 309 digits.
  EXPECT_EQ(pyformat("%f", 1.7976931348623157e308).size(), 316u);
}

// A signalling not-a-number still shows as text, but has no double.
TEST(PyFormat, SignallingNaNDecimal) {
  EXPECT_EQ(pyformat("%s %r", dec("sNaN"), dec("-sNaN2")), "sNaN Decimal('-sNaN2')");
  EXPECT_THROW(pyformat("%f", dec("sNaN")), std::invalid_argument);
}
