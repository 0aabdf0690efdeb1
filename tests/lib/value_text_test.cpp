#include "lib/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lib::Json;
using lib::value_text::double_repr;
using lib::value_text::repr;
using lib::value_text::str;

TEST(DoubleRepr, ShortestTextWithExponentRules) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e16, "1e+16"},
      {1.2345e16, "1.2345e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {2.5e-07, "2.5e-07"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(double_repr(value), text) << text;
}

TEST(ValueText, StandardAndPrintedForms) {
  EXPECT_EQ(str(Json(nullptr)), "None");
  EXPECT_EQ(str(Json(true)), "True");
  EXPECT_EQ(str(Json(false)), "False");
  EXPECT_EQ(str(Json(-12)), "-12");
  EXPECT_EQ(str(Json("abc")), "abc");
  EXPECT_EQ(repr(Json("abc")), "'abc'");
  EXPECT_EQ(str(Json::array({1, 2.0, "x", nullptr})), "[1, 2.0, 'x', None]");
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = Json::object({{"id", 5}});
  EXPECT_EQ(str(obj), "{'b': 1, 'a': {'id': 5}}");
  EXPECT_EQ(str(Json::object()), "{}");
}

TEST(ValueText, QuotingAndEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
      {"\x01", "'\\x01'"},
      {"\x7f", "'\\x7f'"},
      {"参数有误", "'参数有误'"},
      {"\u00a0", "'\\xa0'"},
      {"\u200b", "'\\u200b'"},
      {"\u2028", "'\\u2028'"},
      {"\U000E0001", "'\\U000e0001'"},
      {"\xff", "'\\xff'"},
  };
  for (const auto& [text, printed] : cases) EXPECT_EQ(repr(Json(text)), printed) << printed;
}
