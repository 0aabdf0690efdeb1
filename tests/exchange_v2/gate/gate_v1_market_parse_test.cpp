// Gate's stream results into the market-data records: the canonical pushes
// under tests/data/gate/, then each record's rules as one table.
#include "exchange_v2/gate/v1/gate_v1_market_parse.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"

namespace {

namespace parse = exchange_v2::gate::v1::gate_v1_market_parse;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

constexpr double NOW = 1700000009.75;  // the corrected clock, seconds

parse::Reader reader;

// Records compared by their members, whatever their order.
nlohmann::json members(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The result of a canonical push, as the socket hands it over.
std::string result_of(const std::string& file) {
  return lib::json_util::encode(lib::json_util::decode(support::data_file(file))["result"], "");
}

struct Book {
  Json record;
  std::size_t bad_levels = 0;
};
// The book; nullopt when the result is malformed.
std::optional<Book> book(std::string_view payload) {
  BookSnapshot out;
  Book made;
  try {
    parse::parse_book(reader, payload, NOW, "\"BTC_USDT\"", out, made.bad_levels);
  } catch (const parse::ParseError&) {
    return std::nullopt;
  }
  made.record = out.to_json();
  made.record.erase("time");
  made.record.erase("source");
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

TEST(GateMarketParse, TheCanonicalPushesGiveTheRecords) {
  // Spot levels are lists, futures levels {"p", "s"} objects; futures sizes stay contracts.
  const std::optional<Book> spot = book(result_of("gate/ws_spot_book.json"));
  ASSERT_TRUE(spot.has_value());
  EXPECT_EQ(members(spot->record), nlohmann::json::parse(R"({"ts": 1700000000120, "bids": [[37250.1, 0.52], [37250.0, 1.3]],
                                          "asks": [[37250.2, 0.8], [37251.0, 2.0]], "symbol": "BTC_USDT"})"));
  const std::optional<Book> futures = book(result_of("gate/ws_futures_book.json"));
  ASSERT_TRUE(futures.has_value());
  EXPECT_EQ(members(futures->record), nlohmann::json::parse(R"({"ts": 1700000000318, "bids": [[37260.4, 900.0], [37260.0, 40.0]],
                                             "asks": [[37260.5, 1200.0], [37261.0, 350.0]], "symbol": "BTC_USDT"})"));
  EXPECT_EQ(futures->bad_levels, 0u);

  // The socket puts the push's time first in a ticker.
  Json spot_ticker = Json::parse(result_of("gate/ws_spot_ticker.json"));
  spot_ticker["timestamp"] = 1700000000456;
  EXPECT_EQ(ticker(lib::json_util::encode(spot_ticker, "")), Json::parse(R"({"ts": 1700000000456, "last": 37250.2})"));

  EXPECT_EQ(trades(result_of("gate/ws_spot_trade.json")).kept,
            Json::parse(R"([{"date": 1700000000, "price": 37250.1, "amount": 0.0125, "trade_type": "ask"}])"));
  // A futures list: the side is the sign of the size, the amount its size in contracts.
  EXPECT_EQ(trades(result_of("gate/ws_futures_trades.json")).kept,
            Json::parse(R"([{"date": 1700000000, "price": 37260.4, "amount": 108.0, "trade_type": "ask"},
                            {"date": 1700000000, "price": 37260.5, "amount": 25.0, "trade_type": "bid"}])"));
}

TEST(GateMarketParse, BookLevelsOfEitherFormAndOnlyTheMalformedOnesLeft) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<const char*> expected;  // bids, asks, ts; nullopt: the result is malformed
    std::size_t bad_levels = 0;
  };
  const std::vector<Case> cases = {
      {"no levels", R"({"bids": [], "asks": []})", R"({"ts": 1700000009750, "bids": [], "asks": []})"},
      {"both forms in one book, the third element ignored",
       R"({"t": "42", "bids": [["2.5", "100", "x"]], "asks": [{"p": 2.6, "s": "7"}]})",
       R"({"ts": 42, "bids": [[2.5, 100.0]], "asks": [[2.6, 7.0]]})"},
      {"a null time is the clock", R"({"t": null, "bids": [{"s": 1, "p": "3"}], "asks": []})",
       R"({"ts": 1700000009750, "bids": [[3.0, 1.0]], "asks": []})"},
      {"a one-element level, an object without its size, a text: each drops itself",
       R"({"bids": [["1"], {"p": "2"}, "3", ["4", "5"]], "asks": [{"p": "x", "s": "1"}, {"p": "6", "s": "1"}]})",
       R"({"ts": 1700000009750, "bids": [[4.0, 5.0]], "asks": [[6.0, 1.0]]})", 4},
      {"a price of 0 is no level", R"({"bids": [["0", "1"]], "asks": [{"p": "-1", "s": "1"}]})",
       R"({"ts": 1700000009750, "bids": [], "asks": []})"},
      {"no asks", R"({"bids": []})", std::nullopt},
      {"levels that are no list", R"({"bids": {}, "asks": []})", std::nullopt},
      {"a time that is no integer", R"({"t": "soon", "bids": [], "asks": []})", std::nullopt},
      {"no object", R"([])", std::nullopt},
  };
  for (const Case& one : cases) {
    const std::optional<Book> got = book(one.payload);
    ASSERT_EQ(got.has_value(), one.expected.has_value()) << one.name;
    if (!got) continue;
    Json expected = Json::parse(*one.expected);
    expected["symbol"] = "BTC_USDT";
    Json record = got->record;
    EXPECT_EQ(members(record), members(expected)) << one.name;
    EXPECT_EQ(got->bad_levels, one.bad_levels) << one.name;
  }
}

TEST(GateMarketParse, TickersAndTradesTakeOnlyUsableValues) {
  struct TickerCase {
    const char* payload;
    std::optional<const char*> expected;
  };
  const std::vector<TickerCase> tickers = {
      {R"({"timestamp": 42, "last": "2.5"})", R"({"ts": 42, "last": 2.5})"},
      {R"({"last": 3})", R"({"ts": 1700000009750, "last": 3.0})"},
      {R"({"timestamp": 42, "last": "0"})", std::nullopt},
      {R"({"timestamp": 42, "last": -1})", std::nullopt},
      {R"({"timestamp": 42, "last": "n/a"})", std::nullopt},
      {R"({"timestamp": 42, "last": null})", std::nullopt},
      {R"({"timestamp": 42})", std::nullopt},
  };
  for (const TickerCase& one : tickers) {
    const std::optional<Json> got = ticker(one.payload);
    ASSERT_EQ(got.has_value(), one.expected.has_value()) << one.payload;
    if (got) EXPECT_EQ(*got, Json::parse(*one.expected)) << one.payload;
  }

  struct TradeCase {
    const char* payload;
    const char* kept;
    std::size_t dropped = 0;
  };
  const std::vector<TradeCase> cases = {
      {R"({"price": "0.5", "amount": "3", "side": "sell", "create_time": "86400"})",
       R"([{"date": 86400, "price": 0.5, "amount": 3.0, "trade_type": "ask"}])"},
      {R"({"price": "1", "amount": "0", "side": "buy", "create_time": 86400.9})",
       R"([{"date": 86400, "price": 1.0, "amount": 0.0, "trade_type": "bid"}])"},
      // Any side but "buy", or none, is a sell; no usable time is the clock's second.
      {R"({"price": "1", "amount": "2", "side": "BUY", "create_time": "soon"})",
       R"([{"date": 1700000009, "price": 1.0, "amount": 2.0, "trade_type": "ask"}])"},
      {R"({"price": "1", "amount": "2"})", R"([{"date": 1700000009, "price": 1.0, "amount": 2.0, "trade_type": "ask"}])"},
      {R"({"price": "0", "amount": "2", "side": "buy"})", "[]", 1},
      {R"({"price": "x", "amount": "2", "side": "buy"})", "[]", 1},
      {R"({"price": "1", "side": "buy"})", "[]", 1},
      // In a futures list one bad trade goes alone.
      {R"([{"price": "2", "size": 3, "create_time": 5}, {"price": "0", "size": 1}, 7, {"price": "2", "size": "-4"}])",
       R"([{"date": 5, "price": 2.0, "amount": 3.0, "trade_type": "bid"},
           {"date": 1700000009, "price": 2.0, "amount": 4.0, "trade_type": "ask"}])", 2},
  };
  for (const TradeCase& one : cases) {
    const Trades got = trades(one.payload);
    EXPECT_EQ(got.kept, Json::parse(one.kept)) << one.payload;
    EXPECT_EQ(got.dropped.size(), one.dropped) << one.payload;
  }
  std::vector<std::string> dropped;
  TradeList out;
  EXPECT_THROW(parse::parse_trades(reader, "\"trades\"", NOW, out, dropped), parse::ParseError);
}
