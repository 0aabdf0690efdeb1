// The OKX channel payloads into the market-data records: the canonical pushes
// under tests/data/okex/, then each record's rules as one table.
#include "exchange_v2/okex/v1/okex_v1_market_parse.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"

namespace {

namespace parse = exchange_v2::okex::v1::okex_v1_market_parse;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

constexpr double NOW = 1700000009.75;  // the corrected clock, seconds

// One reader for every case, as a client reuses its own from frame to frame.
parse::Reader reader;

// What the socket hands a channel's handler: the first item of "data", or the list for trades.
std::string payload_of(const std::string& file, bool whole_list = false) {
  const Json frame = lib::json_util::decode(support::data_file(file));
  return lib::json_util::encode(whole_list ? frame["data"] : frame["data"][0], "");
}

// The book as JSON; nullopt when the payload is malformed.
std::optional<Json> book(std::string_view payload) {
  BookSnapshot out;
  try {
    parse::parse_book(reader, payload, NOW, "\"BTC-USDT\"", out);
  } catch (const parse::ParseError&) {
    return std::nullopt;
  }
  Json made = out.to_json();
  made.erase("time");
  made.erase("source");
  return made;
}

std::optional<Json> ticker(std::string_view payload) {
  TickerSnapshot out;
  if (!parse::parse_ticker(reader, payload, NOW, out)) return std::nullopt;
  return out.to_json();
}

struct Trades {
  Json kept;
  std::vector<std::string> dropped;
};
Trades trades(std::string_view payload) {
  TradeList out;
  Trades made;
  parse::parse_trades(reader, payload, NOW, out, made.dropped);
  made.kept = out.to_json();
  return made;
}

}  // namespace

TEST(OkexMarketParse, TheCanonicalPushesGiveTheRecords) {
  const std::optional<Json> books5 = book(payload_of("okex/books5.json"));
  ASSERT_TRUE(books5.has_value());
  EXPECT_EQ(books5->dump(),
            Json::parse(R"({"bids": [[43249.9, 0.8], [43249.0, 2.1], [43248.3, 0.05], [43247.0, 1.0], [43246.6, 0.33]],)"
                        R"( "asks": [[43250.1, 0.52], [43250.5, 1.2], [43251.0, 0.004], [43252.8, 3.5], [43253.0, 0.25]],)"
                        R"( "ts": 1700000000123, "symbol": "BTC-USDT"})")
                .dump());
  EXPECT_EQ(ticker(payload_of("okex/tickers.json")), Json::parse(R"({"ts": 1700000000456, "last": 43250.0})"));
  const Trades pushed = trades(payload_of("okex/trades.json", true));
  // 999 ms past a second still give that second.
  EXPECT_EQ(pushed.kept, Json::parse(R"([{"date": 1700000000, "price": 43250.0, "amount": 0.012, "trade_type": "bid"},
                                          {"date": 1700000001, "price": 43249.9, "amount": 0.5, "trade_type": "ask"}])"));
  EXPECT_TRUE(pushed.dropped.empty());
}

TEST(OkexMarketParse, BookAndTickerRules) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<const char*> expected;  // nullopt: malformed (book) or no record (ticker)
  };
  const std::vector<Case> books = {
      {"no ts: the clock in milliseconds", R"({"bids": [["2", "1", "0", "4"]], "asks": []})",
       R"({"bids": [[2.0, 1.0]], "asks": [], "ts": 1700000009750, "symbol": "BTC-USDT"})"},
      {"a null ts: the clock", R"({"bids": [], "asks": [], "ts": null})",
       R"({"bids": [], "asks": [], "ts": 1700000009750, "symbol": "BTC-USDT"})"},
      {"levels unsorted and untrimmed, in the payload's order",
       R"({"bids": [["1", "5"], ["3", "0"], ["2", "1"], ["0.5", "1"], ["0.4", "1"], ["0.3", "1"]], "asks": [], "ts": "7"})",
       R"({"bids": [[1.0, 5.0], [3.0, 0.0], [2.0, 1.0], [0.5, 1.0], [0.4, 1.0], [0.3, 1.0]], "asks": [], "ts": 7,)"
       R"( "symbol": "BTC-USDT"})"},
      {"a price of 0 or less, or not finite, and a size not finite are no levels",
       R"({"bids": [["0", "1"], ["-2", "1"], ["NaN", "1"], ["1e999", "1"], ["5", "inf"], ["4", "2"]], "asks": [], "ts": "7"})",
       R"({"bids": [[4.0, 2.0]], "asks": [], "ts": 7, "symbol": "BTC-USDT"})"},
      {"no asks", R"({"bids": [], "ts": "7"})", std::nullopt},
      {"a level of one item", R"({"bids": [["1"]], "asks": []})", std::nullopt},
      {"a level that is no number", R"({"bids": [["abc", "1"]], "asks": []})", std::nullopt},
      {"a ts that is no integer", R"({"bids": [], "asks": [], "ts": "soon"})", std::nullopt},
      {"not an object", R"([1])", std::nullopt},
  };
  for (const Case& k : books) {
    const std::optional<Json> got = book(k.payload);
    if (!k.expected) {
      EXPECT_FALSE(got.has_value()) << k.name;
    } else {
      ASSERT_TRUE(got.has_value()) << k.name;
      EXPECT_EQ(got->dump(), Json::parse(*k.expected).dump()) << k.name;
    }
  }
  const std::vector<Case> tickers = {
      {"no ts: the clock", R"({"last": "3.5"})", R"({"ts": 1700000009750, "last": 3.5})"},
      {"only last and ts are read", R"({"instId": "X", "last": 7, "ts": "12", "bidPx": "x"})", R"({"ts": 12, "last": 7.0})"},
      {"last of 0", R"({"last": "0", "ts": "1"})", std::nullopt},
      {"last negative", R"({"last": "-1", "ts": "1"})", std::nullopt},
      {"last not a number", R"({"last": "abc", "ts": "1"})", std::nullopt},
      {"last not finite", R"({"last": "inf", "ts": "1"})", std::nullopt},
      {"no last", R"({"ts": "1"})", std::nullopt},
  };
  for (const Case& k : tickers) {
    const std::optional<Json> got = ticker(k.payload);
    if (!k.expected) {
      EXPECT_FALSE(got.has_value()) << k.name;
    } else {
      EXPECT_EQ(got, Json::parse(*k.expected)) << k.name;
    }
  }
  TickerSnapshot out;
  EXPECT_THROW(parse::parse_ticker(reader, R"({"last": "1", "ts": "soon"})", NOW, out), parse::ParseError);
}

TEST(OkexMarketParse, AMalformedTradeDropsItselfNotItsBatch) {
  const Trades got = trades(
      R"([{"px": "10", "sz": "1", "side": "buy", "ts": "1700000002500"},
          {"px": "0", "sz": "1", "side": "buy", "ts": "1"},
          {"px": "11", "sz": "1", "side": "hold", "ts": "1"},
          {"px": "12", "side": "sell", "ts": "1"},
          {"px": "inf", "sz": "1", "side": "sell"},
          "text",
          {"px": "13", "sz": "-2", "side": "sell"},
          {"px": "14", "sz": "3", "side": "sell", "ts": "later"}])");
  // A size's sign is not looked at; a ts that is no number takes the clock.
  EXPECT_EQ(got.kept, Json::parse(R"([{"date": 1700000002, "price": 10.0, "amount": 1.0, "trade_type": "bid"},
                                       {"date": 1700000009, "price": 13.0, "amount": -2.0, "trade_type": "ask"},
                                       {"date": 1700000009, "price": 14.0, "amount": 3.0, "trade_type": "ask"}])"));
  ASSERT_EQ(got.dropped.size(), 5u);
  EXPECT_EQ(got.dropped[0], R"({"px": "0", "sz": "1", "side": "buy", "ts": "1"})");
  EXPECT_EQ(got.dropped[4], R"("text")");
  EXPECT_EQ(trades("[]").kept, Json::array());
  TradeList out;
  std::vector<std::string> dropped;
  EXPECT_THROW(parse::parse_trades(reader, R"({"px": "1"})", NOW, out, dropped), parse::ParseError);
}
