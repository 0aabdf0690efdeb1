// The market-data hooks of both futures clients on their product's shared
// socket: registration, records, fan-out and the socket's shared life.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "market_test_support.h"

using namespace binance_market_test;
using exchange::socket_dao::BookHandler;
using exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;
using exchange_v2::binance::v1::binance_v1_coin_websocket::BinanceCoinWs;
using exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;
using exchange_v2::binance::v1::binance_v1_usdt_websocket::BinanceUsdWs;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

namespace {

const std::string BOOK_KEY = "depth:btcusd_perp";
const std::string TICKER_KEY = "ticker:btcusd_perp";
const std::string TRADE_KEY = "trade:btcusd_perp";

const std::string DEPTH_EVENT =
    R"({"e": "depthUpdate", "E": 1700000005200, "T": 5123, "s": "BTCUSD_PERP",)"
    R"( "b": [["100.5", "2"], ["100.4", "1.5"]], "a": [["100.6", "3"]]})";

// A client class and the socket class of its product; Other is the other product's socket.
template <class C, class W, class O>
struct Product {
  using Client = C;
  using Ws = W;
  using Other = O;
};

template <class P>
class FutureMarketTest : public MarketTest {
 protected:
  using Client = typename P::Client;
  using Ws = typename P::Ws;
  std::shared_ptr<Client> client(const std::string& identifier = "btc_usd", const std::string& symbol = "BTCUSD_PERP") {
    return this->joined(std::make_shared<Client>(channel, identifier, symbol, "key-1"));
  }
};

using Products = ::testing::Types<Product<BinanceUsd, BinanceUsdWs, BinanceCoinWs>,
                                  Product<BinanceCoin, BinanceCoinWs, BinanceUsdWs>>;
TYPED_TEST_SUITE(FutureMarketTest, Products);

}  // namespace

TYPED_TEST(FutureMarketTest, ASubscribeWithoutHandlerOnlyMarksTheStreamsWanted) {
  using Ws = typename TypeParam::Ws;
  auto future = this->client();
  this->run([&]() -> asio::awaitable<void> {
    co_await future->market_subscribe_book(BookHandler());
    // Nothing to withdraw before a socket exists.
    Recorder<TickerSnapshot> never;
    co_await future->market_unsubscribe_ticker(never.handler());
  }());
  EXPECT_TRUE(future->sub_market);
  EXPECT_FALSE(future->market_socket);
  EXPECT_TRUE(future->market_ws_handler.empty());
  EXPECT_FALSE(this->template registered<Ws>());
  // Wanted: the next init_socket joins the product's socket.
  future->init_socket();
  EXPECT_TRUE(future->market_socket);
  EXPECT_TRUE(this->template registered<Ws>());
  future->close();
  EXPECT_FALSE(this->template registered<Ws>());
}

TYPED_TEST(FutureMarketTest, SubscribersShareOneStreamAndEachGetsTheBookOfEveryEvent) {
  using Ws = typename TypeParam::Ws;
  auto future = this->client();
  Recorder<BookSnapshot> first;
  Recorder<BookSnapshot> second;
  Recorder<BookSnapshot> stranger;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->template offline_socket<Ws>();
    co_await future->market_subscribe_book(first.handler());
    co_await future->market_subscribe_book(first.handler());
    co_await future->market_subscribe_book(second.handler());
    EXPECT_EQ(future->market_socket, socket);
    EXPECT_EQ(future->market_ws_handler.at(BOOK_KEY).book_handler.size(), 2u);
    EXPECT_EQ(future->market_ws_handler.at(BOOK_KEY).extra, Json::parse(R"({"trading_pair": "BTCUSD_PERP"})"));
    // On the socket: the stream by the lower-case symbol, the client's callback once.
    EXPECT_EQ(socket->sub_queue.at(BOOK_KEY).sub, "btcusd_perp@depth5@100ms");
    EXPECT_EQ(socket->sub_queue.at(BOOK_KEY).handler.size(), 1u);
    co_await feed(*socket, DEPTH_EVENT);
    EXPECT_TRUE(co_await until([&] { return first.got.size() == 1 && second.got.size() == 1; }));

    // One that is not subscribed changes nothing; the stream stays while a subscriber does.
    co_await future->market_unsubscribe_book(stranger.handler());
    co_await future->market_unsubscribe_book(first.handler());
    EXPECT_TRUE(socket->sub_queue.contains(BOOK_KEY));
    co_await feed(*socket, DEPTH_EVENT);
    EXPECT_TRUE(co_await until([&] { return second.got.size() == 2; }));
    co_await future->market_unsubscribe_book(second.handler());
    EXPECT_FALSE(future->market_ws_handler.contains(BOOK_KEY));
    EXPECT_FALSE(socket->sub_queue.contains(BOOK_KEY));
    co_await feed(*socket, DEPTH_EVENT);
    co_await pause(5ms);
  }());
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_EQ(second.got.size(), 2u);
  EXPECT_EQ(first.got[0].first, "btc_usd");
  const Json& book = first.got[0].second;
  EXPECT_EQ(book["ts"], 5123);
  EXPECT_EQ(book["bids"], Json::parse("[[100.5, 2.0], [100.4, 1.5]]"));
  EXPECT_EQ(book["asks"], Json::parse("[[100.6, 3.0]]"));
  EXPECT_EQ(book["symbol"], "BTCUSD_PERP");
  EXPECT_EQ(this->log_count("process.log", BOOK_KEY + " unsubscribe of btc_usd: handler not subscribed"), 1);
}

TYPED_TEST(FutureMarketTest, AFailingSubscriberOrEventNeverStopsTheOthers) {
  using Ws = typename TypeParam::Ws;
  auto future = this->client();
  Recorder<TickerSnapshot> failing;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  failing.fail = true;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->template offline_socket<Ws>();
    co_await future->market_subscribe_ticker(failing.handler());
    co_await future->market_subscribe_ticker(ticker.handler());
    co_await future->market_subscribe_trade(trades.handler());
    EXPECT_EQ(socket->sub_queue.at(TICKER_KEY).sub, "btcusd_perp@miniTicker");
    EXPECT_EQ(socket->sub_queue.at(TRADE_KEY).sub, "btcusd_perp@trade");
    co_await feed(*socket, R"({"e": "24hrMiniTicker", "s": "BTCUSD_PERP", "c": "25.1", "E": 999})");
    // No usable price: nobody; a malformed time: logged, nobody.
    co_await feed(*socket, R"({"e": "24hrMiniTicker", "s": "BTCUSD_PERP", "c": "0", "E": 1})");
    co_await feed(*socket, R"({"e": "24hrMiniTicker", "s": "BTCUSD_PERP", "c": "5", "E": "later"})");
    co_await feed(*socket, R"({"e": "trade", "s": "BTCUSD_PERP", "p": "0", "q": "1", "E": 1})");
    co_await feed(*socket, R"({"e": "trade", "s": "BTCUSD_PERP", "p": "27.1", "q": "0", "m": true, "E": 1000})");
    co_await feed(*socket, R"({"e": "24hrMiniTicker", "s": "BTCUSD_PERP", "c": "25.2", "E": 1000})");
    EXPECT_TRUE(co_await until([&] { return ticker.got.size() == 2 && failing.got.size() == 2 && trades.got.size() == 1; }));
    co_await pause(5ms);
  }());
  ASSERT_EQ(ticker.got.size(), 2u);
  EXPECT_EQ(ticker.got[0].second, Json::parse(R"({"ts": 999, "last": 25.1})"));
  EXPECT_EQ(ticker.got[1].second, Json::parse(R"({"ts": 1000, "last": 25.2})"));
  ASSERT_EQ(trades.got.size(), 1u);
  EXPECT_EQ(trades.got[0].second, Json::parse(R"([{"date": 1, "price": 27.1, "amount": 0.0, "trade_type": "ask"}])"));
  EXPECT_EQ(this->log_count("process.log", "subscriber of btc_usd failed"), 2);
  EXPECT_EQ(this->log_count("process.log", TICKER_KEY + " update of btc_usd failed"), 1);
}

// A subscriber of the client's books that notes the time of each book: one
// that is called directly, one that is and throws, and one that suspends
// before it reads the book.
struct Probe {
  std::string name;
  std::vector<std::string>* log;
  std::string ts(const BookSnapshot& book) const { return name + " " + book.to_json()["ts"].dump(); }
  void direct(const std::string&, const BookSnapshot& book) { log->push_back(ts(book)); }
  void failing(const std::string&, const BookSnapshot& book) {
    log->push_back(ts(book));
    throw std::runtime_error("subscriber failed");
  }
  asio::awaitable<void> suspending(const std::string&, const BookSnapshot& book) {
    log->push_back(name + " start");
    co_await pause(2ms);
    log->push_back(ts(book));
  }
};

TYPED_TEST(FutureMarketTest, DirectSubscribersAreIsolatedAndASuspendingOneKeepsTheArrivalOrder) {
  using Ws = typename TypeParam::Ws;
  // d: called directly, f: directly and throws, s: suspends.
  const std::vector<std::string> lineups = {"dfd", "dsd", "sfd", "fds"};
  int failures = 0;
  for (const std::string& lineup : lineups) {
    SCOPED_TRACE(lineup);
    auto future = this->client();
    std::vector<std::string> log;
    std::vector<std::shared_ptr<Probe>> probes;
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < lineup.size(); ++at) {
      probes.push_back(std::make_shared<Probe>(Probe{std::to_string(at), &log}));
    }
    // Two events, the second given while the first may still be served.
    for (const std::string time : {"5123", "5124"}) {
      for (std::size_t at = 0; at < lineup.size(); ++at) {
        if (lineup[at] == 's') expected.push_back(std::to_string(at) + " start");
        expected.push_back(std::to_string(at) + " " + time);
      }
    }
    const std::vector<std::string> events = {DEPTH_EVENT,
                                             std::string(DEPTH_EVENT).replace(DEPTH_EVENT.find("5123"), 4, "5124")};
    int fed = 0;
    this->run([&]() -> asio::awaitable<void> {
      auto socket = this->template offline_socket<Ws>();
      for (std::size_t at = 0; at < lineup.size(); ++at) {
        BookHandler handler;
        if (lineup[at] == 'f') {
          handler = BookHandler::of<&Probe::failing>(probes[at]);
        } else if (lineup[at] == 's') {
          handler = BookHandler::of<&Probe::suspending>(probes[at]);
        } else {
          handler = BookHandler::of<&Probe::direct>(probes[at]);
        }
        co_await future->market_subscribe_book(std::move(handler));
      }
      const auto executor = co_await asio::this_coro::executor;
      for (const std::string& text : events) {
        asio::co_spawn(
            executor,
            [](std::shared_ptr<Ws> socket, std::string text, int& fed) -> asio::awaitable<void> {
              co_await feed(*socket, std::move(text));
              ++fed;
            }(socket, text, fed),
            asio::detached);
      }
      EXPECT_TRUE(co_await until([&] { return fed == 2; }));
    }());
    EXPECT_EQ(log, expected);
    // The log file keeps the lines of the earlier line-ups.
    failures += 2 * static_cast<int>(std::count(lineup.begin(), lineup.end(), 'f'));
    EXPECT_EQ(this->log_count("process.log", BOOK_KEY + " subscriber of btc_usd failed"), failures);
    future->close();
    this->template leave_socket<Ws>();
  }
}

TYPED_TEST(FutureMarketTest, UpdatesWaitForNoClockRefresh) {
  using Ws = typename TypeParam::Ws;
  // The host takes a minute over the clock; the stream goes on meanwhile,
  // and the refresh is asked once.
  this->channel->fallback = [](const support::FakeChannel::Call& call) {
    support::FakeChannel::Step step;
    if (call.data.value("url", "") == "/v2/syncTime") {
      step.reply = Json{{"time", 1700000004250.0}};
      step.delay = std::chrono::minutes(1);
    } else {
      step.raise = true;
      step.code = 3001;
    }
    return step;
  };
  auto future = this->client();
  Recorder<BookSnapshot> books;
  const std::vector<std::string> events = {DEPTH_EVENT,
                                           std::string(DEPTH_EVENT).replace(DEPTH_EVENT.find("5123"), 4, "5124")};
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->template offline_socket<Ws>();
    co_await future->market_subscribe_book(books.handler());
    const auto executor = co_await asio::this_coro::executor;
    for (const std::string& text : events) asio::co_spawn(executor, feed(*socket, text), asio::detached);
    EXPECT_TRUE(co_await until([&] { return books.got.size() == 2; }, 5s));
  }());
  ASSERT_EQ(books.got.size(), 2u);
  EXPECT_EQ(books.got[0].second["ts"], 5123);
  EXPECT_EQ(books.got[1].second["ts"], 5124);
  const auto asked = std::count_if(this->channel->calls.begin(), this->channel->calls.end(),
                                   [](const auto& call) { return call.data.value("url", "") == "/v2/syncTime"; });
  EXPECT_EQ(asked, 1);
  future->close();
  this->template leave_socket<Ws>();
}

TYPED_TEST(FutureMarketTest, ClientsOfAProductShareItsSocketUntilTheLastOneCloses) {
  using Ws = typename TypeParam::Ws;
  using Other = typename TypeParam::Other;
  auto one = this->client("btc_usd");
  auto two = this->client("eth_usd", "ETHUSD_PERP");
  Recorder<BookSnapshot> a;
  Recorder<BookSnapshot> b;
  this->run([&]() -> asio::awaitable<void> {
    // Built first by the fixture so that it never reaches the network.
    auto socket = this->template offline_socket<Ws>();
    co_await one->market_subscribe_book(a.handler());
    co_await two->market_subscribe_book(b.handler());
    this->template leave_socket<Ws>();
    EXPECT_EQ(one->market_socket, socket);
    EXPECT_EQ(two->market_socket, socket);
    EXPECT_FALSE(this->template registered<Other>());
    one->close();
    EXPECT_TRUE(this->template registered<Ws>());
    EXPECT_TRUE(socket->run_state);
    co_await feed(*socket, R"({"e": "depthUpdate", "s": "ETHUSD_PERP", "T": 1, "b": [], "a": []})");
    EXPECT_TRUE(co_await until([&] { return b.got.size() == 1; }));
    two->close();
    EXPECT_FALSE(this->template registered<Ws>());
    EXPECT_FALSE(socket->run_state);
  }());
  EXPECT_TRUE(a.got.empty());
  EXPECT_EQ(b.got[0].second["symbol"], "ETHUSD_PERP");
}
