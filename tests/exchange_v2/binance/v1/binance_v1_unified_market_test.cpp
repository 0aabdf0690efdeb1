#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "market_test_support.h"
#include "support/data_file.h"

using namespace binance_market_test;
using exchange::socket_dao::BookHandler;
using exchange_v2::binance::v1::binance_v1_coin_websocket::BinanceCoinWs;
using exchange_v2::binance::v1::binance_v1_spot_websocket::BinanceSpotWs;
using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using exchange_v2::binance::v1::binance_v1_usdt_websocket::BinanceUsdWs;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

namespace {

class UnifiedMarketTest : public MarketTest {
 protected:
  std::shared_ptr<BinanceUnified> client(const std::string& sub_type, const std::string& identifier = "btc_usdt") {
    return joined(std::make_shared<BinanceUnified>(channel, identifier, "BTCUSDT", std::nullopt, sub_type));
  }
};

}  // namespace

TEST_F(UnifiedMarketTest, FuturesSubTypesUseTheirSocketWithEventKeys) {
  auto usdt = client("usdt");
  auto coin = client("coin", "btc_usd");
  Recorder<BookSnapshot> book;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  Recorder<BookSnapshot> coin_book;
  const std::string depth = support::data_file("binance/futures_depth5.json");
  const std::string mini = support::data_file("binance/futures_mini_ticker.json");
  const std::string trade = support::data_file("binance/futures_trade.json");
  run([&]() -> asio::awaitable<void> {
    auto usd_socket = offline_socket<BinanceUsdWs>();
    auto coin_socket = offline_socket<BinanceCoinWs>();
    co_await usdt->market_subscribe_book(book.handler());
    co_await usdt->market_subscribe_ticker(ticker.handler());
    co_await usdt->market_subscribe_trade(trades.handler());
    co_await coin->market_subscribe_book(coin_book.handler());
    EXPECT_EQ(usdt->market_socket, usd_socket);
    EXPECT_EQ(coin->market_socket, coin_socket);
    EXPECT_EQ(usd_socket->sub_queue.at("depth:btcusdt").sub, "btcusdt@depth5@100ms");
    EXPECT_EQ(usd_socket->sub_queue.at("ticker:btcusdt").sub, "btcusdt@miniTicker");
    EXPECT_EQ(usd_socket->sub_queue.at("trade:btcusdt").sub, "btcusdt@trade");
    EXPECT_TRUE(usdt->market_ws_handler.contains("depth:btcusdt"));
    co_await feed(*usd_socket, depth);
    co_await feed(*usd_socket, mini);
    co_await feed(*usd_socket, trade);
    EXPECT_TRUE(co_await until([&] { return book.got.size() == 1 && ticker.got.size() == 1 && trades.got.size() == 1; }));
    co_await pause(5ms);
  }());
  EXPECT_TRUE(coin_book.got.empty());
  EXPECT_EQ(book.got[0].first, "btc_usdt");
  EXPECT_EQ(book.got[0].second["ts"], 5123);
  EXPECT_TRUE(book.got[0].second["symbol"].is_null());
  EXPECT_EQ(book.got[0].second["asks"][0], Json::parse("[27.11, 0.4]"));
  EXPECT_EQ(ticker.got[0].second, Json::parse(R"({"ts": 1700000001234, "last": 27.1})"));
  EXPECT_EQ(trades.got[0].second,
            Json::parse(R"([{"date": 1700000005, "price": 27.1, "amount": 0.5, "trade_type": "bid"}])"));
}

TEST_F(UnifiedMarketTest, TheMarginSubTypeGetsTheSpotStreamsAndRecords) {
  auto margin = client("margin");
  Recorder<BookSnapshot> book;
  Recorder<TickerSnapshot> ticker;
  const std::string depth = support::data_file("binance/spot_depth5.json");
  const std::string spot_ticker = support::data_file("binance/spot_ticker.json");
  run([&]() -> asio::awaitable<void> {
    auto spot_socket = offline_socket<BinanceSpotWs>();
    co_await margin->market_subscribe_book(book.handler());
    co_await margin->market_subscribe_ticker(ticker.handler());
    EXPECT_EQ(margin->market_socket, spot_socket);
    EXPECT_TRUE(spot_socket->sub_queue.contains("btcusdt@depth5@100ms"));
    EXPECT_TRUE(spot_socket->sub_queue.contains("btcusdt@ticker"));
    co_await feed(*spot_socket, depth);
    co_await feed(*spot_socket, spot_ticker);
    EXPECT_TRUE(co_await until([&] { return book.got.size() == 1 && ticker.got.size() == 1; }));
  }());
  EXPECT_EQ(book.got[0].second["bids"].size(), 5u);
  EXPECT_EQ(book.got[0].second["symbol"], "BTCUSDT");
  EXPECT_EQ(ticker.got[0].second["last"], 27.1);
}

TEST_F(UnifiedMarketTest, SubTypesShareOneSocketPerClassAndUnknownOnesHaveNone) {
  auto first = client("usdt");
  auto second = client("usdt", "eth_usdt");
  auto odd = client("options");
  auto idle = client("usdt", "bnb_usdt");
  Recorder<BookSnapshot> a;
  Recorder<BookSnapshot> b;
  Recorder<BookSnapshot> c;
  bool refused = false;
  run([&]() -> asio::awaitable<void> {
    auto usd_socket = offline_socket<BinanceUsdWs>();
    co_await first->market_subscribe_book(a.handler());
    co_await second->market_subscribe_book(b.handler());
    leave_socket<BinanceUsdWs>();
    // Without a handler: wanted, nothing opened.
    co_await idle->market_subscribe_book(BookHandler());
    EXPECT_TRUE(idle->sub_market);
    EXPECT_FALSE(idle->market_socket);
    try {
      co_await odd->market_subscribe_book(c.handler());
    } catch (const std::exception&) {
      refused = true;
    }
    co_await odd->market_unsubscribe_book(c.handler());
    EXPECT_EQ(first->market_socket, second->market_socket);
    first->close();
    idle->close();
    EXPECT_TRUE(registered<BinanceUsdWs>());
    second->close();
    EXPECT_FALSE(registered<BinanceUsdWs>());
    EXPECT_FALSE(usd_socket->run_state);
  }());
  EXPECT_TRUE(refused);
  EXPECT_FALSE(odd->market_socket);
  // The refused subscription stays registered, as the caller left it.
  EXPECT_EQ(odd->market_ws_handler.at("depth:btcusdt").book_handler.size(), 1u);
}
