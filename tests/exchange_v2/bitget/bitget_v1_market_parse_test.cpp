// Bitget's v1 push payloads into the market-data records: the canonical
// pushes under tests/data/bitget/ and the rules of each kind, as one table.
#include "exchange_v2/bitget/v1/bitget_v1_market_parse.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"

namespace {

namespace parse = exchange_v2::bitget::v1::bitget_v1_market_parse;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

constexpr double NOW = 1700000009.75;  // the corrected clock, seconds

parse::Reader reader;

enum class Kind { book, ticker, trades };

// The record as JSON; nullopt for a malformed payload (book, trades) or no record (ticker).
std::optional<Json> record(Kind kind, const std::string& data, std::vector<std::string>* dropped = nullptr) {
  try {
    if (kind == Kind::book) {
      BookSnapshot out;
      parse::parse_book(reader, data, NOW, "\"BTCUSDT_UMCBL\"", out);
      Json made = out.to_json();
      made.erase("time");
      made.erase("source");
      return made;
    }
    if (kind == Kind::ticker) {
      TickerSnapshot out;
      if (!parse::parse_ticker(reader, data, NOW, out)) return std::nullopt;
      return out.to_json();
    }
    TradeList out;
    std::vector<std::string> lost;
    parse::parse_trades(reader, data, NOW, out, lost);
    if (dropped) *dropped = lost;
    return out.to_json();
  } catch (const parse::ParseError&) {
    return std::nullopt;
  }
}

std::string data_of(const std::string& file) {
  return lib::json_util::encode(lib::json_util::decode(support::data_file(file))["data"], "");
}

}  // namespace

TEST(BitgetV1MarketParse, PushesAndTheRulesOfEachKind) {
  struct Case {
    const char* name;
    Kind kind;
    std::string data;
    std::optional<const char*> expected;
    std::vector<std::string> dropped = {};
  };
  const std::vector<Case> cases = {
      {"the futures book: levels in order, its text ts", Kind::book, data_of("bitget/ws_future_books5.json"),
       R"({"bids": [[37250.0, 2.1], [37249.5, 0.9]], "asks": [[37250.5, 1.2], [37251.0, 0.4]], "ts": 1700000000123,)"
       R"( "symbol": "BTCUSDT_UMCBL"})"},
      {"the spot book", Kind::book, data_of("bitget/ws_spot_books5.json"),
       R"({"bids": [[2050.1, 1.5]], "asks": [[2050.12, 3.0]], "ts": 1700000001123, "symbol": "BTCUSDT_UMCBL"})"},
      {"a book without ts: the clock", Kind::book, R"([{"bids": [], "asks": []}])",
       R"({"bids": [], "asks": [], "ts": 1700000009750, "symbol": "BTCUSDT_UMCBL"})"},
      {"only the first book is read", Kind::book, R"([{"bids": [], "asks": [], "ts": 1}, {"bids": [["9", "9"]]}])",
       R"({"bids": [], "asks": [], "ts": 1, "symbol": "BTCUSDT_UMCBL"})"},
      {"an empty book list", Kind::book, "[]", std::nullopt},
      {"a book without asks", Kind::book, R"([{"bids": []}])", std::nullopt},
      {"a book that is no list", Kind::book, R"({"bids": [], "asks": []})", std::nullopt},
      {"the futures ticker", Kind::ticker, data_of("bitget/ws_future_ticker.json"),
       R"({"ts": 1700000000456, "last": 37250.1})"},
      {"the spot ticker", Kind::ticker, data_of("bitget/ws_spot_ticker.json"), R"({"ts": 1700000001456, "last": 2050.11})"},
      {"a ticker without ts: the clock", Kind::ticker, R"([{"last": "3"}])", R"({"ts": 1700000009750, "last": 3.0})"},
      {"a last of 0: no record", Kind::ticker, R"([{"last": "0", "ts": 1}])", std::nullopt},
      {"no last: no record", Kind::ticker, R"([{"ts": 1}])", std::nullopt},
      {"an empty ticker list: no record", Kind::ticker, "[]", std::nullopt},
      {"the futures trades: seconds, buy a bid, sell an ask", Kind::trades, data_of("bitget/ws_future_trade.json"),
       R"([{"date": 1700000000, "price": 37250.3, "amount": 0.012, "trade_type": "bid"},)"
       R"( {"date": 1700000000, "price": 37250.2, "amount": 0.5, "trade_type": "ask"}])"},
      {"the spot trade", Kind::trades, data_of("bitget/ws_spot_trade.json"),
       R"([{"date": 1700000001, "price": 2050.11, "amount": 0.3, "trade_type": "ask"}])"},
      {"SELL is an ask, anything else a bid, no time the clock", Kind::trades,
       R"([["1700000002000", "5", "1", "SELL"], [null, "6", "2", "other"]])",
       R"([{"date": 1700000002, "price": 5.0, "amount": 1.0, "trade_type": "ask"},)"
       R"( {"date": 1700000009, "price": 6.0, "amount": 2.0, "trade_type": "bid"}])"},
      {"a malformed trade drops itself, not its batch", Kind::trades,
       R"([["1", "0", "1", "buy"], ["1", "5", "1"], {"p": 1}, ["1700000003000", "7", "1", "buy"]])",
       R"([{"date": 1700000003, "price": 7.0, "amount": 1.0, "trade_type": "bid"}])",
       {R"(["1", "0", "1", "buy"])", R"(["1", "5", "1"])", R"({"p": 1})"}},
      {"trades that are no list", Kind::trades, R"({"x": 1})", std::nullopt},
  };
  for (const Case& k : cases) {
    std::vector<std::string> dropped;
    const std::optional<Json> got = record(k.kind, k.data, &dropped);
    if (!k.expected) {
      EXPECT_FALSE(got.has_value()) << k.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << k.name;
    EXPECT_EQ(got->dump(), Json::parse(*k.expected).dump()) << k.name;
    if (k.kind == Kind::trades) EXPECT_EQ(dropped, k.dropped) << k.name;
  }
}
