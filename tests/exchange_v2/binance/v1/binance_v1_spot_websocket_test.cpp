#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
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
#include "support/loop_runner.h"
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
using binance_ws_test::fast_wait;
using binance_ws_test::g_now;
using binance_ws_test::g_steady;
using binance_ws_test::pass_fake;
using binance_ws_test::Recorder;
using binance_ws_test::sub_text;
using binance_ws_test::unsub_text;

class BinanceWsTest : public binance_market_test::MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    binance_ws_test::reset_clocks();
    lib::time_util::set_wall_clock_for_tests([] { return g_now.load(); });
    lib::time_util::set_steady_clock_for_tests([] { return g_steady.load(); });
    lib::time_util::set_wait_for_tests(fast_wait);
    // Fake time runs fast: a command is not sent again before its answer could come.
    socket_timing.resend_after = 30000ms;
  }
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

}  // namespace

TEST(BinanceWsCommand, TheFrameTextIsExactAndEveryNameTravelsSafely) {
  EXPECT_EQ(bb::command_text("SUBSCRIBE", DEPTH, 2), sub_text(DEPTH, 2));
  EXPECT_EQ(bb::command_text("UNSUBSCRIBE", "ethbtc@trade", 17), unsub_text("ethbtc@trade", 17));
  // A quote in a name stays inside the text instead of breaking the frame.
  const Json parsed = Json::parse(bb::command_text("SUBSCRIBE", "a\"b", 3));
  EXPECT_EQ(parsed["params"][0], "a\"b");
}

TEST_F(BinanceWsTest, SubscribesOnConnectResendsUntilAnsweredAndAfterAReconnectWithFreshIds) {
  Exchange exchange;
  std::shared_ptr<BinanceSpotWs> socket;
  Recorder recorder;
  run([&]() -> asio::awaitable<void> {
    socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, recorder.handler());
    // Nothing goes out before the connection: the subscribe took id 2, and
    // the connection subscribes afresh with id 3.
    EXPECT_EQ(socket->ws_state, BinanceSpotWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await until([&] { return exchange.count(sub_text(DEPTH, 3)) >= 3; }));
    EXPECT_EQ(exchange.count(sub_text(DEPTH, 2)), 0);
    EXPECT_EQ(exchange.texts().size(), static_cast<std::size_t>(exchange.count(sub_text(DEPTH, 3))));
    EXPECT_TRUE(socket->sub_list.contains("3"));

    exchange.answering->store(true);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    const int sent = exchange.count(sub_text(DEPTH, 3));
    co_await pass_fake(120);
    EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), sent) << "an answered command is not sent again";

    exchange.server.close_all();
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && socket->ws_state == BinanceSpotWs::READY; }));
    EXPECT_TRUE(co_await until([&] { return exchange.count(sub_text(DEPTH, 4)) == 1; }));
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
  }());
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 4)), 1);
  EXPECT_GE(log_count("quote.log", "binance_spot_ws 启动，发送订阅命令 " + sub_text(DEPTH, 3)), 1);
  EXPECT_GE(log_count("quote.log", "binance_spot_ws 定时重新订阅，发送订阅命令 " + sub_text(DEPTH, 3)), 2);
  EXPECT_EQ(log_count("quote.log", "binance_spot_ws 服务器确认命令成功 4"), 1);
}

TEST_F(BinanceWsTest, UnansweredCommandsAreResentWithGrowingWaits) {
  bb::Timing quick;
  quick.resend_after = 2000ms;
  quick.resend_max = 60000ms;
  socket_timing = quick;
  Exchange exchange;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    // At least: on a loaded machine a poll can come after the first resend.
    EXPECT_TRUE(co_await until([&] { return exchange.count(sub_text(DEPTH, 3)) >= 1; }));
    co_await pass_fake(61);
  }());
  // Sent at about 0 s, then after waits of 2, 4, 8, 16 and 32 s: every 2 s
  // tick would have made about thirty.
  const int sent = exchange.count(sub_text(DEPTH, 3));
  EXPECT_GE(sent, 4);
  EXPECT_LE(sent, 7);
}

TEST_F(BinanceWsTest, FramesGoOutPacedOnePerGap) {
  // Real time here: the gaps are measured where the frames arrive.
  lib::time_util::reset_for_tests();
  conf::process_config::get().log_path.set(log_dir.path().string());
  bw::Timing base;
  base.supervision = 20ms;
  base.after_connect = 10ms;
  sockets().set_timing(base);  // before socket_for's join builds the socket
  bb::Timing paced;
  paced.command_gap = 60ms;
  socket_timing = paced;
  Exchange exchange;
  exchange.answering->store(true);
  const std::vector<std::string> streams = {"a@trade", "b@trade", "c@trade", "d@trade", "e@trade", "f@trade"};
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    // Three before the connection, three while it is up: all share one pacer.
    for (std::size_t i = 0; i < 3; ++i) co_await socket->subscribe(streams[i], streams[i], StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY; }));
    for (std::size_t i = 3; i < streams.size(); ++i) co_await socket->subscribe(streams[i], streams[i], StreamHandler());
    EXPECT_TRUE(co_await until([&] { return exchange.texts().size() >= streams.size(); }));
  }());
  std::lock_guard<std::mutex> lock(*exchange.mutex);
  ASSERT_GE(exchange.arrivals->size(), streams.size());
  // A frame that arrives late (a loaded machine) shortens the gap after it,
  // so the pace is read over two gaps and over the whole run: frames sent back
  // to back arrive within a few milliseconds of each other.
  const auto& arrivals = *exchange.arrivals;
  for (std::size_t i = 2; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 2], 90ms) << "frame " << i;
  }
  EXPECT_GE(arrivals.back() - arrivals.front(), 60ms * static_cast<int>(arrivals.size() - 1) - 30ms);
}

TEST_F(BinanceWsTest, PingsAreAnsweredAQuietLineGetsPongsAndSilenceReconnects) {
  // The fixture's patient resends stay: the fake time runs fast, and a slow
  // answer must not be taken for a lost one.
  bb::Timing quick = socket_timing;
  quick.silence_limit = 40;
  socket_timing = quick;
  Exchange exchange;
  exchange.answering->store(true);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY && socket->sub_list.empty(); }));
    exchange.server.ping_all("are you there");
    EXPECT_TRUE(co_await until([&] {
      const auto pongs = exchange.server.pongs();
      return std::find(pongs.begin(), pongs.end(), "are you there") != pongs.end();
    }));
    // Quiet for more than 5 s: unasked pongs with an empty payload.
    EXPECT_TRUE(co_await until([&] {
      const auto pongs = exchange.server.pongs();
      return std::count(pongs.begin(), pongs.end(), "") >= 3;
    }));
    // Quiet beyond the limit: closed, reopened, everything subscribed again
    // (the wait covers the whole silence limit).
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2; }, 60s));
    EXPECT_TRUE(co_await until([&] { return exchange.count(sub_text(DEPTH, 4)) == 1; }));
    EXPECT_EQ(exchange.server.open_connections(), 1);
  }());
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), 1);
}

TEST_F(BinanceWsTest, ASubscriptionMadeWhileDisconnectingIsServedAfterTheReconnect) {
  Exchange exchange;
  exchange.answering->store(true);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY && socket->sub_list.empty(); }));
    // The last stream goes: the socket is to give up its connection, and no
    // UNSUBSCRIBE is sent on it; a new stream is wanted at once.
    co_await socket->unsubscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_EQ(socket->ws_state, BinanceSpotWs::GOING_TO_DISCONNECT);
    co_await socket->subscribe(TRADE, TRADE, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2; }));
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY && socket->sub_list.empty(); }));
    EXPECT_EQ(exchange.count(sub_text(TRADE, 6)), 1);
    EXPECT_TRUE(socket->sub_queue.contains(TRADE));

    // The same, with the subscription arriving after the connection was closed.
    co_await socket->unsubscribe(TRADE, TRADE, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::IDLE; }));
    co_await socket->subscribe(DEPTH, DEPTH, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 3 && socket->sub_list.empty(); }));
  }());
  for (const std::string& text : exchange.texts()) EXPECT_EQ(text.find("UNSUBSCRIBE"), std::string::npos) << text;
}

TEST_F(BinanceWsTest, UnsubscribingSendsOnlyWhenAStreamIsGivenUpAndOthersRemain) {
  Exchange exchange;
  exchange.answering->store(true);
  Recorder first;
  Recorder second;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH, first.handler());
    co_await socket->subscribe(TRADE, TRADE, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == BinanceSpotWs::READY && socket->sub_list.empty() &&
                                            exchange.texts().size() == 2; }));
    // A second handler while ready: one more SUBSCRIBE with a fresh id, not recorded.
    co_await socket->subscribe(DEPTH, DEPTH, second.handler());
    co_await socket->subscribe(DEPTH, DEPTH, second.handler());
    EXPECT_EQ(socket->sub_queue.at(DEPTH).handler.size(), 2u);
    EXPECT_TRUE(socket->sub_list.empty());
    EXPECT_TRUE(co_await until([&] { return exchange.count(sub_text(DEPTH, 7)) == 1; }));
    // A handler that is not registered changes nothing and sends nothing.
    Recorder stranger;
    const std::size_t before = exchange.texts().size();
    EXPECT_EQ(before, 4u);
    co_await socket->unsubscribe(DEPTH, DEPTH, stranger.handler());
    co_await socket->unsubscribe(DEPTH, DEPTH, first.handler());
    EXPECT_EQ(socket->sub_queue.at(DEPTH).handler.size(), 1u);
    co_await pass_fake(1);
    EXPECT_EQ(exchange.texts().size(), before);
    // The last handler of a stream while others remain: one UNSUBSCRIBE.
    co_await socket->unsubscribe(DEPTH, DEPTH, second.handler());
    EXPECT_FALSE(socket->sub_queue.contains(DEPTH));
    EXPECT_TRUE(co_await until([&] { return socket->unsub_list.empty(); }));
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
