#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_market_parse.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"

namespace parse = exchange_v2::binance::v1::binance_v1_market_parse;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

namespace {

constexpr double NOW = 1700000000.75;  // the corrected clock, seconds
constexpr std::int64_t NOW_MS = 1700000000750;

// The "data" member of a combined-stream frame, or the frame itself.
// One reader for every case, as a client reuses its own from frame to frame.
parse::Reader reader;

std::string payload_of(const std::string& frame) {
  const Json parsed = lib::json_util::decode(frame);
  if (parsed.contains("data")) return lib::json_util::encode(parsed["data"], "");
  return frame;
}

Json book_json(std::string_view payload, const parse::BookLayout& layout, std::string_view symbol = "") {
  BookSnapshot book;
  parse::parse_book(reader, payload, layout, NOW, symbol, book);
  return book.to_json();
}

std::optional<Json> ticker_json(std::string_view payload) {
  TickerSnapshot ticker;
  if (!parse::parse_ticker(reader, payload, NOW, ticker)) return std::nullopt;
  return ticker.to_json();
}

std::optional<Json> trade_json(std::string_view payload) {
  TradeList trades;
  if (!parse::parse_trades(reader, payload, NOW, trades)) return std::nullopt;
  return trades.to_json();
}

}  // namespace

TEST(BinanceMarketParse, CanonicalFramesGiveTheRecords) {
  const Json spot_book = book_json(payload_of(support::data_file("binance/spot_depth5.json")), parse::SPOT_BOOK,
                                   "\"BTCUSDT\"");
  // The spot partial book carries no event time: the clock stamps it.
  EXPECT_EQ(spot_book["ts"], NOW_MS);
  EXPECT_EQ(spot_book["symbol"], "BTCUSDT");
  ASSERT_EQ(spot_book["bids"].size(), 5u);
  ASSERT_EQ(spot_book["asks"].size(), 5u);
  EXPECT_EQ(spot_book["bids"][0], Json::parse("[27.1, 0.5]"));
  EXPECT_EQ(spot_book["bids"][4], Json::parse("[27.06, 12.0]"));
  EXPECT_EQ(spot_book["asks"][0], Json::parse("[27.11, 0.4]"));
  EXPECT_EQ(spot_book["asks"][4], Json::parse("[27.15, 9.0]"));

  const Json futures_book = book_json(support::data_file("binance/futures_depth5.json"), parse::FUTURES_BOOK);
  EXPECT_EQ(futures_book["ts"], 5123);
  EXPECT_FALSE(futures_book.contains("symbol"));
  EXPECT_EQ(futures_book["bids"].size(), 5u);
  EXPECT_EQ(futures_book["asks"][2], Json::parse("[27.13, 5.5]"));

  EXPECT_EQ(ticker_json(payload_of(support::data_file("binance/spot_ticker.json"))),
            Json::parse(R"({"ts": 1700000001234, "last": 27.1})"));
  EXPECT_EQ(ticker_json(support::data_file("binance/futures_mini_ticker.json")),
            Json::parse(R"({"ts": 1700000001234, "last": 27.1})"));
  EXPECT_EQ(trade_json(payload_of(support::data_file("binance/spot_trade.json"))),
            Json::parse(R"([{"date": 1700000005, "price": 27.1, "amount": 0.5, "trade_type": "ask"}])"));
  EXPECT_EQ(trade_json(support::data_file("binance/futures_trade.json")),
            Json::parse(R"([{"date": 1700000005, "price": 27.1, "amount": 0.5, "trade_type": "bid"}])"));
}

TEST(BinanceMarketParse, BookEdgeCases) {
  struct Case {
    const char* name;
    const char* payload;
    const parse::BookLayout* layout;
    std::optional<const char*> expected;  // nullopt: the payload is malformed
  };
  const std::vector<Case> cases = {
      {"spot time E wins over the clock", R"({"E": 5123, "bids": [["30.10", "0.500"]], "asks": []})", &parse::SPOT_BOOK,
       R"({"bids": [[30.1, 0.5]], "asks": [], "ts": 5123})"},
      {"spot E as a text", R"({"E": "5123", "bids": [], "asks": []})", &parse::SPOT_BOOK,
       R"({"bids": [], "asks": [], "ts": 5123})"},
      {"spot without E takes the clock", R"({"bids": [["30.10", "0.500"]], "asks": [["31", 2]]})", &parse::SPOT_BOOK,
       R"({"bids": [[30.1, 0.5]], "asks": [[31.0, 2.0]], "ts": 1700000000750})"},
      {"levels kept as they come, extra elements ignored",
       R"({"b": [["2", "1", "x"], ["3", "0"], ["1", "5"]], "a": [], "T": 7})", &parse::FUTURES_BOOK,
       R"({"bids": [[2.0, 1.0], [3.0, 0.0], [1.0, 5.0]], "asks": [], "ts": 7})"},
      {"futures reads T, not E", R"({"E": 9, "T": 8, "b": [], "a": []})", &parse::FUTURES_BOOK,
       R"({"bids": [], "asks": [], "ts": 8})"},
      {"no bids", R"({"asks": []})", &parse::SPOT_BOOK, std::nullopt},
      {"bids not a list", R"({"bids": "x", "asks": []})", &parse::SPOT_BOOK, std::nullopt},
      {"a level of one value", R"({"bids": [["1"]], "asks": []})", &parse::SPOT_BOOK, std::nullopt},
      {"a level that is no number", R"({"bids": [["abc", "1"]], "asks": []})", &parse::SPOT_BOOK, std::nullopt},
      {"a time that is no integer", R"({"T": "soon", "b": [], "a": []})", &parse::FUTURES_BOOK, std::nullopt},
      {"a null time", R"({"E": null, "bids": [], "asks": []})", &parse::SPOT_BOOK, std::nullopt},
      {"not an object", R"([1, 2])", &parse::SPOT_BOOK, std::nullopt},
      {"not JSON", R"({"bids": [[)", &parse::SPOT_BOOK, std::nullopt},
  };
  for (const Case& one : cases) {
    if (!one.expected) {
      BookSnapshot book;
      EXPECT_THROW(parse::parse_book(reader, one.payload, *one.layout, NOW, "", book), parse::ParseError) << one.name;
      continue;
    }
    Json expected = Json::parse(*one.expected);
    expected["time"] = nullptr;
    expected["source"] = nullptr;
    const Json got = book_json(one.payload, *one.layout);
    EXPECT_EQ(got["bids"], expected["bids"]) << one.name;
    EXPECT_EQ(got["asks"], expected["asks"]) << one.name;
    EXPECT_EQ(got["ts"], expected["ts"]) << one.name;
  }
}

TEST(BinanceMarketParse, TickerAndTradeEdgeCases) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<const char*> expected;  // nullopt: no record
  };
  const std::vector<Case> tickers = {
      {"E null takes the clock", R"({"c": "27.10", "E": null})", R"({"ts": 1700000000750, "last": 27.1})"},
      {"no E takes the clock", R"({"c": 3})", R"({"ts": 1700000000750, "last": 3.0})"},
      {"c of 0", R"({"c": "0", "E": 1})", std::nullopt},
      {"c negative", R"({"c": "-1", "E": 1})", std::nullopt},
      {"c not numeric", R"({"c": "abc", "E": 1})", std::nullopt},
      {"c absent", R"({"E": 1})", std::nullopt},
      {"c not a finite number", R"({"c": "nan", "E": 1})", std::nullopt},
  };
  for (const Case& one : tickers) {
    const std::optional<Json> got = ticker_json(one.payload);
    ASSERT_EQ(got.has_value(), one.expected.has_value()) << one.name;
    if (got) EXPECT_EQ(*got, Json::parse(*one.expected)) << one.name;
  }
  TickerSnapshot ticker;
  EXPECT_THROW(parse::parse_ticker(reader, R"({"c": "1", "E": "later"})", NOW, ticker), parse::ParseError);

  const std::vector<Case> trades = {
      {"m true", R"({"p": "2", "q": "1", "m": true, "E": 5999})",
       R"([{"date": 5, "price": 2.0, "amount": 1.0, "trade_type": "ask"}])"},
      {"m the text true", R"({"p": "2", "q": "1", "m": "true", "E": 5999})",
       R"([{"date": 5, "price": 2.0, "amount": 1.0, "trade_type": "ask"}])"},
      {"m false", R"({"p": "2", "q": "1", "m": false, "E": 1999})",
       R"([{"date": 1, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"m another text", R"({"p": "2", "q": "1", "m": "True", "E": 1999})",
       R"([{"date": 1, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"no m, no E: the clock's seconds", R"({"p": "2", "q": "1"})",
       R"([{"date": 1700000000, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"E not convertible: the clock", R"({"p": "2", "q": "1", "E": "soon"})",
       R"([{"date": 1700000000, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"E as a text", R"({"p": "2", "q": "1", "E": "5999"})",
       R"([{"date": 5, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"amount 0 is delivered", R"({"p": "2", "q": "0", "E": 1000})",
       R"([{"date": 1, "price": 2.0, "amount": 0.0, "trade_type": "bid"}])"},
      {"price 0", R"({"p": "0", "q": "1"})", std::nullopt},
      {"price absent", R"({"q": "1"})", std::nullopt},
      {"amount absent", R"({"p": "1"})", std::nullopt},
      {"amount not numeric", R"({"p": "1", "q": "x"})", std::nullopt},
      {"price not finite", R"({"p": "inf", "q": "1"})", std::nullopt},
  };
  for (const Case& one : trades) {
    const std::optional<Json> got = trade_json(one.payload);
    ASSERT_EQ(got.has_value(), one.expected.has_value()) << one.name;
    if (got) EXPECT_EQ(*got, Json::parse(*one.expected)) << one.name;
  }
  TradeList list;
  EXPECT_THROW(parse::parse_trades(reader, "[]", NOW, list), parse::ParseError);
}

// The futures streams' edge cases in one table: depth events ("b", "a", "T"),
// mini tickers ("c", "E") and trades ("p", "q", "m", "E"), each case with the
// record it gives, none, or a malformed-payload failure.
TEST(BinanceMarketParse, FuturesStreamEdgeCases) {
  enum class Kind { book, ticker, trade };
  struct Case {
    const char* name;
    Kind kind;
    const char* payload;
    std::optional<const char*> expected;  // the record's JSON; "none": no record; nullopt: malformed
  };
  const char* NONE = "none";
  const std::vector<Case> cases = {
      {"levels as decimal texts, in order", Kind::book,
       R"({"T": 1, "b": [["100.5", "2"], ["100.4", "1.5"]], "a": []})",
       R"({"ts": 1, "bids": [[100.5, 2.0], [100.4, 1.5]], "asks": [], "symbol": "BTCUSD_PERP"})"},
      {"seven levels give seven", Kind::book,
       R"({"T": 1, "b": [], "a": [["1","1"],["2","1"],["3","1"],["4","1"],["5","1"],["6","1"],["7","1"]]})",
       R"({"ts": 1, "bids": [], "asks": [[1.0,1.0],[2.0,1.0],[3.0,1.0],[4.0,1.0],[5.0,1.0],[6.0,1.0],[7.0,1.0]],
           "symbol": "BTCUSD_PERP"})"},
      {"no T: the clock in milliseconds", Kind::book, R"({"E": 9, "b": [], "a": []})",
       R"({"ts": 1700000000750, "bids": [], "asks": [], "symbol": "BTCUSD_PERP"})"},
      {"a price that no order has is no level", Kind::book,
       R"({"T": 2, "b": [["0", "1"], ["-3", "1"], ["NaN", "1"], ["1e999", "1"], ["9", "1"]], "a": [["8", "inf"]]})",
       R"({"ts": 2, "bids": [[9.0, 1.0]], "asks": [], "symbol": "BTCUSD_PERP"})"},
      {"no b", Kind::book, R"({"T": 1, "a": []})", std::nullopt},
      {"no a", Kind::book, R"({"T": 1, "b": []})", std::nullopt},
      {"a level of one item", Kind::book, R"({"b": [["1"]], "a": []})", std::nullopt},
      {"a level that is no number", Kind::book, R"({"b": [["x", "1"]], "a": []})", std::nullopt},
      {"a T that is no integer", Kind::book, R"({"T": {}, "b": [], "a": []})", std::nullopt},

      {"c and E", Kind::ticker, R"({"e": "24hrMiniTicker", "c": "25.1", "E": 999})", R"({"ts": 999, "last": 25.1})"},
      {"c of 0", Kind::ticker, R"({"c": "0", "E": 999})", NONE},
      {"c negative", Kind::ticker, R"({"c": "-2", "E": 999})", NONE},
      {"c no number", Kind::ticker, R"({"c": "abc", "E": 999})", NONE},
      {"c infinite", Kind::ticker, R"({"c": "Infinity", "E": 999})", NONE},
      {"c missing", Kind::ticker, R"({"E": 999})", NONE},
      {"no E: the clock", Kind::ticker, R"({"c": "2"})", R"({"ts": 1700000000750, "last": 2.0})"},
      {"an E that is no integer", Kind::ticker, R"({"c": "2", "E": [1]})", std::nullopt},

      {"m true: the taker sold", Kind::trade, R"({"p": "2", "q": "1", "m": true, "E": 999})",
       R"([{"date": 0, "price": 2.0, "amount": 1.0, "trade_type": "ask"}])"},
      {"m the text true", Kind::trade, R"({"p": "2", "q": "1", "m": "true", "E": 1000})",
       R"([{"date": 1, "price": 2.0, "amount": 1.0, "trade_type": "ask"}])"},
      {"m false", Kind::trade, R"({"p": "2", "q": "1", "m": false, "E": 1000})",
       R"([{"date": 1, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"no m, no E: bid at the clock's seconds", Kind::trade, R"({"p": "2", "q": "1"})",
       R"([{"date": 1700000000, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"an E that cannot be read: the clock", Kind::trade, R"({"p": "2", "q": "1", "E": {"x": 1}})",
       R"([{"date": 1700000000, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"},
      {"q of 0 is delivered", Kind::trade, R"({"p": "2", "q": "0", "E": 1000})",
       R"([{"date": 1, "price": 2.0, "amount": 0.0, "trade_type": "bid"}])"},
      {"p of 0", Kind::trade, R"({"p": "0", "q": "1"})", NONE},
      {"p negative", Kind::trade, R"({"p": "-1", "q": "1"})", NONE},
      {"p not a number", Kind::trade, R"({"p": "NaN", "q": "1"})", NONE},
      {"p missing", Kind::trade, R"({"q": "1"})", NONE},
      {"q not a number", Kind::trade, R"({"p": "1", "q": "many"})", NONE},
  };
  for (const Case& one : cases) {
    std::optional<Json> got;
    bool malformed = false;
    try {
      switch (one.kind) {
        case Kind::book:
          got = book_json(one.payload, parse::FUTURES_BOOK, "\"BTCUSD_PERP\"");
          break;
        case Kind::ticker:
          got = ticker_json(one.payload);
          break;
        case Kind::trade:
          got = trade_json(one.payload);
          break;
      }
    } catch (const parse::ParseError&) {
      malformed = true;
    }
    if (!one.expected) {
      EXPECT_TRUE(malformed) << one.name;
      continue;
    }
    ASSERT_FALSE(malformed) << one.name;
    if (std::string_view(*one.expected) == NONE) {
      EXPECT_FALSE(got.has_value()) << one.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << one.name;
    Json expected = Json::parse(*one.expected);
    if (one.kind == Kind::book) {
      // The exchange-stream book record has no time and no source of its own.
      EXPECT_TRUE((*got)["time"].is_null()) << one.name;
      EXPECT_TRUE((*got)["source"].is_null()) << one.name;
      for (const char* member : {"ts", "bids", "asks", "symbol"}) EXPECT_EQ((*got)[member], expected[member]) << one.name;
    } else {
      EXPECT_EQ(*got, expected) << one.name;
    }
  }
}
