// Pionex DEPTH frames into book records: the canonical frame under
// tests/data/pionex/, then the frame's rules as one table (where the levels
// and the time come from, which frames are malformed), and one reader kept
// across frames of different shapes, as a client keeps it.
#include "exchange_v2/pionex/v1/pionex_v1_market_parse.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "support/data_file.h"

namespace {

namespace parse = exchange_v2::pionex::v1::pionex_v1_market_parse;
using lib::Json;
using model::market_data::BookSnapshot;

constexpr double NOW = 1700000009.75;  // the corrected clock, seconds

// Records compared by their members, whatever their order.
nlohmann::json members(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The book of a frame; nullopt when the frame is malformed.
std::optional<nlohmann::json> book(parse::Readers& readers, std::string_view frame, std::string_view symbol = "") {
  BookSnapshot out;
  try {
    parse::parse_book(readers, frame, NOW, symbol, out);
  } catch (const parse::ParseError&) {
    return std::nullopt;
  }
  Json record = out.to_json();
  record.erase("time");
  record.erase("source");
  return members(record);
}

}  // namespace

TEST(PionexMarketParse, TheCanonicalDepthFrameGivesItsBook) {
  parse::Readers readers;
  const std::optional<nlohmann::json> record =
      book(readers, support::data_file("pionex/ws_depth.json"), "\"BTC_USDT\"");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, nlohmann::json::parse(R"({"ts": 1700000000120, "symbol": "BTC_USDT",
      "bids": [[37250.1, 0.52], [37250.0, 1.3], [37249.5, 2.0]], "asks": [[37250.2, 0.8], [37251.0, 2.0], [37252.5, 0.01]]})"));
}

TEST(PionexMarketParse, DepthFrameRules) {
  struct Row {
    const char* name;
    const char* frame;
    const char* record;  // nullptr: malformed
  };
  const std::vector<Row> rows = {
      {"the time and the data in any order, other keys and the data's others passed over",
       R"({"timestamp":1700000000500,"topic":"DEPTH","data":{"x":[1],"asks":[["2","1"]],"bids":[["1","3"]],"y":{}},"z":2})",
       R"({"ts": 1700000000500, "bids": [[1.0, 3.0]], "asks": [[2.0, 1.0]]})"},
      {"no timestamp: the clock", R"({"data":{"bids":[],"asks":[["2","1"]]}})",
       R"({"ts": 1700000009750, "bids": [], "asks": [[2.0, 1.0]]})"},
      {"a null timestamp: the clock", R"({"data":{"bids":[],"asks":[]},"timestamp":null})",
       R"({"ts": 1700000009750, "bids": [], "asks": []})"},
      {"levels no order can have are left out, items after the size not read",
       R"({"data":{"bids":[["0","1"],["-1","1"],["1","2","x"]],"asks":[["NaN","1"]]},"timestamp":1})",
       R"({"ts": 1, "bids": [[1.0, 2.0]], "asks": []})"},
      {"a timestamp that is no integer", R"({"data":{"bids":[],"asks":[]},"timestamp":"soon"})", nullptr},
      {"no data", R"({"topic":"DEPTH","timestamp":1})", nullptr},
      {"a null data", R"({"data":null,"timestamp":1})", nullptr},
      {"a data that is no object", R"({"data":[["1","2"]],"timestamp":1})", nullptr},
      {"no asks", R"({"data":{"bids":[["1","2"]]},"timestamp":1})", nullptr},
      {"a level that is not two numbers", R"({"data":{"bids":[["1","x"]],"asks":[]},"timestamp":1})", nullptr},
      {"a level of one value", R"({"data":{"bids":[["1"]],"asks":[]},"timestamp":1})", nullptr},
      {"a side that is no list", R"({"data":{"bids":{},"asks":[]},"timestamp":1})", nullptr},
      {"a frame that is no object", R"([{"data":{"bids":[],"asks":[]}}])", nullptr},
      {"a frame cut short", R"({"data":{"bids":[["1","2"]],"asks":[)", nullptr},
  };
  // One reader for every row, as a client keeps one: a malformed frame spoils none after it.
  parse::Readers readers;
  for (const Row& row : rows) {
    const std::optional<nlohmann::json> record = book(readers, row.frame);
    if (row.record == nullptr) {
      EXPECT_FALSE(record.has_value()) << row.name << ": " << record->dump();
    } else {
      ASSERT_TRUE(record.has_value()) << row.name;
      EXPECT_EQ(*record, nlohmann::json::parse(row.record)) << row.name;
    }
  }
}
