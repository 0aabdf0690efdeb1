// The Huobi spot client's market data: its topics carry the pair lower-cased
// on the shared SpotWs, each tick decoded once into the engine's records for
// every subscriber, and the parsers' edge cases as a table.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/common/market_parse.h"
#include "exchange_v2/huobipro/v1/huobi_spot_websocket.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_market_parse.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"
#include "support/data_file.h"
#include "support/data_server.h"
#include "support/market_test.h"

namespace {

namespace mp = exchange_v2::common::market_parse;
namespace mt = support::market_test;
namespace parse = exchange_v2::huobipro::v1::huobipro_v1_market_parse;
using exchange_v2::huobipro::v1::huobi_spot_websocket::SpotWs;
using exchange_v2::huobipro::v1::huobipro_v1_spot::HuobiproSpot;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using mt::Recorder;

asio::awaitable<void> feed_gzip(exchange::base_websocket::BaseWs& socket, const std::string& text) {
  exchange::base_websocket::Frame frame{support::DataServer::gzip_bytes(text), true};
  co_await socket.on_message(std::move(frame));
}

class HuobiMarketTest : public mt::MarketTest {
 protected:
  std::shared_ptr<HuobiproSpot> client(const std::string& identifier) {
    return joined(std::make_shared<HuobiproSpot>(channel, Json(identifier), "BTCUSDT", std::nullopt));
  }
};

TEST_F(HuobiMarketTest, EachTickReachesEverySubscriberAsARecordUnderTheLowerCaseTopic) {
  auto spot = client("btcusdt:huobipro");
  auto other = client("btcusdt:other");
  Recorder<BookSnapshot> failing;
  Recorder<BookSnapshot> book;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  Recorder<BookSnapshot> other_book;
  failing.fail = true;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<SpotWs>();
    co_await spot->market_subscribe_book(failing.handler());
    co_await spot->market_subscribe_book(book.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    co_await spot->market_subscribe_trade(trades.handler());
    co_await other->market_subscribe_book(other_book.handler());
    EXPECT_EQ(spot->market_socket, socket);
    EXPECT_EQ(other->market_socket, socket);
    // One callback per client and topic; the topic is its own command.
    EXPECT_EQ(socket->sub_queue.at("market.btcusdt.mbp.refresh.5").handler.size(), 2u);
    EXPECT_EQ(socket->sub_queue.at("market.btcusdt.ticker").sub, "market.btcusdt.ticker");
    co_await feed_gzip(*socket, support::data_file("huobipro/ws_book.json"));
    co_await feed_gzip(*socket, support::data_file("huobipro/ws_ticker.json"));
    co_await feed_gzip(*socket, support::data_file("huobipro/ws_trade.json"));
    // A book level that is not two numbers breaks its tick (told); a ticker
    // at 0 and trades with one bad price deliver nothing.
    co_await feed_gzip(*socket, R"({"ch":"market.btcusdt.mbp.refresh.5","ts":1,"tick":{"bids":[["x",1]],"asks":[]}})");
    co_await feed_gzip(*socket, R"({"ch":"market.btcusdt.ticker","ts":1,"tick":{"lastPrice":0}})");
    co_await feed_gzip(*socket, R"({"ch":"market.btcusdt.trade.detail","ts":1,"tick":{"data":[)"
                                R"({"price":1,"amount":1,"ts":1000},{"price":0,"amount":1,"ts":1000}]}})");
    // The last subscriber of a topic gives it up on the socket.
    co_await spot->market_unsubscribe_ticker(ticker.handler());
    EXPECT_FALSE(socket->sub_queue.contains("market.btcusdt.ticker"));
    EXPECT_TRUE(socket->sub_queue.contains("market.btcusdt.mbp.refresh.5"));
    leave_socket<SpotWs>();
    spot->close();
    other->close();
    EXPECT_FALSE(socket->run_state);
  }());
  ASSERT_EQ(book.got.size(), 1u);
  EXPECT_EQ(failing.got, book.got);
  EXPECT_EQ(other_book.got.size(), 1u);
  EXPECT_EQ(book.got[0].first, "btcusdt:huobipro");
  EXPECT_EQ(book.got[0].second["ts"], 1573199608679);
  EXPECT_EQ(book.got[0].second["bids"][0], Json::parse("[618.37, 71.594]"));
  EXPECT_EQ(book.got[0].second["bids"].size(), 5u);
  EXPECT_EQ(book.got[0].second["asks"][4], Json::parse("[651.42, 34.465]"));
  EXPECT_EQ(book.got[0].second["symbol"], "BTCUSDT");
  ASSERT_EQ(ticker.got.size(), 1u);
  EXPECT_EQ(ticker.got[0].second, Json::parse(R"({"ts": 1630982370526, "last": 52735.63})"));
  ASSERT_EQ(trades.got.size(), 1u);
  EXPECT_EQ(trades.got[0].second,
            Json::parse(R"([{"date": 1630994963, "price": 52648.62, "amount": 0.006754, "trade_type": "bid"},
                            {"date": 1630994962, "price": 52648.61, "amount": 0.5, "trade_type": "ask"}])"));
  EXPECT_EQ(log_count("process.log", "market.btcusdt.mbp.refresh.5 subscriber of btcusdt:huobipro failed"), 1);
  EXPECT_EQ(log_count("process.log", "market.btcusdt.mbp.refresh.5 update of btcusdt:huobipro failed"), 1);
  EXPECT_EQ(log_count("process.log", "market.btcusdt.trade.detail trade of btcusdt:huobipro dropped"), 1);
}

TEST(HuobiMarketParse, TradesTickersAndBooksAsHuobiWritesThem) {
  parse::Reader reader;
  const double now = 1700000000.75;
  struct TradeCase {
    std::string tick;
    bool made;
    std::string records;  // the list when made
  };
  const std::vector<TradeCase> trades = {
      {R"({"data":[{"price":"2","amount":"0","direction":"SELL","ts":2500},{"price":1,"amount":3,"direction":"Sell","ts":999}]})",
       true,
       R"([{"date":2,"price":2.0,"amount":0.0,"trade_type":"ask"},{"date":0,"price":1.0,"amount":3.0,"trade_type":"bid"}])"},
      // No time: the clock's whole seconds; no direction: a buy.
      {R"({"data":[{"price":1,"amount":1}]})", true, R"([{"date":1700000000,"price":1.0,"amount":1.0,"trade_type":"bid"}])"},
      {R"({"data":[]})", false, ""},
      {R"({"data":[{"price":1,"amount":1},{"price":-1,"amount":1}]})", false, ""},
      {R"({"data":[{"price":1,"amount":"x"}]})", false, ""},
  };
  for (const TradeCase& c : trades) {
    TradeList out;
    std::string data;
    std::vector<std::string> dropped;
    EXPECT_EQ(parse::parse_trades(reader, c.tick, now, out, data, dropped), c.made) << c.tick;
    if (c.made) {
      EXPECT_EQ(out.to_json(), Json::parse(c.records)) << c.tick;
    } else {
      EXPECT_TRUE(out.empty()) << c.tick;
    }
  }
  for (const std::string tick : {R"({"id":1})", R"({"data":{}})", "[]"}) {
    TradeList out;
    std::string data;
    std::vector<std::string> dropped;
    EXPECT_THROW(parse::parse_trades(reader, tick, now, out, data, dropped), parse::ParseError) << tick;
  }
  // Tickers: the price as text is read; 0, negative, missing or no number gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> tickers = {
      {R"({"lastPrice":"25.5","ts":7})", R"({"ts":7,"last":25.5})"},
      {R"({"lastPrice":25.5,"ts":null})", R"({"ts":1700000000750,"last":25.5})"},
      {R"({"lastPrice":0,"ts":7})", std::nullopt},
      {R"({"lastPrice":-1})", std::nullopt},
      {R"({"lastPrice":"x"})", std::nullopt},
      {R"({"close":1})", std::nullopt},
  };
  for (const auto& [tick, record] : tickers) {
    TickerSnapshot out;
    EXPECT_EQ(mp::parse_ticker(reader, tick, parse::TICKER, now, out), record.has_value()) << tick;
    if (record) EXPECT_EQ(out.to_json(), Json::parse(*record)) << tick;
  }
  // Books: levels as text or numbers in their order; without a time the clock's.
  BookSnapshot book;
  mp::parse_book(reader, R"({"bids":[["100.5","2"],[100.4,1]],"asks":[],"ts":123})", parse::BOOK, now, R"("BTCUSDT")", book);
  const Json record = book.to_json();
  EXPECT_EQ(record["ts"], 123);
  EXPECT_EQ(record["bids"], Json::parse("[[100.5,2.0],[100.4,1.0]]"));
  EXPECT_EQ(record["asks"], Json::array());
  EXPECT_EQ(record["symbol"], "BTCUSDT");
  mp::parse_book(reader, R"({"bids":[],"asks":[[1,1]],"ts":null})", parse::BOOK, now, R"("BTCUSDT")", book);
  EXPECT_EQ(book.to_json()["ts"], 1700000000750);
  for (const std::string tick : {R"({"bids":[[1]],"asks":[]})", R"({"bids":[],"asks":[["a",1]]})", R"({"bids":[]})",
                                 R"({"bids":[],"asks":[],"ts":"x"})"}) {
    EXPECT_THROW(mp::parse_book(reader, tick, parse::BOOK, now, R"("BTCUSDT")", book), parse::ParseError) << tick;
  }
}

}  // namespace
