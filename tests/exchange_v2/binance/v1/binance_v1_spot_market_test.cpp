/*
 * Drives the market subscriptions of a spot client without a network. A test puts an offline
 * socket in place, subscribes Recorder handlers, then feeds frames as if they had arrived. The
 * socket finds the stream's callback in sub_queue, the client decodes the payload and hands the
 * record to the subscribers it keeps under the same stream name in market_ws_handler. Where frames
 * are fed, the socket has to exist before the first subscription, because the client takes up the
 * one already registered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "market_test_support.h"
#include "support/data_file.h"

using namespace binance_market_test;
using exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;
using exchange_v2::binance::v1::binance_v1_spot_websocket::BinanceSpotWs;
using exchange::socket_dao::BookHandler;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

namespace {

// Stream names are the lower-cased symbol plus a suffix, so the client's BTCUSDT gives
// btcusdt@ticker.
const std::string BOOK = "btcusdt@depth5@100ms";
const std::string TICKER = "btcusdt@ticker";
const std::string TRADE = "btcusdt@trade";

class SpotMarketTest : public MarketTest {
 protected:
  // The identifier labels records and log lines but does not choose the market: the symbol stays
  // BTCUSDT, so a test that wants a second market must overwrite symbol before it subscribes.
  std::shared_ptr<BinanceSpot> client(const std::string& identifier = "btc_usdt") {
    return joined(std::make_shared<BinanceSpot>(channel, identifier, "BTCUSDT", std::nullopt));
  }
};

}  // namespace

TEST_F(SpotMarketTest, ASubscribeWithoutHandlerOnlyMarksTheStreamWanted) {
  auto spot = client();
  run([&]() -> asio::awaitable<void> {
    // An empty handler sets sub_market and stops there: no socket is taken up and no entry is made
    // in market_ws_handler.
    co_await spot->market_subscribe_book(BookHandler());
    // Nothing to withdraw before a socket exists, subscribed or not.
    Recorder<BookSnapshot> never;
    co_await spot->market_unsubscribe_book(never.handler());
  }());
  EXPECT_TRUE(spot->sub_market);
  EXPECT_FALSE(spot->market_socket);
  EXPECT_TRUE(spot->market_ws_handler.empty());
  EXPECT_FALSE(registered<BinanceSpotWs>());
}

TEST_F(SpotMarketTest, SubscribersShareOneStreamAndEachReceivesEveryUpdateOnce) {
  auto spot = client();
  Recorder<BookSnapshot> first;
  Recorder<BookSnapshot> second;
  Recorder<BookSnapshot> stranger;
  const std::string depth = support::data_file("binance/spot_depth5.json");
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<BinanceSpotWs>();
    co_await spot->market_subscribe_book(first.handler());
    co_await spot->market_subscribe_book(second.handler());
    // Subscribing the same recorder again must not add a second entry. The count below stays at 2;
    // otherwise first would get two records from the one frame that follows.
    co_await spot->market_subscribe_book(first.handler());
    EXPECT_EQ(spot->market_socket, socket);
    EXPECT_EQ(spot->market_ws_handler.at(BOOK).book_handler.size(), 2u);
    EXPECT_EQ(spot->market_ws_handler.at(BOOK).extra, Json::parse(R"({"trading_pair": "BTCUSDT"})"));
    // The socket holds the client's callback once, under the stream name.
    EXPECT_EQ(socket->sub_queue.at(BOOK).handler.size(), 1u);
    co_await feed(*socket, depth);
    EXPECT_TRUE(co_await until([&] { return first.got.size() == 1 && second.got.size() == 1; }));

    // One that is not subscribed changes nothing; the stream stays while a subscriber does.
    co_await spot->market_unsubscribe_book(stranger.handler());
    co_await spot->market_unsubscribe_book(first.handler());
    EXPECT_TRUE(socket->sub_queue.contains(BOOK));
    co_await feed(*socket, depth);
    EXPECT_TRUE(co_await until([&] { return second.got.size() == 2; }));
    // When the last subscriber leaves, the stream goes from both the client's registry and the
    // socket's queue, so the third frame finds no taker.
    co_await spot->market_unsubscribe_book(second.handler());
    EXPECT_FALSE(spot->market_ws_handler.contains(BOOK));
    EXPECT_FALSE(socket->sub_queue.contains(BOOK));
    co_await feed(*socket, depth);
    // A record that must not come cannot be waited for, so a short pause gives a wrong delivery
    // time to show before the counts are checked.
    co_await pause(5ms);
  }());
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_EQ(second.got.size(), 2u);
  EXPECT_EQ(first.got[0].first, "btc_usdt");
  const Json& book = first.got[0].second;
  EXPECT_EQ(book["ts"], 1700000000250);
  EXPECT_EQ(book["symbol"], "BTCUSDT");
  EXPECT_EQ(book["bids"].size(), 5u);
  EXPECT_EQ(book["bids"][0], Json::parse("[27.1, 0.5]"));
  EXPECT_EQ(log_count("process.log", "btcusdt@depth5@100ms unsubscribe of btc_usdt: handler not subscribed"), 1);
}

TEST_F(SpotMarketTest, AFailingSubscriberOrPayloadNeverStopsTheOthers) {
  auto spot = client();
  Recorder<TickerSnapshot> failing;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  // The failing recorder still notes what it was given, so its got grows to 2 below, which proves
  // that a failure does not unsubscribe it.
  failing.fail = true;
  const std::string ticker_frame = support::data_file("binance/spot_ticker.json");
  const std::string trade_frame = support::data_file("binance/spot_trade.json");
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<BinanceSpotWs>();
    co_await spot->market_subscribe_ticker(failing.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    co_await spot->market_subscribe_trade(trades.handler());
    EXPECT_TRUE(socket->sub_queue.contains(TICKER));
    EXPECT_TRUE(socket->sub_queue.contains(TRADE));
    co_await feed(*socket, ticker_frame);
    // No usable price: no record for anyone; then a malformed time: logged.
    co_await feed(*socket, R"({"stream": "btcusdt@ticker", "data": {"c": "0", "E": 1}})");
    co_await feed(*socket, R"({"stream": "btcusdt@ticker", "data": {"c": "5", "E": "later"}})");
    co_await feed(*socket, trade_frame);
    co_await feed(*socket, ticker_frame);
    EXPECT_TRUE(co_await until([&] { return ticker.got.size() == 2 && failing.got.size() == 2 && trades.got.size() == 1; }));
    co_await pause(5ms);
  }());
  EXPECT_EQ(ticker.got.size(), 2u);
  EXPECT_EQ(ticker.got[0].second, Json::parse(R"({"ts": 1700000001234, "last": 27.1})"));
  ASSERT_EQ(trades.got.size(), 1u);
  EXPECT_EQ(trades.got[0].second,
            Json::parse(R"([{"date": 1700000005, "price": 27.1, "amount": 0.5, "trade_type": "ask"}])"));
  // Two usable ticker frames reached the failing subscriber, so two failures are logged; the
  // zero-price frame made no record and hence no failure.
  EXPECT_EQ(log_count("process.log", "subscriber of btc_usdt failed"), 2);
  EXPECT_EQ(log_count("process.log", "btcusdt@ticker update of btc_usdt failed"), 1);
}

// The client decodes the payload from the socket's own parse of the frame:
// wherever "data" stands, and whatever other member holds a "data" of its
// own, the record is that of the stream's last "data".
TEST_F(SpotMarketTest, EachUpdateIsTheRecordOfTheFramesLastData) {
  auto spot = client();
  Recorder<BookSnapshot> books;
  Recorder<TradeList> trades;
  // Five frames that must all give bid 1 at 2 and ask 3 at 4: data last, data first, a nested data
  // under meta, a repeated data key, and loose whitespace. The 9 levels are decoys, so a 9 in a
  // record means the wrong data was read. Neighbouring literals without a comma form one frame.
  const std::vector<std::string> frames = {
      R"({"stream":"btcusdt@depth5@100ms","data":{"bids":[["1","2"]],"asks":[["3","4"]]}})",
      R"({"data":{"bids":[["1","2"]],"asks":[["3","4"]]},"stream":"btcusdt@depth5@100ms"})",
      R"({"stream":"btcusdt@depth5@100ms","meta":{"data":{"bids":[["9","9"]],"asks":[]}},)"
      R"("data":{"bids":[["1","2"]],"asks":[["3","4"]]}})",
      R"({"stream":"btcusdt@depth5@100ms","data":{"bids":[["9","9"]],"asks":[]},)"
      R"("data":{"bids":[["1","2"]],"asks":[["3","4"]]}})",
      " { \"stream\" : \"btcusdt@depth5@100ms\" ,\n \"data\" : { \"bids\" : [ [ \"1\" , \"2\" ] ] ,"
      " \"asks\" : [ [ \"3\" , \"4\" ] ] } } ",
  };
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<BinanceSpotWs>();
    co_await spot->market_subscribe_book(books.handler());
    co_await spot->market_subscribe_trade(trades.handler());
    for (const std::string& frame : frames) co_await feed(*socket, frame);
    co_await feed(*socket, R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1700000005000,"p":"2","q":"1","m":false}})");
    // A "data" that is no object reaches nobody.
    co_await feed(*socket, R"({"stream":"btcusdt@depth5@100ms","data":[1]})");
    EXPECT_TRUE(co_await until([&] { return books.got.size() == frames.size() && trades.got.size() == 1; }));
    co_await pause(5ms);
  }());
  ASSERT_EQ(books.got.size(), frames.size());
  for (const auto& [identifier, book] : books.got) {
    EXPECT_EQ(book["bids"], Json::parse("[[1.0, 2.0]]")) << book.dump();
    EXPECT_EQ(book["asks"], Json::parse("[[3.0, 4.0]]")) << book.dump();
  }
  ASSERT_EQ(trades.got.size(), 1u);
  // An m of false becomes a bid, and an E of 1700000005000 milliseconds becomes the date
  // 1700000005 in seconds.
  EXPECT_EQ(trades.got[0].second, Json::parse(R"([{"date": 1700000005, "price": 2.0, "amount": 1.0, "trade_type": "bid"}])"));
  EXPECT_EQ(log_count("process.log", "btcusdt@depth5@100ms update of btc_usdt failed"), 1);
}

TEST_F(SpotMarketTest, ClientsShareTheSocketUntilTheLastOneCloses) {
  auto one = client("btc_usdt");
  auto two = client("eth_usdt");
  two->symbol = "ETHUSDT";
  Recorder<BookSnapshot> a;
  Recorder<BookSnapshot> b;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<BinanceSpotWs>();
    co_await one->market_subscribe_book(a.handler());
    co_await two->market_subscribe_book(b.handler());
    // From here the two clients alone keep the socket registered, so the checks below measure
    // their leaving and not the test's own hold on it.
    leave_socket<BinanceSpotWs>();
    EXPECT_EQ(one->market_socket, two->market_socket);
    one->close();
    EXPECT_TRUE(registered<BinanceSpotWs>());
    // Empty sides still make a record, so this shows that two goes on receiving after one has
    // closed.
    co_await feed(*socket, R"({"stream": "ethusdt@depth5@100ms", "data": {"bids": [], "asks": []}})");
    EXPECT_TRUE(co_await until([&] { return b.got.size() == 1; }));
    two->close();
    EXPECT_FALSE(registered<BinanceSpotWs>());
    EXPECT_FALSE(socket->run_state);
  }());
  // Closing leaves the registry of subscribers as it was.
  EXPECT_TRUE(one->market_ws_handler.contains(BOOK));
  EXPECT_TRUE(one->market_socket);
}

TEST_F(SpotMarketTest, ClientsDroppedWithoutCloseLeaveTheSocketToo) {
  auto one = client("btc_usdt");
  auto two = client("eth_usdt");
  two->symbol = "ETHUSDT";
  Recorder<BookSnapshot> a;
  // Kept outside the coroutine so that run_state can still be read after both clients are gone.
  // Holding this pointer does not keep the socket registered.
  std::shared_ptr<BinanceSpotWs> socket;
  run([&]() -> asio::awaitable<void> {
    socket = offline_socket<BinanceSpotWs>();
    co_await one->market_subscribe_book(a.handler());
    co_await two->market_subscribe_book(a.handler());
    leave_socket<BinanceSpotWs>();
  }());
  // Destroying the client must do what close does. That needs this to be its last owner, so the
  // callback left in the socket must not own the client.
  one.reset();
  EXPECT_TRUE(registered<BinanceSpotWs>());
  EXPECT_TRUE(socket->run_state);
  two.reset();
  EXPECT_FALSE(registered<BinanceSpotWs>());
  EXPECT_FALSE(socket->run_state);
}
