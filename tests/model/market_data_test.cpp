#include "model/market_data.h"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/json_util.h"
#include "lib/number_util.h"

namespace {

using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::FieldList;
using model::market_data::RawValue;
using model::market_data::TradeList;

TEST(RawNumber, ReadsNumbersAndNumericTextTheWayGetNumberDoes) {
  struct Case {
    std::string raw;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"12.5", 12.5},        {"\"12.5\"", 12.5},    {"-3", -3.0},        {"1e-5", 1e-5},
      {"\" 2 \"", 2.0},      {"\"1e3\"", 1000.0},   {"true", 1.0},       {"false", 0.0},
      {"\"abc\"", std::nullopt}, {"null", std::nullopt}, {"", std::nullopt}, {"[1]", std::nullopt},
      {"{\"a\": 1}", std::nullopt}, {"\"\\u0031\"", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model::market_data::raw_number(c.raw), c.expected) << c.raw;
  }
  // Infinities and not-a-number pass through; deciding their use is the caller's.
  EXPECT_TRUE(std::isinf(*model::market_data::raw_number("\"inf\"")));
  EXPECT_TRUE(std::isnan(*model::market_data::raw_number("\"nan\"")));
}

TEST(RawValue, AbsentAndNullReadAsNullAndValuesKeepTheirKind) {
  EXPECT_TRUE(RawValue().is_null());
  EXPECT_FALSE(RawValue().present());
  EXPECT_TRUE(RawValue("null").is_null());
  EXPECT_TRUE(RawValue("null").present());
  EXPECT_EQ(RawValue().to_json(), Json(nullptr));
  // 3 and 3.0 and "3" stay apart, as the host sees them.
  EXPECT_EQ(lib::json_util::encode(RawValue("3").to_json(), ""), "3");
  EXPECT_EQ(lib::json_util::encode(RawValue("3.0").to_json(), ""), "3.0");
  EXPECT_EQ(lib::json_util::encode(RawValue("\"3\"").to_json(), ""), "\"3\"");
}

TEST(RawValue, AWholeNumberReadsAsGetIntReadsTheDecodedValueInEveryForm) {
  // Plain integers are read where they stand; every other form is decoded
  // first. Either way the answer is get_int's of the decoded value.
  const std::string forms[] = {"1700000000000", "0", "-42", "9223372036854775807", "9223372036854775808",
                               "-9223372036854775809", "\"1700000000000\"", "1700000000000.0", "1.7e12",
                               "\"12.5\"", "true", "-0", "007", "+5", " 5", "\"abc\"", "[1]"};
  for (const std::string& raw : forms) {
    Json decoded;
    try {
      decoded = lib::json_util::decode(raw);
    } catch (const std::exception&) {
      decoded = nullptr;
    }
    EXPECT_EQ(RawValue(raw).whole_number(), lib::number_util::get_int(decoded)) << raw;
  }
  EXPECT_EQ(RawValue("1700000000000").whole_number(), 1700000000000);
  EXPECT_EQ(RawValue().whole_number(), std::nullopt);
  EXPECT_EQ(RawValue("null").whole_number(), std::nullopt);
}

TEST(BookSnapshot, JsonFormHasTheFiveKeysInOrderAndSymbolOnlyWhenPresent) {
  BookSnapshot book;
  book.bids = {{100.5, 2.0}};
  book.asks = {{101.0, 1.5}, {102.0, 3.0}};
  book.source.assign("\"binance\"");
  EXPECT_EQ(lib::json_util::encode(book.to_json(), ""),
            "{\"bids\": [[100.5, 2.0]], \"asks\": [[101.0, 1.5], [102.0, 3.0]], \"time\": null, \"ts\": null, "
            "\"source\": \"binance\"}");
  book.symbol.assign("\"BTCUSDT\"");
  EXPECT_EQ(book.to_json().back(), Json("BTCUSDT"));
  book.clear();
  EXPECT_TRUE(book.bids.empty());
  EXPECT_FALSE(book.source.present());
}

TEST(FieldList, ReusedSlotsShowOnlyTheCurrentFields) {
  FieldList fields;
  fields.add("last", "\"12.5\"");
  fields.add("fundingRate", "0.0001");
  EXPECT_EQ(lib::json_util::encode(fields.to_json(), ""), "{\"last\": \"12.5\", \"fundingRate\": 0.0001}");
  fields.clear();
  fields.add("last", "13");
  EXPECT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields.find("fundingRate"), nullptr);
  ASSERT_NE(fields.find("last"), nullptr);
  EXPECT_EQ(fields.find("last")->number(), 13.0);
  EXPECT_EQ(lib::json_util::encode(fields.to_json(), ""), "{\"last\": 13}");
}

TEST(TradeList, DroppedAndClearedSlotsLeaveNoTrace) {
  TradeList trades;
  auto& first = trades.add();
  first.price = 10;
  first.fields.add("price", "\"10\"");
  auto& second = trades.add();
  second.fields.add("price", "0");
  trades.drop_last();
  EXPECT_EQ(lib::json_util::encode(trades.to_json(), ""), "[{\"price\": \"10\"}]");
  trades.clear();
  auto& again = trades.add();
  EXPECT_TRUE(again.fields.empty());
  EXPECT_EQ(again.price, 0);
}

}  // namespace
