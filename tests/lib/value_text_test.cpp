/*
 * Pins down the text that numbers, strings and JSON values turn into, in two ways. Tables of
 * literal expectations fix the exact output for chosen edge cases, while the printable table and
 * the run-wise quoting are compared with simpler `detail` counterparts over wide input. Such a
 * comparison proves only that both sides agree, so a deliberate change of format has to show up in
 * the tables. The tests share no state and can run in any order.
 */
#include "lib/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utf8.h"

using lib::Json;
using lib::value_text::double_repr;
using lib::value_text::repr;
using lib::value_text::str;

TEST(DoubleRepr, ShortestTextWithExponentRules) {
  // The cases sit on both sides of each switch of notation: 0.0001 stays positional while 1e-05
  // takes an exponent, and 1e15 is written out while 1e16 is not. Exponents have a sign and at
  // least two digits, and whole positional values keep ".0".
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
  // A string is bare at the top level of `str` but quoted inside a container, so elements go
  // through the `repr` form.
  EXPECT_EQ(str(Json::array({1, 2.0, "x", nullptr})), "[1, 2.0, 'x', None]");
  Json obj = Json::object();
  // "b" goes in before "a" on purpose: the output must follow insertion order, not sorted keys.
  obj["b"] = 1;
  obj["a"] = Json::object({{"id", 5}});
  EXPECT_EQ(str(obj), "{'b': 1, 'a': {'id': 5}}");
  EXPECT_EQ(str(Json::object()), "{}");
}

TEST(ValueText, QuotingAndEscapes) {
  // Double quotes are chosen only when the text has a single quote and no double one; with both,
  // single quotes stay and the inner one is escaped. A byte that is not valid UTF-8 prints as \x
  // and its value, as "\xff" shows.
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

TEST(ValueText, PrintableTableAgreesWithRangesEverywhere) {
  // Runs over surrogates too, and stops at the first mismatch instead of reporting up to a
  // million.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    ASSERT_EQ(lib::value_text::is_printable(cp), lib::value_text::detail::is_printable_by_range(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

// The quoting of whole runs must give what quoting one code point at a time gives.
TEST(ValueText, QuotingFastPathEqualsPerCodePoint) {
  // The explicit length 8 keeps the embedded NUL from ending the string. The last entries are
  // malformed UTF-8: overlong, surrogate, truncated and beyond U+10FFFF.
  std::vector<std::string> texts = {
      "", "'", "\"", "'\"", "\\", "plain text", "it's", "say \"hi\"", "it's \"x\" \\ end",
      std::string("\t\n\r\x0b\x0c\x00\x1f\x7f", 8), "\xc2\xa0\xc2\xad\xe2\x80\x8b", "参数有误 abc", "\xf0\x9f\x98\x80",
      "\xf3\xa0\x80\x81", "\xff\xfe", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xbd", "ab\xe4", "\xf4\x90\x80\x80",
  };
  // Every single code point class the table distinguishes, each between plain bytes.
  for (char32_t cp : {U'\u0000', U'\u0085', U'\u00a0', U'\u00ff', U'\u0100', U'\u0378', U'\u2028', U'\ufeff',
                      U'\uffff', U'\U00010000', U'\U0001f600', U'\U000e0001', U'\U0010ffff'}) {
    std::string text = "a";
    lib::utf8::append(text, cp);
    text += "b'";
    texts.push_back(text);
  }
  // The fixed seed makes a failing text come back on every run.
  std::mt19937 rng(7);
  // Random bytes, then random code points of every plane, then mostly ASCII.
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int length = static_cast<int>(rng() % 40);
    for (int k = 0; k < length; ++k) {
      switch (n % 3) {
        case 0: text.push_back(static_cast<char>(rng() & 0xFF)); break;
        case 1: {
          char32_t cp = rng() % 0x110000;
          // Surrogates have no valid UTF-8 encoding, so they become "A"; malformed input is left
          // to the random bytes.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x41;
          lib::utf8::append(text, cp);
          break;
        }
        // About one character in four needs an escape or affects the choice of quote; the rest
        // span 0x20 to 0x7E.
        default: text.push_back(static_cast<char>(rng() % 4 == 0 ? "'\"\\\n\x01\x7f"[rng() % 6] : 0x20 + rng() % 0x5F));
      }
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(lib::value_text::quote(text), lib::value_text::detail::quote_by_code_point(text)) << text;
  }
}

TEST(ShortestDigits, FiniteDoublesOnly) {
  const auto digits = lib::value_text::shortest_digits(-123.0);
  EXPECT_TRUE(digits.negative);
  EXPECT_EQ(digits.digits, "123");
  // `point` counts the digits before the decimal point: "123" with point 3 is 123, the sign being
  // held apart.
  EXPECT_EQ(digits.point, 3);
  const double refused[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan(""), -std::nan("")};
  for (double value : refused) EXPECT_THROW(lib::value_text::shortest_digits(value), std::domain_error) << value;
}

TEST(FixedText, ExactStoredValueToAnyNumberOfPlaces) {
  using lib::value_text::fixed_text;
  // Rounding works on the exact binary value, not on the shortest text: 2.675 is stored slightly
  // lower and gives 2.67, and only a true tie such as 0.125 goes to the even digit.
  const struct {
    double value;
    std::int64_t places;
    const char* expected;
  } cases[] = {
      {2.675, 2, "2.67"},  // stored just below the tie
      {0.125, 2, "0.12"},  // exact tie: even digit
      {2.5, 0, "2"},
      {2.5, -3, "2"},      // no places
      {-0.0, 3, "-0.000"},
      {1e22, 3, "10000000000000000000000.000"},
      {0.1, 60, "0.100000000000000005551115123125782702118158340454101562500000"},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
      {std::nan(""), 2, "nan"},
      {-std::nan(""), 2, "nan"},  // whatever the sign bit
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_text(c.value, c.places), c.expected) << c.value << " at " << c.places;
  // Beyond the last digit of a double the places are zeros, never cut off.
  const std::string tiny = fixed_text(5e-324, 1080);
  // "0." plus 1080 places makes 1082 characters. The smallest double, 2^-1074, has 1074 decimals,
  // which leaves the six zeros at the end.
  EXPECT_EQ(tiny.size(), 1082u);
  EXPECT_EQ(tiny.substr(tiny.size() - 10), "5625000000");
  EXPECT_EQ(fixed_text(1.7976931348623157e308, 0).size(), 309u);
}
