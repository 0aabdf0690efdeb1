// The Gate clients' market data: subscribes and unsubscribes through the
// client reach Gate as their exact frames, spot and perpetual clients of each
// settlement currency on sockets of their own, delivery futures on none, and
// each push decoded once and handed to every subscriber of its key as a
// record, whatever one subscriber or one malformed level does.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "exchange_v2/gate/v1/gate_v1_spot_websocket.h"
#include "exchange_v2/gate/v1/gate_v1_swap_websocket.h"
#include "lib/certifi_fix.h"
#include "support/data_file.h"
#include "support/market_test.h"
#include "support/tls_ws_server.h"

namespace {

namespace gate = exchange_v2::gate::v1::gate_v1_base;
namespace mt = support::market_test;
namespace swap_ws = exchange_v2::gate::v1::gate_v1_swap_websocket;
using exchange::socket_dao::BookHandler;
using exchange_v2::gate::v1::gate_v1_spot_websocket::GateSpotWs;
using lib::Json;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using mt::feed;
using mt::Recorder;
using mt::until;
using support::TlsWsServer;
using swap_ws::GateSwapWs;
using namespace std::chrono_literals;

class GateMarketTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  std::shared_ptr<gate::GateBase> client(const gate::Product& product, const std::string& identifier,
                                         const std::string& settle = "usdt") {
    return joined(std::make_shared<gate::GateBase>(product, channel, Json(identifier), "BTC_USDT", std::nullopt,
                                                   Json("classic"), settle));
  }
  // The futures socket of `settle`, made first by this fixture at `url`.
  std::shared_ptr<GateSwapWs> futures_socket(const std::string& settle, const std::string& url) {
    std::shared_ptr<GateSwapWs> socket = swap_ws::join(sockets(), settle, this);
    socket->url = url;
    socket->can_use_proxy = false;
    return socket;
  }
};

}  // namespace

TEST_F(GateMarketTest, SubscribesAndUnsubscribesThroughTheClientGoOutAsGatesFrames) {
  TlsWsServer gate_server{TlsWsServer::Options{}};
  lib::certifi_fix::set_path_for_tests(gate_server.ca_file().string());
  auto spot = client(gate::GateV1Spot, "btc_usdt:gate");
  auto swap = client(gate::GateV1Swap, "btc_usdt:gate_swap");
  Recorder<BookSnapshot> book;
  Recorder<TickerSnapshot> ticker;
  Recorder<TradeList> trades;
  const auto has = [&gate_server](const std::string& text) {
    for (const support::WsFrame& frame : gate_server.received()) {
      if (frame.data == text) return true;
    }
    return false;
  };
  run([&]() -> asio::awaitable<void> {
    auto spot_socket = offline_socket<GateSpotWs>();
    spot_socket->url = gate_server.url("127.0.0.1", "/ws/v4/");
    auto swap_socket = futures_socket("usdt", gate_server.url("127.0.0.1", "/v4/ws/usdt"));
    co_await spot->market_subscribe_book(book.handler());
    co_await spot->market_subscribe_ticker(ticker.handler());
    co_await swap->market_subscribe_trade(trades.handler());
    EXPECT_EQ(spot->market_socket, spot_socket);
    EXPECT_EQ(swap->market_socket, swap_socket);
    EXPECT_TRUE(co_await until([&] { return spot_socket->ws_state == GateSpotWs::READY && swap_socket->ws_state == GateSwapWs::READY; }));
    // A second after each connection opened, its subscriptions in key order under fresh ids.
    co_await advance_to(1200ms);
    EXPECT_TRUE(co_await until([&] { return gate_server.received().size() == 3; }));
    EXPECT_TRUE(has(R"({"time": 1700000001, "id": 4, "channel": "spot.order_book", "event": "subscribe", "payload": ["BTC_USDT", "5", "100ms"]})"));
    EXPECT_TRUE(has(R"({"time": 1700000001, "id": 5, "channel": "spot.tickers", "event": "subscribe", "payload": ["BTC_USDT"]})"));
    EXPECT_TRUE(has(R"({"time": 1700000001, "id": 3, "channel": "futures.trades", "event": "subscribe", "payload": ["BTC_USDT"]})"));
    // A handler the client never had changes nothing; the stream goes with its last subscriber.
    co_await spot->market_unsubscribe_book(Recorder<BookSnapshot>().handler());
    const std::shared_ptr<bool> left = beside(spot->market_unsubscribe_book(book.handler()));
    co_await advance_to(1400ms);
    EXPECT_TRUE(co_await until([&] { return *left && gate_server.received().size() == 4; }));
    EXPECT_TRUE(has(R"({"time": 1700000001, "id": 6, "channel": "spot.order_book", "event": "unsubscribe", "payload": ["BTC_USDT", "5", "100ms"]})"));
    // The exchange's trades stream ends apart from the host's: the last key
    // of the futures socket, so its connection goes without a frame.
    co_await swap->market_unsubscribe_trade(trades.handler());
    EXPECT_EQ(swap_socket->ws_state, GateSwapWs::GOING_TO_DISCONNECT);
    EXPECT_FALSE(swap->market_ws_handler.contains("btc_usdt@trade"));
    leave_socket<GateSpotWs>();
    swap_ws::leave(sockets(), "usdt", this);
  }());
  EXPECT_EQ(gate_server.received().size(), 4u);
  EXPECT_EQ(log_count("process.log", "btc_usdt@depth5@100ms unsubscribe of btc_usdt:gate: handler not subscribed"), 1);
}

TEST_F(GateMarketTest, EachPushReachesEverySubscriberOnceAsARecord) {
  auto spot = client(gate::GateV1Spot, "btc_usdt:gate");
  auto swap = client(gate::GateV1Swap, "btc_usdt:gate_swap");
  Recorder<BookSnapshot> failing;
  Recorder<BookSnapshot> book;
  Recorder<BookSnapshot> contract_book;
  Recorder<TickerSnapshot> contract_ticker;
  Recorder<TradeList> contract_trades;
  Recorder<TradeList> spot_trades;
  failing.fail = true;
  run([&]() -> asio::awaitable<void> {
    auto spot_socket = offline_socket<GateSpotWs>();
    auto swap_socket = futures_socket("usdt", "ws://127.0.0.1:9/v4/ws/usdt");
    co_await spot->market_subscribe_book(failing.handler());
    co_await spot->market_subscribe_book(book.handler());
    co_await spot->market_subscribe_trade(spot_trades.handler());
    co_await swap->market_subscribe_book(contract_book.handler());
    co_await swap->market_subscribe_ticker(contract_ticker.handler());
    co_await swap->market_subscribe_trade(contract_trades.handler());
    // The socket holds each client's callback once per key, with the stream's command.
    EXPECT_EQ(spot_socket->sub_queue.at("btc_usdt@depth5@100ms").handler.size(), 1u);
    EXPECT_EQ(swap_socket->sub_queue.at("btc_usdt@depth5").sub,
              R"({"channel": "futures.order_book", "payload": ["BTC_USDT", "5", "0"]})");
    EXPECT_EQ(spot->market_ws_handler.at("btc_usdt@depth5@100ms").extra, Json::parse(R"({"trading_pair": "BTC_USDT"})"));
    co_await feed(*spot_socket, support::data_file("gate/ws_spot_book.json"));
    co_await feed(*spot_socket, support::data_file("gate/ws_spot_trade.json"));
    co_await feed(*swap_socket, support::data_file("gate/ws_futures_book.json"));
    co_await feed(*swap_socket, support::data_file("gate/ws_futures_ticker.json"));
    co_await feed(*swap_socket, support::data_file("gate/ws_futures_trades.json"));
    // One malformed level drops alone, told; the rest of the book is delivered.
    co_await feed(*swap_socket, R"({"channel":"futures.order_book","result":{"t":7,"contract":"BTC_USDT",)"
                                R"("asks":[{"p":"1"},{"p":"2","s":3}],"bids":[]}})");
    // A ticker of no usable price and a list of no usable trade reach nobody.
    co_await feed(*swap_socket, R"({"channel":"futures.tickers","time_ms":8,"result":[{"contract":"BTC_USDT","last":"0"}]})");
    co_await feed(*swap_socket, R"({"channel":"futures.trades","result":[{"contract":"BTC_USDT","price":"0","size":1}]})");
    EXPECT_TRUE(co_await until([&] { return contract_book.got.size() == 2 && book.got.size() == 1; }));
    co_await mt::pause(5ms);
    leave_socket<GateSpotWs>();
    swap_ws::leave(sockets(), "usdt", this);
  }());
  ASSERT_EQ(book.got.size(), 1u);
  EXPECT_EQ(failing.got, book.got);
  EXPECT_EQ(book.got[0].first, "btc_usdt:gate");
  EXPECT_EQ(book.got[0].second["ts"], 1700000000120);
  EXPECT_EQ(book.got[0].second["bids"], Json::parse("[[37250.1, 0.52], [37250.0, 1.3]]"));
  EXPECT_EQ(book.got[0].second["symbol"], "BTC_USDT");
  ASSERT_EQ(spot_trades.got.size(), 1u);
  EXPECT_EQ(spot_trades.got[0].second,
            Json::parse(R"([{"date": 1700000000, "price": 37250.1, "amount": 0.0125, "trade_type": "ask"}])"));
  ASSERT_EQ(contract_book.got.size(), 2u);
  EXPECT_EQ(contract_book.got[0].first, "btc_usdt:gate_swap");
  EXPECT_EQ(contract_book.got[0].second["asks"], Json::parse("[[37260.5, 1200.0], [37261.0, 350.0]]"));
  EXPECT_EQ(contract_book.got[1].second["asks"], Json::parse("[[2.0, 3.0]]"));
  EXPECT_EQ(contract_book.got[1].second["ts"], 7);
  ASSERT_EQ(contract_ticker.got.size(), 1u);
  EXPECT_EQ(contract_ticker.got[0].second, Json::parse(R"({"ts": 1700000000654, "last": 37260.5})"));
  ASSERT_EQ(contract_trades.got.size(), 1u);
  EXPECT_EQ(contract_trades.got[0].second,
            Json::parse(R"([{"date": 1700000000, "price": 37260.4, "amount": 108.0, "trade_type": "ask"},
                            {"date": 1700000000, "price": 37260.5, "amount": 25.0, "trade_type": "bid"}])"));
  EXPECT_EQ(log_count("process.log", "btc_usdt@depth5@100ms subscriber of btc_usdt:gate failed"), 1);
  EXPECT_EQ(log_count("process.log", "btc_usdt@depth5 book of btc_usdt:gate_swap: 1 malformed levels dropped"), 1);
  EXPECT_EQ(log_count("process.log", "btc_usdt@trade trade of btc_usdt:gate_swap dropped"), 1);
}

TEST_F(GateMarketTest, EachSettlementHasItsSocketAndDeliveryFuturesHaveNone) {
  auto spot = client(gate::GateV1Spot, "a");
  auto other_spot = client(gate::GateV1Spot, "b");
  auto usdt = client(gate::GateV1Swap, "c", "usdt");
  auto btc = client(gate::GateV1Swap, "d", "btc");
  auto delivery = client(gate::GateV1Future, "e");
  run([&]() -> asio::awaitable<void> {
    auto spot_socket = offline_socket<GateSpotWs>();
    auto usdt_socket = futures_socket("usdt", "ws://127.0.0.1:9/v4/ws/usdt");
    auto btc_socket = futures_socket("btc", "ws://127.0.0.1:9/v4/ws/btc");
    co_await spot->market_subscribe_ticker(Recorder<TickerSnapshot>().handler());
    co_await other_spot->market_subscribe_ticker(Recorder<TickerSnapshot>().handler());
    co_await usdt->market_subscribe_ticker(Recorder<TickerSnapshot>().handler());
    co_await btc->market_subscribe_ticker(Recorder<TickerSnapshot>().handler());
    co_await delivery->market_subscribe_ticker(Recorder<TickerSnapshot>().handler());
    // The clients alone hold the sockets from here.
    leave_socket<GateSpotWs>();
    swap_ws::leave(sockets(), "usdt", this);
    swap_ws::leave(sockets(), "btc", this);
    EXPECT_EQ(spot->market_socket, spot_socket);
    EXPECT_EQ(other_spot->market_socket, spot_socket);
    EXPECT_EQ(usdt->market_socket, usdt_socket);
    EXPECT_EQ(btc->market_socket, btc_socket);
    EXPECT_TRUE(delivery->sub_market);
    EXPECT_FALSE(delivery->market_socket);
    EXPECT_TRUE(delivery->market_ws_handler.empty());
    // Each socket closes with its last client.
    spot->close();
    usdt->close();
    EXPECT_TRUE(spot_socket->run_state);
    EXPECT_FALSE(usdt_socket->run_state);
    EXPECT_TRUE(btc_socket->run_state);
    other_spot->close();
    btc->close();
    delivery->close();
    EXPECT_FALSE(spot_socket->run_state);
    EXPECT_FALSE(btc_socket->run_state);
  }());
}
