// The two futures market sockets (USD-M and COIN-M) against a local TLS
// stream server: the commands on the wire, the watchdog, reconnecting and
// the routing of events. Both run every test.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binance_ws_test_support.h"
#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json.h"
#include "lib/time_util.h"
#include "market_test_support.h"
#include "support/data_file.h"
#include "support/manual_clock.h"

namespace bw = exchange::base_websocket;
namespace bb = exchange_v2::binance::v1::binance_v1_base_websocket;
using exchange_v2::binance::v1::binance_v1_coin_websocket::BinanceCoinWs;
using exchange_v2::binance::v1::binance_v1_usdt_websocket::BinanceUsdWs;
using lib::Json;
using namespace binance_ws_test;

namespace {

const std::string DEPTH = "btcusdt@depth5@100ms";
const std::string TRADE = "btcusdt@trade";
const std::string DEPTH_KEY = "depth:btcusdt";
const std::string TRADE_KEY = "trade:btcusdt";

// The shipped periods of every socket: a supervision pass every 2 s from the
// socket's start (at 0), and the subscribes of a connection a second after
// it opened.
const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

// The socket with the instants (on the test's clock) at which its connection
// attempts began.
template <class Ws>
class Watched : public Ws {
 public:
  using Ws::Ws;
  const support::ManualClock* clock = nullptr;
  std::vector<std::chrono::milliseconds> attempts;
  asio::awaitable<void> ws_connect() override {
    attempts.push_back(clock->elapsed());
    co_await Ws::ws_connect();
  }
};

template <class Ws>
class FutureWsTest : public binance_market_test::MarketTest {
 protected:
  void TearDown() override {
    if (socket_) socket_->close();
    // The next pass ends the closed socket's loop.
    run([this]() -> asio::awaitable<void> {
      co_await this->clock.advance(PASS);
      co_await pause(20ms);
    }());
    socket_.reset();
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  // A socket of its own (not the shared one), pointed at the double.
  std::shared_ptr<Watched<Ws>> socket_for(const Exchange& exchange) {
    lib::certifi_fix::set_path_for_tests(exchange.server.ca_file().string());
    socket_ = bw::BaseWs::create_with<Watched<Ws>>(base_timing);
    socket_->clock = &this->clock;
    socket_->url = exchange.server.url("127.0.0.1", "/ws");
    socket_->can_use_proxy = false;
    socket_->timing = socket_timing;
    return socket_;
  }

  std::shared_ptr<Watched<Ws>> socket_;
  // The periods socket_for gives its socket: those of every socket, and its own.
  bw::Timing base_timing;
  bb::Timing socket_timing;
};

using FutureSockets = ::testing::Types<BinanceUsdWs, BinanceCoinWs>;
TYPED_TEST_SUITE(FutureWsTest, FutureSockets);

// Unsubscribes the stream's handler, as a client would.
template <class Ws>
asio::awaitable<void> leave(std::shared_ptr<Ws> socket, std::string stream, std::string key, StreamHandler handler) {
  co_await socket->unsubscribe(stream, key, handler);
}

}  // namespace

TYPED_TEST(FutureWsTest, CommandsGoOutAsExactTextWithFreshIdsAfterEveryConnect) {
  Exchange exchange(this->clock);
  exchange.answering->store(true);
  Recorder depth;
  Recorder trade;
  Recorder order;
  const std::chrono::milliseconds gap = this->socket_timing.futures_command_gap;
  // Dropped once subscribed: the reconnect waits 2 s after the first attempt
  // (made at 0) and comes on the first pass after that, at 4 s.
  const std::chrono::milliseconds reopened = 2 * PASS;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    EXPECT_EQ(socket->get_socket_name(), std::string(TypeParam::socket_name));
    // Ids 2 and 3 are recorded; a registration without a stream (id 4)
    // records nothing and never sends; nothing goes out before a connection.
    co_await socket->subscribe(DEPTH, DEPTH_KEY, depth.handler());
    co_await socket->subscribe(TRADE, TRADE_KEY, trade.handler());
    co_await socket->subscribe(std::nullopt, "order", order.handler());
    EXPECT_EQ(socket->ws_state, TypeParam::GOING_TO_CONNECT);
    EXPECT_TRUE(socket->sub_list.contains("2") && socket->sub_list.contains("3"));
    EXPECT_EQ(socket->sub_list.size(), 2u);

    // The connection subscribes every stream afresh, a second after it
    // opened, one futures gap apart.
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY; }));
    EXPECT_EQ(socket->attempts, std::vector<std::chrono::milliseconds>{0ms});
    co_await next_arrival_at(this->clock, exchange, sub_text(DEPTH, 5), AFTER_CONNECT);
    co_await next_arrival_at(this->clock, exchange, sub_text(TRADE, 6), AFTER_CONNECT + gap);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));

    // Dropped by the exchange: a new connection, new ids.
    exchange.server.close_all();
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::GOING_TO_CONNECT; }));
    co_await this->advance_to(reopened - 1ms);
    EXPECT_EQ(exchange.server.connections(), 1);
    co_await this->advance_to(reopened);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && socket->ws_state == TypeParam::READY; }));
    co_await next_arrival_at(this->clock, exchange, sub_text(DEPTH, 7), reopened + AFTER_CONNECT);
    co_await next_arrival_at(this->clock, exchange, sub_text(TRADE, 8), reopened + AFTER_CONNECT + gap);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));

    // The last handler of a stream while others remain: one UNSUBSCRIBE, in
    // the pacer's turn.
    const std::shared_ptr<bool> left = this->beside(leave(socket, TRADE, TRADE_KEY, trade.handler()));
    co_await next_arrival_at(this->clock, exchange, unsub_text(TRADE, 9), reopened + AFTER_CONNECT + 2 * gap);
    EXPECT_TRUE(co_await until([&] { return *left && socket->unsub_list.empty(); }));
    co_await socket->unsubscribe(std::nullopt, "order", order.handler());
    // The last stream: the connection is given up, without a frame, on the next pass.
    co_await socket->unsubscribe(DEPTH, DEPTH_KEY, depth.handler());
    EXPECT_EQ(socket->ws_state, TypeParam::GOING_TO_DISCONNECT);
    co_await this->advance_to(3 * PASS - 1ms);
    EXPECT_EQ(exchange.server.open_connections(), 1);
    co_await this->advance_to(3 * PASS);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::IDLE && exchange.server.open_connections() == 0; }));
    co_await this->clock.advance(10s);
  }());
  EXPECT_EQ(exchange.texts().size(), 5u);
  EXPECT_EQ(exchange.server.connections(), 2);
  EXPECT_EQ(this->socket_->attempts, (std::vector<std::chrono::milliseconds>{0ms, reopened}));
  const std::string name(TypeParam::socket_name);
  EXPECT_EQ(this->log_count("quote.log", name + " 启动，发送订阅命令 " + sub_text(DEPTH, 7)), 1);
  EXPECT_EQ(this->log_count("quote.log", name + " 实时，发送取消订阅命令 " + unsub_text(TRADE, 9)), 1);
}

TYPED_TEST(FutureWsTest, UnansweredCommandsAreResentUntilAnsweredOrNoLongerWanted) {
  bb::Timing quick;
  quick.resend_after = 2000ms;
  // Only commands cross the socket: no pong on the quiet line.
  quick.heartbeat_after = 3600;
  this->socket_timing = quick;
  Exchange exchange(this->clock);
  Recorder trades;
  // Each command goes again on the first pass (every 2 s, from the end of the
  // pass before) at or after its wait: 2 s, doubled each time; the second of
  // two due on one pass waits its turn of the pacer, a futures gap, which
  // delays every later pass as much.
  const std::string depth = sub_text(DEPTH, 4);
  const std::string trade = sub_text(TRADE, 5);
  const std::string leave_trade = unsub_text(TRADE, 6);
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH_KEY, StreamHandler());
    co_await socket->subscribe(TRADE, TRADE_KEY, trades.handler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY; }));
    co_await next_arrival_at(this->clock, exchange, depth, 1000ms);
    co_await next_arrival_at(this->clock, exchange, trade, 1125ms);
    co_await next_arrival_at(this->clock, exchange, depth, 4000ms);
    co_await next_arrival_at(this->clock, exchange, trade, 4125ms);
    // The trades are given up: their pending SUBSCRIBE goes without a frame,
    // their UNSUBSCRIBE is resent under its own id instead.
    const std::shared_ptr<bool> left = this->beside(leave(socket, TRADE, TRADE_KEY, trades.handler()));
    co_await next_arrival_at(this->clock, exchange, leave_trade, 4250ms);
    EXPECT_TRUE(co_await until([&] { return *left; }));
    co_await next_arrival_at(this->clock, exchange, depth, 8125ms);
    co_await next_arrival_at(this->clock, exchange, leave_trade, 8250ms);
    EXPECT_FALSE(socket->sub_list.contains("5"));
    // Answered: nothing is sent again.
    exchange.answering->store(true);
    co_await next_arrival_at(this->clock, exchange, leave_trade, 12250ms);
    EXPECT_TRUE(co_await until([&] { return socket->unsub_list.empty(); }));
    co_await next_arrival_at(this->clock, exchange, depth, 16250ms);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    const std::size_t sent = exchange.texts().size();
    co_await this->clock.advance(180s);
    EXPECT_EQ(exchange.texts().size(), sent);
  }());
  EXPECT_EQ(exchange.count(depth), 4);
  EXPECT_EQ(exchange.count(trade), 2);
  EXPECT_EQ(exchange.count(leave_trade), 3);
  EXPECT_EQ(exchange.texts().size(), 9u);
}

TYPED_TEST(FutureWsTest, AQuietLineGetsPongsAfterFiveSecondsAndAReconnectAfterSixHundred) {
  Exchange exchange(this->clock);
  exchange.answering->store(true);
  // The answer at 1 s is the last frame. Silence is counted in whole seconds
  // on the passes (every 2 s from 0): the first that finds more than 5 is at
  // 8 s, and every pass sends a pong from then on, up to the first that finds
  // more than 600, at 602 s, which closes the connection instead. The
  // reconnect waits 2 s after the first attempt (made at 0): the next pass.
  std::vector<std::chrono::milliseconds> pongs;
  for (std::chrono::milliseconds at = 8s; at <= 600s; at += PASS) pongs.push_back(at);
  const std::chrono::milliseconds closed = 602s;
  const std::chrono::milliseconds reopened = 604s;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY; }));
    co_await next_arrival_at(this->clock, exchange, sub_text(DEPTH, 3), AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    EXPECT_EQ(socket->last_update, lib::time_util::steady_whole_seconds());
    co_await this->advance_to(pongs.front() - 1ms);
    EXPECT_EQ(exchange.empty_pongs(), 0);
    for (std::size_t i = 0; i < pongs.size(); ++i) {
      co_await this->advance_to(pongs[i]);
      EXPECT_TRUE(co_await until([&] { return exchange.empty_pongs() == static_cast<int>(i + 1); }))
          << "pong at " << pongs[i].count() << " ms";
    }
    co_await this->advance_to(closed - 1ms);
    EXPECT_EQ(exchange.server.connections(), 1);
    EXPECT_EQ(exchange.server.open_connections(), 1);
    co_await this->advance_to(closed);
    EXPECT_TRUE(co_await until([&] {
      return exchange.server.open_connections() == 0 && socket->ws_state == TypeParam::GOING_TO_CONNECT;
    }));
    co_await this->advance_to(reopened - 1ms);
    EXPECT_EQ(exchange.server.connections(), 1);
    co_await this->advance_to(reopened);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && socket->ws_state == TypeParam::READY; }));
    co_await next_arrival_at(this->clock, exchange, sub_text(DEPTH, 4), reopened + AFTER_CONNECT);
  }());
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), 1);
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 4)), 1);
  EXPECT_EQ(exchange.empty_pongs(), static_cast<int>(pongs.size()));
}

TYPED_TEST(FutureWsTest, FailedOpeningsAreRetriedAfterGrowingWaits) {
  Exchange exchange(this->clock);
  exchange.answering->store(true);
  // After the k-th failure in a row the next attempt waits 2 (k + 1) seconds
  // (whole seconds of the steady clock, from the attempt before) and comes on
  // the first pass (every 2 s from 0) past that: 2 s later still.
  const std::vector<std::chrono::milliseconds> failing = {0s, 6s, 14s, 24s, 36s};
  const std::chrono::milliseconds opened = 50s;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    // Nothing listens there: every opening fails.
    socket->url = "wss://127.0.0.1:9/ws";
    co_await socket->subscribe(DEPTH, DEPTH_KEY, StreamHandler());
    for (std::size_t k = 0; k < failing.size(); ++k) {
      if (k > 0) {
        co_await this->advance_to(failing[k] - 1ms);
        EXPECT_EQ(socket->attempts.size(), k);
        co_await this->advance_to(failing[k]);
      }
      EXPECT_TRUE(co_await until([&] { return socket->attempts.size() == k + 1; })) << k;
      EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::GOING_TO_CONNECT; })) << k;
    }
    socket->url = exchange.server.url("127.0.0.1", "/ws");
    co_await this->advance_to(opened - 1ms);
    EXPECT_EQ(socket->attempts.size(), failing.size());
    co_await this->advance_to(opened);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY; }));
    co_await next_arrival_at(this->clock, exchange, sub_text(DEPTH, 3), opened + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    EXPECT_EQ(socket->reconnect_number, 0);
  }());
  std::vector<std::chrono::milliseconds> expected = failing;
  expected.push_back(opened);
  EXPECT_EQ(this->socket_->attempts, expected);
}

TYPED_TEST(FutureWsTest, ARestartOfManyStreamsIsPacedUnderTheFuturesLimit) {
  bb::Timing paced;
  paced.futures_command_gap = 100ms;
  paced.command_gap = 400ms;
  this->socket_timing = paced;
  Exchange exchange(this->clock);
  exchange.answering->store(true);
  constexpr int STREAMS = 12;
  // A second after the connection opened (at 0), one futures gap apart: ten
  // a second at most, however they are answered.
  std::vector<std::chrono::milliseconds> sends;
  for (int i = 0; i < STREAMS; ++i) sends.push_back(AFTER_CONNECT + i * paced.futures_command_gap);
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    for (int i = 0; i < STREAMS; ++i) {
      const std::string stream = "pair" + std::to_string(i) + "usdt@trade";
      co_await socket->subscribe(stream, "trade:pair" + std::to_string(i) + "usdt", StreamHandler());
    }
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY; }));
    for (std::size_t i = 0; i < sends.size(); ++i) {
      co_await this->advance_to(sends[i] - 1ms);
      EXPECT_EQ(exchange.texts().size(), i) << "before frame " << i;
      co_await this->advance_to(sends[i]);
      EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == i + 1; })) << "frame " << i;
    }
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
  }());
  // Paced by the futures gap, not by the spot sockets' wider one.
  EXPECT_EQ(exchange.times(), sends);
}

TYPED_TEST(FutureWsTest, EventsReachTheKeyOfTheirTypeAndLowerCaseSymbolAndRefusalsAreLogged) {
  Exchange exchange(this->clock);
  exchange.answering->store(true);
  // The exchange refuses the trade stream.
  *exchange.refuse = [](const std::string& text) { return text.find("@trade") != std::string::npos; };
  Recorder depth;
  Recorder ticker;
  Recorder trade;
  Recorder other;
  const std::vector<std::string> events = {
      support::data_file("binance/futures_depth5.json"),
      support::data_file("binance/futures_mini_ticker.json"),
      support::data_file("binance/futures_trade.json"),
      R"({"e": "depthUpdate", "s": "ETHUSDT", "b": [], "a": []})",
      R"({"e": "depthUpdate", "b": [], "a": []})",
      R"({"e": "markPriceUpdate", "s": "BTCUSDT"})",
      R"({"result": null, "id": 999, "e": "trade", "s": "BTCUSDT"})",
      R"([])",
      support::data_file("binance/futures_depth5.json"),
  };
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH_KEY, depth.handler());
    co_await socket->subscribe("btcusdt@miniTicker", "ticker:btcusdt", ticker.handler());
    co_await socket->subscribe(TRADE, TRADE_KEY, trade.handler());
    co_await socket->subscribe("btcusd_perp@trade", "trade:btcusd_perp", other.handler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY; }));
    // The four subscribes, a second after the connection opened, one futures gap apart.
    for (std::size_t i = 0; i < 4; ++i) {
      co_await this->advance_to(AFTER_CONNECT + static_cast<int>(i) * this->socket_timing.futures_command_gap);
      EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == i + 1; })) << i;
    }
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    // Frames are served in their order: once the last depth event is in,
    // every event before it has been served.
    for (const std::string& text : events) exchange.server.send_all(WsFrame{text, false});
    EXPECT_TRUE(co_await until([&] { return depth.got.size() == 2 && ticker.got.size() == 1 && trade.got.size() == 1; }));
  }());
  EXPECT_EQ(depth.got[0].first, DEPTH_KEY);
  EXPECT_EQ(Json::parse(depth.got[0].second), Json::parse(support::data_file("binance/futures_depth5.json")));
  EXPECT_EQ(ticker.got[0].first, "ticker:btcusdt");
  EXPECT_EQ(Json::parse(ticker.got[0].second)["e"], "24hrMiniTicker");
  EXPECT_EQ(trade.got[0].first, TRADE_KEY);
  EXPECT_EQ(depth.got.size(), 2u);
  EXPECT_EQ(trade.got.size(), 1u) << "an answer is never routed, whatever else it holds";
  EXPECT_TRUE(other.got.empty());
  const std::string name(TypeParam::socket_name);
  EXPECT_EQ(this->log_count("process.log", name + " command 9 refused: SUBSCRIBE btcusdt@trade, answer "), 1);
  EXPECT_EQ(this->log_count("process.log", name + " command 8 refused: SUBSCRIBE btcusd_perp@trade, answer "), 1);
  EXPECT_EQ(this->log_count("process.log", "refused"), 2);
}
