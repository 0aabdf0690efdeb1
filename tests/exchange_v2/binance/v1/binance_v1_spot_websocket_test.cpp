#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/process_config.h"
#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "binance_ws_test_support.h"
#include "market_test_support.h"
#include "support/data_file.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/tls_ws_server.h"

namespace bw = exchange::base_websocket;
namespace bb = exchange_v2::binance::v1::binance_v1_base_websocket;
using bb::StreamHandler;
using exchange_v2::binance::v1::binance_v1_coin_websocket::BinanceCoinWs;
using exchange_v2::binance::v1::binance_v1_spot_websocket::BinanceSpotWs;
using exchange_v2::binance::v1::binance_v1_usdt_websocket::BinanceUsdWs;
using lib::Json;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;
using binance_market_test::feed;
using binance_market_test::pause;
using binance_market_test::until;

namespace {

using binance_ws_test::Exchange;
using binance_ws_test::next_arrival_at;
using binance_ws_test::Recorder;
using binance_ws_test::sub_text;
using binance_ws_test::unsub_text;

// The shipped periods of every socket: a supervision pass every 2 s from the
// socket's start (at 0), and the subscribes of a connection a second after
// it opened.
const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

class BinanceWsTest : public binance_market_test::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  template <class T = BinanceSpotWs>
  std::shared_ptr<T> socket_for(const Exchange& exchange) {
    lib::certifi_fix::set_path_for_tests(exchange.server.ca_file().string());
    std::shared_ptr<T> socket = bw::get_socket<T>(sockets(), Json::object(), this);
    socket->url = exchange.server.url("127.0.0.1", "/stream");
    socket->can_use_proxy = false;
    socket->timing = socket_timing;
    return socket;
  }

  // The periods socket_for gives its socket.
  bb::Timing socket_timing;
};

const std::string DEPTH = "btcusdt@depth5@100ms";
const std::string TRADE = "btcusdt@trade";

// Subscribes each stream with the handler, one after the other, as a client would.
asio::awaitable<void> subscribe_each(std::shared_ptr<BinanceSpotWs> socket, std::vector<std::string> streams,
                                     StreamHandler handler) {
  for (const std::string& stream : streams) co_await socket->subscribe(stream, stream, handler);
}

}  // namespace

TEST(BinanceWsCommand, TheFrameTextIsExactAndEveryNameTravelsSafely) {
  EXPECT_EQ(bb::command_text("SUBSCRIBE", DEPTH, 2), sub_text(DEPTH, 2));
  EXPECT_EQ(bb::command_text("UNSUBSCRIBE", "ethbtc@trade", 17), unsub_text("ethbtc@trade", 17));
  // A quote in a name stays inside the text instead of breaking the frame.
  const Json parsed = Json::parse(bb::command_text("SUBSCRIBE", "a\"b", 3));
  EXPECT_EQ(parsed["params"][0], "a\"b");
}

TEST_F(BinanceWsTest, SubscribesOnConnectResendsUntilAnsweredAndAfterAReconnectWithFreshIds) {
  // Only commands cross the socket: no pong on the quiet line.
  socket_timing.heartbeat_after = 3600;
  Exchange exchange(clock);
  std::shared_ptr<BinanceSpotWs> socket;
  Recorder recorder;
  // Sent a second after the connection opened (at 0), then again on the first
  // pass (every 2 s from 0) at or after each wait: 4 s, doubled each time.
  const std::vector<std::chrono::milliseconds> sends = {1s, 6s, 14s, 30s};
  // Dropped at 150 s: the reconnect waits 2 s after the first attempt (made
  // at 0) and comes on the next pass.
  const std::chrono::milliseconds dropped = 150s;
  const std::chrono::milliseconds reopened = 152s;
  run([&]() -> asio::awaitable<void> {
    socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, recorder.handler());
    // Nothing goes out before the connection: the subscribe took id 2, and
    // the connection subscribes afresh with id 3.
    EXPECT_EQ(socket->ws_state, BinanceSpotWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    for (std::size_t i = 0; i + 1 < sends.size(); ++i) co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 3), sends[i]);
    EXPECT_TRUE(socket->sub_list.contains("3"));

    // Answered on its next send: never sent again.
    exchange.answering->store(true);
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 3), sends.back());
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    co_await advance_to(dropped);
    EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), 4) << "an answered command is not sent again";

    exchange.server.close_all();
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::GOING_TO_CONNECT; }));
    co_await advance_to(reopened - 1ms);
    EXPECT_EQ(exchange.server.connections(), 1);
    co_await advance_to(reopened);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 4), reopened + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
  }());
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 2)), 0);
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), 4);
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 4)), 1);
  EXPECT_EQ(exchange.texts().size(), 5u);
  EXPECT_EQ(log_count("quote.log", "binance_spot_ws 启动，发送订阅命令 " + sub_text(DEPTH, 3)), 1);
  EXPECT_EQ(log_count("quote.log", "binance_spot_ws 定时重新订阅，发送订阅命令 " + sub_text(DEPTH, 3)), 3);
  EXPECT_EQ(log_count("quote.log", "binance_spot_ws 服务器确认命令成功 4"), 1);
}

TEST_F(BinanceWsTest, UnansweredCommandsAreResentWithGrowingWaits) {
  bb::Timing quick;
  quick.resend_after = 2000ms;
  quick.resend_max = 60000ms;
  // Only commands cross the socket: no pong on the quiet line.
  quick.heartbeat_after = 3600;
  socket_timing = quick;
  Exchange exchange(clock);
  // Sent a second after the connection opened (at 0), then on the first pass
  // (every 2 s from 0) at or after each wait: 2, 4, 8, 16, 32 s, then 60 s,
  // the cap.
  const std::vector<std::chrono::milliseconds> sends = {1s, 4s, 8s, 16s, 32s, 64s, 124s};
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    for (const std::chrono::milliseconds at : sends) co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 3), at);
  }());
  EXPECT_EQ(exchange.times(), sends);
}

TEST_F(BinanceWsTest, FramesGoOutPacedOnePerGap) {
  Exchange exchange(clock);
  exchange.answering->store(true);
  const std::vector<std::string> streams = {"a@trade", "b@trade", "c@trade", "d@trade", "e@trade", "f@trade"};
  const std::vector<std::string> later(streams.begin() + 3, streams.end());
  // Three subscribed before the connection, which sends them a second after
  // it opened (at 0), and three while it is up: all share one pacer, so the
  // frames leave exactly one command gap apart, whichever goes first.
  std::vector<std::chrono::milliseconds> sends;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    sends.push_back(AFTER_CONNECT + static_cast<int>(i) * socket_timing.command_gap);
  }
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    for (std::size_t i = 0; i < 3; ++i) co_await socket->subscribe(streams[i], streams[i], StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    co_await advance_to(sends[0]);
    EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == 1; }));
    const std::shared_ptr<bool> done = beside(subscribe_each(socket, later, StreamHandler()));
    for (std::size_t i = 1; i < sends.size(); ++i) {
      co_await advance_to(sends[i] - 1ms);
      EXPECT_EQ(exchange.texts().size(), i) << "before frame " << i;
      co_await advance_to(sends[i]);
      EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == i + 1; })) << "frame " << i;
    }
    EXPECT_TRUE(co_await until([&] { return *done && socket->sub_list.empty(); }));
  }());
  EXPECT_EQ(exchange.times(), sends);
  for (const std::string& stream : streams) {
    const std::vector<std::string> texts = exchange.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(stream) != std::string::npos; }), 1)
        << stream;
  }
}

TEST_F(BinanceWsTest, PingsAreAnsweredAQuietLineGetsPongsAndSilenceReconnects) {
  bb::Timing quick = socket_timing;
  quick.silence_limit = 40;
  socket_timing = quick;
  Exchange exchange(clock);
  exchange.answering->store(true);
  // The answer at 1 s is the last frame. Silence is counted in whole seconds
  // on the passes (every 2 s from 0): the first that finds more than 5 is at
  // 8 s, and every pass sends a pong from then on, up to the first that finds
  // more than 40, at 42 s, which closes the connection instead.
  std::vector<std::chrono::milliseconds> pongs;
  for (std::chrono::milliseconds at = 8s; at <= 40s; at += PASS) pongs.push_back(at);
  const std::chrono::milliseconds closed = 42s;
  // The reconnect waits 2 s after the first attempt (made at 0): the next pass.
  const std::chrono::milliseconds reopened = 44s;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 3), AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    exchange.server.ping_all("are you there");
    EXPECT_TRUE(co_await until([&] {
      const auto answers = exchange.server.pongs();
      return std::find(answers.begin(), answers.end(), "are you there") != answers.end();
    }));
    // Quiet for more than 5 s: unasked pongs with an empty payload.
    co_await advance_to(pongs.front() - 1ms);
    EXPECT_EQ(exchange.empty_pongs(), 0);
    for (std::size_t i = 0; i < pongs.size(); ++i) {
      co_await advance_to(pongs[i]);
      EXPECT_TRUE(co_await until([&] { return exchange.empty_pongs() == static_cast<int>(i + 1); }))
          << "pong at " << pongs[i].count() << " ms";
    }
    // Quiet beyond the limit: closed, reopened, everything subscribed again.
    co_await advance_to(closed - 1ms);
    EXPECT_EQ(exchange.server.open_connections(), 1);
    co_await advance_to(closed);
    EXPECT_TRUE(co_await until([&] {
      return exchange.server.open_connections() == 0 && socket->ws_state == BinanceSpotWs::GOING_TO_CONNECT;
    }));
    co_await advance_to(reopened - 1ms);
    EXPECT_EQ(exchange.server.connections(), 1);
    co_await advance_to(reopened);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 4), reopened + AFTER_CONNECT);
    EXPECT_EQ(exchange.server.open_connections(), 1);
  }());
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), 1);
  EXPECT_EQ(exchange.empty_pongs(), static_cast<int>(pongs.size()));
}

TEST_F(BinanceWsTest, ASubscriptionMadeWhileDisconnectingIsServedAfterTheReconnect) {
  Exchange exchange(clock);
  exchange.answering->store(true);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 3), AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    // The last stream goes: the socket is to give up its connection, and no
    // UNSUBSCRIBE is sent on it; a new stream is wanted at once. The
    // connection is replaced on the first pass more than the reconnect wait
    // (2 s) after the first attempt (at 0): at 4 s.
    co_await socket->unsubscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_EQ(socket->ws_state, BinanceSpotWs::GOING_TO_DISCONNECT);
    co_await socket->subscribe(TRADE, TRADE, StreamHandler());
    co_await advance_to(2 * PASS - 1ms);
    EXPECT_EQ(exchange.server.connections(), 1);
    co_await advance_to(2 * PASS);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(TRADE, 6), 2 * PASS + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    EXPECT_TRUE(socket->sub_queue.contains(TRADE));

    // The same, with the subscription arriving after the connection was
    // closed, on the next pass (at 6 s); the reconnect waits 2 s after the
    // attempt of 4 s and comes on the pass after (at 8 s).
    co_await socket->unsubscribe(TRADE, TRADE, StreamHandler());
    co_await advance_to(3 * PASS);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::IDLE && exchange.server.open_connections() == 0; }));
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    co_await advance_to(4 * PASS - 1ms);
    EXPECT_EQ(exchange.server.connections(), 2);
    co_await advance_to(4 * PASS);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 3 && socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 9), 4 * PASS + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
  }());
  for (const std::string& text : exchange.texts()) EXPECT_EQ(text.find("UNSUBSCRIBE"), std::string::npos) << text;
}

TEST_F(BinanceWsTest, UnsubscribingSendsOnlyWhenAStreamIsGivenUpAndOthersRemain) {
  Exchange exchange(clock);
  exchange.answering->store(true);
  Recorder first;
  Recorder second;
  const std::chrono::milliseconds gap = socket_timing.command_gap;
  const std::vector<std::string> twice = {DEPTH, DEPTH};
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, first.handler());
    co_await socket->subscribe(TRADE, TRADE, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 4), AFTER_CONNECT);
    co_await next_arrival_at(clock, exchange, sub_text(TRADE, 5), AFTER_CONNECT + gap);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    // A second handler while ready: one more SUBSCRIBE with a fresh id, not
    // recorded, in the pacer's turn; and once more when given again.
    const std::shared_ptr<bool> done = beside(subscribe_each(socket, twice, second.handler()));
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 6), AFTER_CONNECT + 2 * gap);
    co_await next_arrival_at(clock, exchange, sub_text(DEPTH, 7), AFTER_CONNECT + 3 * gap);
    EXPECT_TRUE(co_await until([&] { return *done; }));
    EXPECT_EQ(socket->sub_queue.at(DEPTH).handler.size(), 2u);
    EXPECT_TRUE(socket->sub_list.empty());
    // A handler that is not registered changes nothing and sends nothing.
    Recorder stranger;
    const std::size_t before = exchange.texts().size();
    EXPECT_EQ(before, 4u);
    co_await socket->unsubscribe(DEPTH, DEPTH, stranger.handler());
    co_await socket->unsubscribe(DEPTH, DEPTH, first.handler());
    EXPECT_EQ(socket->sub_queue.at(DEPTH).handler.size(), 1u);
    co_await clock.advance(1s);
    EXPECT_EQ(exchange.texts().size(), before);
    // The last handler of a stream while others remain: one UNSUBSCRIBE, at
    // once, the pacer's gap having passed.
    const std::chrono::milliseconds now = clock.elapsed();
    co_await socket->unsubscribe(DEPTH, DEPTH, second.handler());
    EXPECT_FALSE(socket->sub_queue.contains(DEPTH));
    EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == before + 1 && socket->unsub_list.empty(); }));
    EXPECT_EQ(exchange.times().back(), now);
    EXPECT_EQ(socket->ws_state, BinanceSpotWs::READY);
  }());
  const std::vector<std::string> texts = exchange.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("UNSUBSCRIBE") != std::string::npos; }), 1);
  EXPECT_EQ(texts.back().find(R"({"method": "UNSUBSCRIBE", "params": [")" + DEPTH + R"("], "id": )"), 0u);
}

TEST_F(BinanceWsTest, UpdatesReachEveryHandlerOfTheirStreamAndNothingElse) {
  Recorder first;
  Recorder failing;
  Recorder other;
  Recorder keyed;
  failing.fail = true;
  // Built outside the coroutine: GCC 12 mishandles initializer lists inside one.
  const std::vector<std::string> frames = {
      support::data_file("binance/spot_depth5.json"),
      R"({"stream": "ethbtc@depth5@100ms", "data": {"bids": [], "asks": []}})",
      R"({"stream": "btcusdt@trade", "data": null})",
      support::data_file("binance/spot_execution_report.json"),
      R"({"e": "outboundAccountPosition", "B": []})",
      R"({"unrelated": 1})",
      "not json at all",
      support::data_file("binance/spot_trade.json"),
      support::data_file("binance/spot_depth5.json"),
  };
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<BinanceSpotWs>();
    co_await socket->subscribe(DEPTH, DEPTH, failing.handler());
    co_await socket->subscribe(DEPTH, DEPTH, first.handler());
    co_await socket->subscribe(DEPTH, DEPTH, first.handler());
    co_await socket->subscribe(TRADE, TRADE, other.handler());
    // A key other than the stream name never matches an update.
    co_await socket->subscribe(DEPTH, "depth:btcusdt", keyed.handler());
    for (const std::string& text : frames) co_await feed(*socket, text);
    EXPECT_TRUE(co_await until([&] { return first.got.size() == 2 && failing.got.size() == 2 && other.got.size() == 1; }));
    co_await pause(5ms);
  }());
  const std::string depth_payload = Json::parse(support::data_file("binance/spot_depth5.json"))["data"].dump();
  ASSERT_EQ(first.got.size(), 2u);
  EXPECT_EQ(first.got[0].first, DEPTH);
  EXPECT_EQ(Json::parse(first.got[0].second).dump(), depth_payload);
  ASSERT_EQ(other.got.size(), 1u);
  EXPECT_EQ(Json::parse(other.got[0].second)["e"], "trade");
  EXPECT_TRUE(keyed.got.empty());
  // The failing handler's two lines and one for the frame that is not JSON;
  // every other frame is dropped without a word.
  EXPECT_EQ(log_count("process.log", "handler failed"), 2);
  const std::vector<std::string> lines = log_lines("process.log");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return !line.empty(); }), 3)
      << ::testing::PrintToString(lines);
}

TEST_F(BinanceWsTest, AnAnswerClearsItsCommandWhateverItSaysAndARefusalIsLogged) {
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<BinanceSpotWs>();
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    co_await socket->subscribe(TRADE, TRADE, StreamHandler());
    EXPECT_TRUE(socket->sub_list.contains("2") && socket->sub_list.contains("3"));
    co_await feed(*socket, R"({"result": null, "id": 2})");
    co_await feed(*socket, R"({"code": 2, "msg": "Invalid request", "id": 3})");
    co_await feed(*socket, R"({"result": null, "id": 99})");
    EXPECT_TRUE(socket->sub_list.empty());
  }());
  EXPECT_EQ(log_count("process.log", "binance_spot_ws command 3 refused: "), 1);
  EXPECT_EQ(log_count("quote.log", "binance_spot_ws 服务器确认命令成功 99"), 1);
}

TEST_F(BinanceWsTest, FuturesSocketsRouteByEventTypeAndSymbol) {
  Recorder depth;
  Recorder ticker;
  Recorder trade;
  Recorder coin;
  // Built outside the coroutine: GCC 12 mishandles initializer lists inside one.
  const std::vector<std::string> frames = {
      support::data_file("binance/futures_depth5.json"),
      support::data_file("binance/futures_mini_ticker.json"),
      support::data_file("binance/futures_trade.json"),
      R"({"e": "markPriceUpdate", "s": "BTCUSDT"})",
      R"({"e": "trade", "s": "ETHUSDT", "p": "1"})",
      // A combined-stream frame carries the same event under "data".
      R"({"stream": "btcusdt@trade", "data": {"e": "trade", "s": "BTCUSDT", "p": "2"}})",
  };
  run([&]() -> asio::awaitable<void> {
    EXPECT_EQ(BinanceUsdWs().url, "wss://fstream.binance.com/ws");
    EXPECT_EQ(BinanceCoinWs().url, "wss://dstream.binance.com/ws");
    auto usd = offline_socket<BinanceUsdWs>();
    auto coin_socket = offline_socket<BinanceCoinWs>();
    co_await usd->subscribe(DEPTH, "depth:btcusdt", depth.handler());
    co_await usd->subscribe("btcusdt@miniTicker", "ticker:btcusdt", ticker.handler());
    co_await usd->subscribe(TRADE, "trade:btcusdt", trade.handler());
    co_await coin_socket->subscribe(DEPTH, "depth:btcusdt", coin.handler());
    for (const std::string& text : frames) co_await feed(*usd, text);
    EXPECT_TRUE(co_await until([&] { return depth.got.size() == 1 && ticker.got.size() == 1 && trade.got.size() == 2; }));
    co_await pause(5ms);
  }());
  EXPECT_EQ(depth.got[0].first, "depth:btcusdt");
  EXPECT_EQ(ticker.got[0].first, "ticker:btcusdt");
  EXPECT_EQ(Json::parse(trade.got[1].second)["p"], "2");
  EXPECT_TRUE(coin.got.empty());
}
