// The OKX clients' market data: the subscriber registry per channel key, the
// one shared PublicWs that every OKX client joins and leaves, and each push
// decoded once and handed to every subscriber of its key, whatever the others do.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "exchange_v2/okex/v1/public_websocket.h"
#include "support/data_file.h"
#include "support/market_test.h"

namespace {

namespace mt = support::market_test;
using exchange::socket_dao::BookHandler;
using exchange::socket_dao::Subscriber;
using exchange_v2::common::product::Product;
using exchange_v2::okex::v1::okex_v1_base::OKEX_SPOT;
using exchange_v2::okex::v1::okex_v1_base::OKEX_SWAP;
using exchange_v2::okex::v1::okex_v1_base::OkexBase;
using exchange_v2::okex::v1::public_websocket::PublicWs;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using mt::feed;
using mt::Recorder;
using mt::until;
using namespace std::chrono_literals;

const std::string BOOK = "books5@BTC-USDT";
const std::string TICKER = "tickers@BTC-USDT";
const std::string TRADE = "trades@BTC-USDT";

class OkexMarketTest : public mt::MarketTest {
 protected:
  std::shared_ptr<OkexBase> client(const std::string& identifier = "btc_usdt", const std::string& symbol = "BTC-USDT",
                                   const Product& product = OKEX_SPOT) {
    return joined(std::make_shared<OkexBase>(product, channel, identifier, symbol, std::nullopt));
  }
};

}  // namespace

TEST_F(OkexMarketTest, ASubscribeWithoutHandlerOnlyMarksTheDataWanted) {
  auto spot = client();
  run([&]() -> asio::awaitable<void> {
    co_await spot->market_subscribe_book(BookHandler());
    // Nothing to withdraw before a socket exists.
    Recorder<BookSnapshot> never;
    co_await spot->market_unsubscribe_book(never.handler());
  }());
  EXPECT_TRUE(spot->sub_market);
  EXPECT_FALSE(spot->market_socket);
  EXPECT_TRUE(spot->market_ws_handler.empty());
  EXPECT_FALSE(registered<PublicWs>());
}

TEST_F(OkexMarketTest, SubscribersOfAKeyShareOneRecordAndTheKeyGoesWithTheLast) {
  auto spot = client();
  Recorder<BookSnapshot> first;
  Recorder<BookSnapshot> stranger;
  std::vector<const BookSnapshot*> seen;
  const Subscriber<BookSnapshot> second(&seen, [&seen](const std::string&, const BookSnapshot& book) -> asio::awaitable<void> {
    seen.push_back(&book);
    co_return;
  });
  const Subscriber<BookSnapshot> third(&BOOK, [&seen](const std::string&, const BookSnapshot& book) -> asio::awaitable<void> {
    seen.push_back(&book);
    co_return;
  });
  const std::string books5 = support::data_file("okex/books5.json");
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<PublicWs>();
    co_await spot->market_subscribe_book(first.handler());
    co_await spot->market_subscribe_book(second);
    co_await spot->market_subscribe_book(third);
    co_await spot->market_subscribe_book(first.handler());
    EXPECT_EQ(spot->market_socket, socket);
    EXPECT_EQ(spot->market_ws_handler.at(BOOK).book_handler.size(), 3u);
    EXPECT_EQ(spot->market_ws_handler.at(BOOK).extra, Json::parse(R"({"trading_pair": "BTC-USDT"})"));
    // The socket holds the client's callback once, with OKX's argument.
    EXPECT_EQ(socket->sub_queue.at(BOOK).handler.size(), 1u);
    EXPECT_EQ(socket->sub_queue.at(BOOK).sub, R"({"channel": "books5", "instId": "BTC-USDT"})");
    co_await feed(*socket, books5);
    EXPECT_TRUE(co_await until([&] { return first.got.size() == 1 && seen.size() == 2; }));

    // One that is not subscribed changes nothing and is told; the key stays while a subscriber does.
    co_await spot->market_unsubscribe_book(stranger.handler());
    co_await spot->market_unsubscribe_book(first.handler());
    co_await spot->market_unsubscribe_book(second);
    EXPECT_TRUE(socket->sub_queue.contains(BOOK));
    co_await spot->market_unsubscribe_book(third);
    EXPECT_FALSE(spot->market_ws_handler.contains(BOOK));
    EXPECT_FALSE(socket->sub_queue.contains(BOOK));
    co_await feed(*socket, books5);
    co_await mt::pause(5ms);
  }());
  // Decoded once: both callables were handed the same record.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_EQ(first.got[0].first, "btc_usdt");
  const Json& book = first.got[0].second;
  EXPECT_EQ(book["ts"], 1700000000123);
  EXPECT_EQ(book["symbol"], "BTC-USDT");
  EXPECT_EQ(book["asks"][0], Json::parse("[43250.1, 0.52]"));
  EXPECT_EQ(log_count("process.log", BOOK + " unsubscribe of btc_usdt: handler not subscribed"), 1);
}

TEST_F(OkexMarketTest, AFailingSubscriberOrAMalformedTradeNeverStopsTheOthers) {
  auto spot = client();
  Recorder<TickerSnapshot> failing;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  failing.fail = true;
  const std::string tickers = support::data_file("okex/tickers.json");
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<PublicWs>();
    co_await spot->market_subscribe_ticker(failing.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    co_await spot->market_subscribe_trade(trades.handler());
    EXPECT_TRUE(socket->sub_queue.contains(TICKER));
    EXPECT_TRUE(socket->sub_queue.contains(TRADE));
    co_await feed(*socket, tickers);
    // No usable price: nobody; a malformed time: told; an empty batch: nobody.
    co_await feed(*socket, R"({"arg": {"channel": "tickers", "instId": "BTC-USDT"}, "data": [{"last": "0", "ts": "1"}]})");
    co_await feed(*socket, R"({"arg": {"channel": "tickers", "instId": "BTC-USDT"}, "data": [{"last": "5", "ts": "x"}]})");
    co_await feed(*socket, R"({"arg": {"channel": "trades", "instId": "BTC-USDT"}, "data": []})");
    co_await feed(*socket, R"({"arg": {"channel": "trades", "instId": "BTC-USDT"}, "data": [)"
                           R"({"px": "10", "sz": "1", "side": "buy", "ts": "1700000000999"},)"
                           R"({"px": "0", "sz": "1", "side": "sell", "ts": "1700000001000"}]})");
    co_await feed(*socket, tickers);
    EXPECT_TRUE(co_await until([&] { return ticker.got.size() == 2 && failing.got.size() == 2 && trades.got.size() == 1; }));
    co_await mt::pause(5ms);
  }());
  EXPECT_EQ(ticker.got.size(), 2u);
  EXPECT_EQ(ticker.got[0].second, Json::parse(R"({"ts": 1700000000456, "last": 43250.0})"));
  ASSERT_EQ(trades.got.size(), 1u);
  EXPECT_EQ(trades.got[0].second,
            Json::parse(R"([{"date": 1700000000, "price": 10.0, "amount": 1.0, "trade_type": "bid"}])"));
  EXPECT_EQ(log_count("process.log", "subscriber of btc_usdt failed"), 2);
  EXPECT_EQ(log_count("process.log", TICKER + " update of btc_usdt failed"), 1);
  EXPECT_EQ(log_count("process.log", TRADE + R"( trade of btc_usdt dropped: {"px": "0")"), 1);
}

TEST_F(OkexMarketTest, EveryOkxClientSharesTheOneSocketUntilTheLastCloses) {
  auto spot = client("btc_usdt", "BTC-USDT", OKEX_SPOT);
  auto swap = client("btc_usdt_swap", "BTC-USDT-SWAP", OKEX_SWAP);
  Recorder<BookSnapshot> a;
  Recorder<BookSnapshot> b;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<PublicWs>();
    co_await spot->market_subscribe_book(a.handler());
    co_await swap->market_subscribe_book(b.handler());
    leave_socket<PublicWs>();
    EXPECT_EQ(spot->market_socket, swap->market_socket);
    spot->close();
    EXPECT_TRUE(registered<PublicWs>());
    co_await feed(*socket, R"({"arg": {"channel": "books5", "instId": "BTC-USDT-SWAP"}, "data": [{"bids": [], "asks": []}]})");
    EXPECT_TRUE(co_await until([&] { return b.got.size() == 1; }));
    swap->close();
    EXPECT_FALSE(registered<PublicWs>());
    EXPECT_FALSE(socket->run_state);
    // A client that subscribes after its close joins again: a new socket.
    co_await spot->market_subscribe_trade(Recorder<TradeList>().handler());
    EXPECT_TRUE(registered<PublicWs>());
    EXPECT_NE(spot->market_socket, socket);
    spot->close();
  }());
  // Closing leaves the registry of subscribers as it was.
  EXPECT_TRUE(swap->market_ws_handler.contains("books5@BTC-USDT-SWAP"));
  EXPECT_TRUE(swap->market_socket);
  // A client that never subscribed still leaves the shared socket on close.
  auto idle = client();
  idle->close();
  EXPECT_FALSE(registered<PublicWs>());
}
