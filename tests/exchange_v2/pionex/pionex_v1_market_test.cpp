// The Pionex clients' market data: spot and perpetual clients of any account
// on the process's one AllWs, which closes with its last client; each frame
// decoded into a record for every subscriber of its key; a trade batch with
// one malformed trade delivered to none; and a ticker asked of Pionex told
// once, with nothing subscribed.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "exchange_v2/pionex/v1/pionex_v1_base.h"
#include "exchange_v2/pionex/v1/pionex_v1_weboscket.h"
#include "support/data_file.h"
#include "support/market_test.h"

namespace {

namespace px = exchange_v2::pionex::v1::pionex_v1_base;
namespace mt = support::market_test;
using exchange_v2::pionex::v1::pionex_v1_weboscket::AllWs;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using mt::feed;
using mt::Recorder;
using mt::until;

class PionexMarketTest : public mt::MarketTest {
 protected:
  std::shared_ptr<px::PionexV1Base> client(const px::Product& product, const std::string& identifier,
                                           const std::string& symbol, const char* key = "key-1") {
    return joined(std::make_shared<px::PionexV1Base>(product, channel, Json(identifier), symbol, key));
  }
};

TEST_F(PionexMarketTest, SpotAndPerpetualClientsOfEveryAccountShareOneSocketThatEndsWithTheLast) {
  auto spot = client(px::PionexV1Spot, "btc_usdt:pionex", "BTC_USDT", "key-1");
  auto swap = client(px::PionexV1Swap, "btc_usdt_perp:pionex", "BTC_USDT_PERP", "key-2");
  Recorder<BookSnapshot> book;
  Recorder<TradeList> trades;
  Recorder<TickerSnapshot> ticker;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<AllWs>();
    co_await spot->market_subscribe_book(book.handler());
    co_await swap->market_subscribe_trade(trades.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    co_await swap->market_subscribe_ticker(ticker.handler());
    co_await swap->market_subscribe_ticker(ticker.handler());
    leave_socket<AllWs>();
    EXPECT_EQ(spot->market_socket, socket);
    EXPECT_EQ(swap->market_socket, socket);
    EXPECT_EQ(socket->sub_queue.size(), 2u);
    EXPECT_EQ(socket->sub_queue.at("DEPTH:BTC_USDT").sub, R"({"topic": "DEPTH", "symbol": "BTC_USDT", "limit": 5})");
    EXPECT_EQ(socket->sub_queue.at("TRADE:BTC_USDT_PERP").sub, R"({"topic": "TRADE", "symbol": "BTC_USDT_PERP"})");
    spot->close();
    EXPECT_TRUE(socket->run_state);
    swap->close();
    EXPECT_FALSE(socket->run_state);
    co_return;
  }());
  // One line per client that asked, whatever it asked again.
  EXPECT_EQ(log_count("process.log", "Pionex has no ticker stream"), 2);
  EXPECT_EQ(log_count("process.log", "PionexV1Swap of btc_usdt_perp:pionex: Pionex has no ticker stream"), 1);
}

TEST_F(PionexMarketTest, EachFrameReachesEverySubscriberAsARecord) {
  auto spot = client(px::PionexV1Spot, "btc_usdt:pionex", "BTC_USDT");
  auto swap = client(px::PionexV1Swap, "btc_usdt_perp:pionex", "BTC_USDT_PERP");
  Recorder<BookSnapshot> failing;
  Recorder<BookSnapshot> book;
  Recorder<TradeList> trades;
  failing.fail = true;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<AllWs>();
    co_await spot->market_subscribe_book(failing.handler());
    co_await spot->market_subscribe_book(book.handler());
    co_await swap->market_subscribe_trade(trades.handler());
    co_await feed(*socket, support::data_file("pionex/ws_depth.json"));
    co_await feed(*socket, support::data_file("pionex/ws_trade.json"));
    // Without a timestamp the book takes the clock; a batch with a trade of price 0 reaches nobody.
    co_await feed(*socket, R"({"topic":"DEPTH","symbol":"BTC_USDT","data":{"bids":[["1","2"]],"asks":[]}})");
    co_await feed(*socket, R"({"topic":"TRADE","symbol":"BTC_USDT_PERP","data":[{"price":"2","size":"1"},{"price":"0","size":"1"}]})");
    co_await feed(*socket, R"({"topic":"TRADE","symbol":"BTC_USDT_PERP","data":[]})");
    EXPECT_TRUE(co_await until([&] { return book.got.size() == 2; }));
    leave_socket<AllWs>();
  }());
  ASSERT_EQ(book.got.size(), 2u);
  EXPECT_EQ(failing.got, book.got);
  EXPECT_EQ(book.got[0].first, "btc_usdt:pionex");
  EXPECT_EQ(book.got[0].second["ts"], 1700000000120);
  EXPECT_EQ(book.got[0].second["bids"], Json::parse("[[37250.1, 0.52], [37250.0, 1.3], [37249.5, 2.0]]"));
  EXPECT_EQ(book.got[0].second["asks"], Json::parse("[[37250.2, 0.8], [37251.0, 2.0], [37252.5, 0.01]]"));
  EXPECT_EQ(book.got[0].second["symbol"], "BTC_USDT");
  EXPECT_EQ(book.got[1].second["ts"], 1700000000250);
  ASSERT_EQ(trades.got.size(), 1u);
  EXPECT_EQ(trades.got[0].first, "btc_usdt_perp:pionex");
  // Seconds truncated; "SELL" asks, "Sell" and "BUY" bid; no time: the clock's second.
  EXPECT_EQ(trades.got[0].second, Json::parse(R"([{"date": 1700000000, "price": 37250.1, "amount": 0.012, "trade_type": "ask"},
                                                 {"date": 1700000001, "price": 37250.2, "amount": 0.0, "trade_type": "bid"},
                                                 {"date": 1700000000, "price": 37250.2, "amount": 0.5, "trade_type": "bid"}])"));
  EXPECT_EQ(log_count("process.log", "DEPTH:BTC_USDT subscriber of btc_usdt:pionex failed"), 2);
  EXPECT_EQ(log_count("process.log", "TRADE:BTC_USDT_PERP trade of btc_usdt_perp:pionex dropped"), 1);
}

// A trade frame is read in one pass from the socket's parse of it: the last
// "data" that is not null holds its trades; one that is no list is logged.
TEST_F(PionexMarketTest, ATradeFramesTradesAreItsLastDataThatIsNotNull) {
  auto swap = client(px::PionexV1Swap, "btc_usdt_perp:pionex", "BTC_USDT_PERP");
  Recorder<TradeList> trades;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<AllWs>();
    co_await swap->market_subscribe_trade(trades.handler());
    co_await feed(*socket, R"({"topic":"TRADE","symbol":"BTC_USDT_PERP","data":null})");
    co_await feed(*socket, R"({"topic":"TRADE","symbol":"BTC_USDT_PERP","data":[{"price":"9","size":"9"}],)"
                           R"("data":[{"price":"2","size":"1","side":"SELL","timestamp":1700000003000}],"data":null})");
    co_await feed(*socket, R"({"topic":"TRADE","symbol":"BTC_USDT_PERP","data":{"price":"2","size":"1"}})");
    co_await feed(*socket, R"({"data":[{"price":"3","size":"2"}],"topic":"TRADE","symbol":"BTC_USDT_PERP"})");
    EXPECT_TRUE(co_await until([&] { return trades.got.size() == 2; }));
    leave_socket<AllWs>();
  }());
  ASSERT_EQ(trades.got.size(), 2u);
  EXPECT_EQ(trades.got[0].second,
            Json::parse(R"([{"date": 1700000003, "price": 2.0, "amount": 1.0, "trade_type": "ask"}])"));
  EXPECT_EQ(trades.got[1].second,
            Json::parse(R"([{"date": 1700000000, "price": 3.0, "amount": 2.0, "trade_type": "bid"}])"));
  EXPECT_EQ(log_count("process.log", "TRADE:BTC_USDT_PERP update of btc_usdt_perp:pionex failed"), 1);
}

}  // namespace
