// The shared OKX public socket against a local TLS websocket server that
// plays OKX: the exact subscribe and unsubscribe texts, re-subscription on
// every connection in frames under the size cap, resends backed off inside
// the hourly budget, the ping and the silence watchdog, a subscription made
// while the socket gives its connection up, the pushes handed to their key's
// handlers, and OKX's error and notice frames.
#include "exchange_v2/okex/v1/public_websocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/base_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/time_util.h"
#include "support/data_file.h"
#include "support/manual_clock.h"
#include "support/market_test.h"
#include "support/clocked_ws_server.h"
#include "support/tls_ws_server.h"

namespace {

namespace bw = exchange::base_websocket;
namespace mt = support::market_test;
using exchange_v2::okex::v1::public_websocket::command_key;
using exchange_v2::okex::v1::public_websocket::command_text;
using exchange_v2::okex::v1::public_websocket::Periods;
using exchange_v2::okex::v1::public_websocket::PublicWs;
using exchange_v2::okex::v1::public_websocket::StreamHandler;
using lib::Json;
using mt::until;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;

std::string sub_text(const std::vector<std::string>& args) {
  std::string text = R"({"op": "subscribe", "args": [)";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i > 0 ? ", " : "") + args[i];
  return text + "]}";
}
std::string books(const std::string& inst) { return command_text("books5", inst); }

using Recorder = support::market_test::StreamRecorder;

// OKX's public stream as a double: answers "ping" with "pong" while
// ponging is switched on (at first it is), confirms every argument of a
// subscribe while answering is (at first it is not), and keeps what it
// received with the instant of its arrival on the test's clock (which stands
// still while a frame crosses the socket); "ping" is left out of texts() and
// times().
std::vector<WsFrame> okx_answer(const std::string& text, const support::ClockedWsServer::Switches& switches) {
  if (text == "ping") {
    return switches.ponging.load() ? std::vector<WsFrame>{WsFrame{"pong", false}} : std::vector<WsFrame>{};
  }
  const Json request = lib::json_util::decode(text);
  if (!switches.answering.load() || !request.is_object() || request.value("op", "") != "subscribe") return {};
  std::vector<WsFrame> confirmations;
  for (const Json& arg : request["args"]) {
    const Json confirmation = {{"event", "subscribe"}, {"arg", arg}, {"connId", "7c1f2a9e"}};
    confirmations.push_back(WsFrame{lib::json_util::encode(confirmation, ""), false});
  }
  return confirmations;
}

struct Okx : support::ClockedWsServer {
  explicit Okx(const support::ManualClock& clock) : ClockedWsServer(clock, okx_answer, "ping") {
    switches().answering = false;
    switches().ponging = true;
  }
};

// The shipped periods of every socket: a supervision pass every 2 s from the
// socket's start (at 0), and the subscribes of a connection a second after
// it opened.
const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

class PublicWsTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  std::shared_ptr<PublicWs> socket_for(const Okx& okx) {
    lib::certifi_fix::set_path_for_tests(okx.server.ca_file().string());
    std::shared_ptr<PublicWs> socket = bw::get_socket<PublicWs>(sockets(), Json::object(), this);
    socket->url = okx.server.url("127.0.0.1", "/ws/v5/public");
    socket->can_use_proxy = false;
    socket->timing = periods;
    return socket;
  }
  static bool ready(const PublicWs& socket) { return socket.ws_state == PublicWs::READY; }

  Periods periods;
  const std::string BTC = books("BTC-USDT");
  const std::string BTC_KEY = command_key("books5", "BTC-USDT");
  const std::string ETH_TRADES = command_text("trades", "ETH-USDT");
  const std::string ETH_TRADES_KEY = command_key("trades", "ETH-USDT");
  // The subscribes of one of them.
  const std::string BTC_SUB = sub_text({BTC});
  const std::string ETH_TRADES_SUB = sub_text({ETH_TRADES});
};

TEST(PublicWsCommand, TheArgumentAndKeyAreOkxsOwn) {
  EXPECT_EQ(command_text("books5", "BTC-USDT"), R"({"channel": "books5", "instId": "BTC-USDT"})");
  EXPECT_EQ(command_key("tickers", "BTC-USDT-SWAP"), "tickers@BTC-USDT-SWAP");
  // A quote in an instrument stays inside the text instead of breaking the frame.
  EXPECT_EQ(Json::parse(command_text("trades", "a\"b"))["instId"], "a\"b");
  EXPECT_EQ(std::string(PublicWs::socket_name), "okex_v5_public_ws");
  EXPECT_EQ(PublicWs().url, "wss://ws.okx.com:8443/ws/v5/public");
}

TEST_F(PublicWsTest, SubscribesExactlyOnceAKeyUnsubscribesAndClosesWithTheLastKey) {
  Okx okx(clock);
  okx.switches().answering.store(true);
  Recorder first;
  Recorder second;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, first.handler());
    // Nothing before the connection; the connection subscribes it.
    EXPECT_EQ(socket->ws_state, PublicWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await next_arrival(okx, BTC_SUB, AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BTC_KEY); }));
    EXPECT_TRUE(socket->sub_list.empty());
    // While ready: a new key goes in the pacer's turn, a command gap after the
    // frame before; a key the connection holds is not sent again.
    const std::shared_ptr<bool> sent = beside(socket->subscribe(ETH_TRADES, ETH_TRADES_KEY, StreamHandler()));
    co_await socket->subscribe(BTC, BTC_KEY, second.handler());
    co_await socket->subscribe(BTC, BTC_KEY, first.handler());
    co_await next_arrival(okx, ETH_TRADES_SUB, AFTER_CONNECT + periods.command_gap);
    EXPECT_TRUE(co_await until([&] { return *sent && socket->subscribed.contains(ETH_TRADES_KEY); }));
    EXPECT_EQ(socket->sub_queue[BTC_KEY].handler.size(), 2u);
    // One handler of two leaves: nothing sent; the key's last: an unsubscribe, in its turn.
    co_await socket->unsubscribe(BTC, BTC_KEY, first.handler());
    const std::string unsubscribe = R"({"op": "unsubscribe", "args": [)" + BTC + "]}";
    const std::shared_ptr<bool> left = beside(socket->unsubscribe(BTC, BTC_KEY, second.handler()));
    co_await next_arrival(okx, unsubscribe, AFTER_CONNECT + 2 * periods.command_gap);
    EXPECT_TRUE(co_await until([&] { return *left; }));
    EXPECT_FALSE(socket->subscribed.contains(BTC_KEY));
    // The last key: the connection is given up without a frame, on the next pass.
    co_await socket->unsubscribe(ETH_TRADES, ETH_TRADES_KEY, StreamHandler());
    EXPECT_EQ(socket->ws_state, PublicWs::GOING_TO_DISCONNECT);
    co_await advance_to(PASS - 1ms);
    EXPECT_EQ(okx.server.open_connections(), 1);
    co_await advance_to(PASS);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == PublicWs::IDLE && okx.server.open_connections() == 0; }));
  }());
  const std::vector<std::string> expected = {sub_text({BTC}), sub_text({ETH_TRADES}),
                                             R"({"op": "unsubscribe", "args": [)" + BTC + "]}"};
  EXPECT_EQ(okx.texts(), expected);
  EXPECT_EQ(log_count("quote.log", "okex_v5_public_ws 启动，发送订阅命令 [" + BTC + "]"), 1);
  EXPECT_EQ(log_count("quote.log", "okex_v5_public_ws 实时，发送订阅命令 [" + ETH_TRADES + "]"), 1);
  EXPECT_EQ(log_count("quote.log", "okex_v5_public_ws 实时，发送取消订阅命令 " + BTC), 1);
  EXPECT_EQ(log_count("quote.log", "okex_v5_public_ws 服务器确认命令成功 " + BTC_KEY), 1);
}

TEST_F(PublicWsTest, EveryConnectionSubscribesEverythingInFramesUnderTheCap) {
  Okx okx(clock);
  okx.switches().answering.store(true);
  std::vector<std::string> commands;
  std::vector<std::string> keys;
  for (int i = 0; i < 150; ++i) {
    commands.push_back(books("PAIR" + std::to_string(i) + "-USDT"));
    keys.push_back(command_key("books5", "PAIR" + std::to_string(i) + "-USDT"));
  }
  // Two frames a connection, a command gap apart, a second after it opened;
  // the reconnect waits 2 s after the first attempt (made at 0): it comes on
  // the first pass after that, at 4 s.
  const std::chrono::milliseconds reopened = 2 * PASS;
  const std::vector<std::chrono::milliseconds> sends = {
      AFTER_CONNECT, AFTER_CONNECT + periods.command_gap, reopened + AFTER_CONNECT,
      reopened + AFTER_CONNECT + periods.command_gap};
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    for (std::size_t i = 0; i < commands.size(); ++i) co_await socket->subscribe(commands[i], keys[i], StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    for (std::size_t i = 0; i < 2; ++i) {
      co_await advance_to(sends[i]);
      EXPECT_TRUE(co_await until([&] { return okx.times().size() == i + 1; }));
    }
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.size() == commands.size(); }));
    okx.server.close_all();
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == PublicWs::GOING_TO_CONNECT; }));
    co_await advance_to(reopened - 1ms);
    EXPECT_EQ(okx.server.connections(), 1);
    co_await advance_to(reopened);
    EXPECT_TRUE(co_await until([&] { return okx.server.connections() == 2 && ready(*socket); }));
    for (std::size_t i = 2; i < 4; ++i) {
      co_await advance_to(sends[i]);
      EXPECT_TRUE(co_await until([&] { return okx.times().size() == i + 1; }));
    }
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.size() == commands.size(); }));
  }());
  EXPECT_EQ(okx.times(), sends);
  // Each connection's frames carry every subscription once, each frame under 4096 bytes.
  std::multiset<std::string> carried;
  const std::vector<std::string> texts = okx.texts();
  EXPECT_EQ(texts.size(), 4u);
  for (const std::string& text : texts) {
    EXPECT_LT(text.size(), 4096u);
    const Json request = Json::parse(text);
    for (const Json& arg : request["args"]) carried.insert(lib::json_util::encode(arg, ""));
  }
  for (const std::string& command : commands) EXPECT_EQ(carried.count(command), 2u) << command;
}

TEST_F(PublicWsTest, AnUnconfirmedSubscribeIsResentWithGrowingWaitsInsideTheHourlyBudget) {
  // The resends alone cross the socket: no ping falls inside the test's hour.
  periods.ping_after = 7200;
  periods.silence_limit = 14400;
  periods.resend_after = 4000ms;
  periods.resend_max = 60000ms;
  periods.hourly_budget = 7;
  Okx okx(clock);
  const std::string text = sub_text({BTC});
  // Sent a second after the connection opened (at 0), then again on the
  // first pass (every 2 s from 0) at or after each wait: 4 s, doubled each
  // time up to 60 s. The seventh send spends the budget: the pass due at
  // 242 s finds no room, and the next goes out on the first pass after the
  // hour since the first send, at 3601 s.
  const std::vector<std::chrono::milliseconds> sends = {1s, 6s, 14s, 30s, 62s, 122s, 182s, 3602s};
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    for (const std::chrono::milliseconds at : sends) co_await next_arrival(okx, text, at);
  }());
  EXPECT_EQ(okx.times_of(text), sends);
  EXPECT_EQ(log_count("process.log", "okex_v5_public_ws hourly request budget spent"), 1);
}

TEST_F(PublicWsTest, APingAfterFiveQuietSecondsAndAReconnectAfterTenWithGrowingWaits) {
  Okx okx(clock);
  okx.switches().answering.store(true);
  // The confirmation, at 1 s, is the last sign of life. Silence is counted in
  // whole seconds on the passes (every 2 s from 0): the first that finds more
  // than 5 is at 8 s, and each pong, read at once, makes the next ping come
  // 6 s later.
  const std::vector<std::chrono::milliseconds> answered = {8s, 14s, 20s, 26s};
  // Unanswered after the pong of 26 s: a ping on every pass past 5 quiet
  // seconds, and the first pass past 10 closes the connection.
  const std::vector<std::chrono::milliseconds> unanswered = {32s, 34s, 36s};
  const std::chrono::milliseconds closed = 38s;
  // Then tries ever further apart: a wait of 2 s after the first attempt
  // (made at 0), then of 4, 6 and 8 s after each failed one, each on the first
  // pass past it.
  const std::vector<std::chrono::milliseconds> tries = {40s, 46s, 54s, 64s};
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BTC_KEY); }));
    for (const std::chrono::milliseconds at : answered) {
      co_await next_arrival(okx, "ping", at);
      EXPECT_TRUE(co_await until([&] { return socket->last_update == lib::time_util::steady_whole_seconds(); }))
          << "the pong of " << at.count() << " ms";
    }
    EXPECT_EQ(okx.server.connections(), 1);
    // Unanswered, and nowhere to reconnect to.
    okx.switches().ponging.store(false);
    socket->url = "wss://127.0.0.1:9/ws/v5/public";
    for (const std::chrono::milliseconds at : unanswered) co_await next_arrival(okx, "ping", at);
    co_await advance_to(closed - 1ms);
    EXPECT_EQ(okx.server.open_connections(), 1);
    co_await advance_to(closed);
    EXPECT_TRUE(co_await until([&] {
      return okx.server.open_connections() == 0 && socket->ws_state == PublicWs::GOING_TO_CONNECT;
    }));
    EXPECT_EQ(okx.count("ping"), 7);
    for (const std::chrono::milliseconds at : tries) {
      const std::int64_t before = socket->reconnect_number;
      co_await advance_to(at - 1ms);
      EXPECT_EQ(socket->reconnect_number, before) << at.count() << " ms";
      co_await advance_to(at);
      EXPECT_EQ(socket->reconnect_number, before + 1) << at.count() << " ms";
      EXPECT_EQ(socket->reconnect_time, lib::time_util::steady_whole_seconds()) << at.count() << " ms";
      EXPECT_TRUE(co_await until([&] { return socket->ws_state == PublicWs::GOING_TO_CONNECT; })) << at.count() << " ms";
    }
  }());
}

TEST_F(PublicWsTest, ASubscribeMadeWhileDisconnectingIsServedAfterTheReconnect) {
  Okx okx(clock);
  okx.switches().answering.store(true);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BTC_KEY); }));
    co_await socket->unsubscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_EQ(socket->ws_state, PublicWs::GOING_TO_DISCONNECT);
    co_await socket->subscribe(ETH_TRADES, ETH_TRADES_KEY, StreamHandler());
    // The connection is replaced on the first pass more than the reconnect
    // wait (2 s) after the first attempt (at 0): at 4 s; its subscribe a
    // second later.
    co_await advance_to(2 * PASS - 1ms);
    EXPECT_EQ(okx.server.connections(), 1);
    co_await advance_to(2 * PASS);
    EXPECT_TRUE(co_await until([&] { return okx.server.connections() == 2 && ready(*socket); }));
    co_await next_arrival(okx, ETH_TRADES_SUB, 2 * PASS + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(ETH_TRADES_KEY); }));
  }());
  const std::vector<std::string> expected = {sub_text({BTC}), sub_text({ETH_TRADES})};
  EXPECT_EQ(okx.texts(), expected);
}

TEST_F(PublicWsTest, PushesReachTheirKeysHandlersAndErrorsAreToldOncePerCode) {
  Okx okx(clock);
  Recorder book_a;
  Recorder book_b;
  Recorder trade;
  const std::string trades_key = command_key("trades", "BTC-USDT");
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, book_a.handler());
    co_await socket->subscribe(BTC, BTC_KEY, book_b.handler());
    co_await socket->subscribe(command_text("trades", "BTC-USDT"), trades_key, trade.handler());
    // One frame with both; OKX's confirmation (with its connId) settles one key, the other stays pending.
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return okx.texts().size() == 1; }));
    EXPECT_EQ(okx.texts()[0], sub_text({BTC, command_text("trades", "BTC-USDT")}));
    okx.server.send_all(WsFrame{support::data_file("okex/confirmation.json"), false});
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BTC_KEY); }));
    EXPECT_EQ(socket->sub_list.size(), 1u);
    EXPECT_TRUE(socket->sub_list.contains(trades_key));
    okx.server.send_all(WsFrame{R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT"},"connId":"7c1f2a9e"})", false});
    EXPECT_TRUE(co_await until([&] { return ready(*socket) && socket->subscribed.size() == 2; }));
    okx.server.send_all(WsFrame{support::data_file("okex/books5.json"), false});
    okx.server.send_all(WsFrame{support::data_file("okex/trades.json"), false});
    // Two items: the first is the update; "data" before "arg": read in full, the same.
    okx.server.send_all(WsFrame{R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"ts":"2"},{"ts":"3"}]})", false});
    okx.server.send_all(WsFrame{R"({"data":[{"ts":"4"},{"ts":"5"}],"arg":{"channel":"books5","instId":"BTC-USDT"}})", false});
    // No item, another instrument, another channel: nobody.
    okx.server.send_all(WsFrame{R"({"arg": {"channel": "books5", "instId": "BTC-USDT"}, "data": []})", false});
    okx.server.send_all(WsFrame{R"({"arg": {"channel": "books5", "instId": "ETH-USDT"}, "data": [{"asks": []}]})", false});
    okx.server.send_all(WsFrame{R"({"arg": {"channel": "books", "instId": "BTC-USDT"}, "data": [{"asks": []}]})", false});
    for (int i = 0; i < 2; ++i) {
      okx.server.send_all(WsFrame{support::data_file("okex/error.json"), false});
      okx.server.send_all(WsFrame{support::data_file("okex/notice.json"), false});
    }
    okx.server.send_all(WsFrame{"not json", false});
    okx.server.send_all(WsFrame{R"({"data": "last"})", false});
    // Blanks: read in full, the same. Frames are served in their order, so
    // once this one is in, every frame before it has been served.
    okx.server.send_all(WsFrame{R"( {"arg": {"channel": "books5", "instId": "BTC-USDT"}, "data": [ {"ts":"6"} ] } )", false});
    EXPECT_TRUE(co_await until([&] { return trade.got.size() == 1 && book_b.got.size() == 4; }));
  }());
  const Json frame = Json::parse(support::data_file("okex/books5.json"));
  ASSERT_EQ(book_a.got.size(), 4u);
  EXPECT_EQ(book_a.got[0].first, BTC_KEY);
  EXPECT_EQ(Json::parse(book_a.got[0].second), frame["data"][0]);
  EXPECT_EQ(book_a.got[1].second, R"({"ts":"2"})");
  EXPECT_EQ(book_a.got[2].second, R"({"ts":"4"})");
  EXPECT_EQ(book_a.got[3].second, R"({"ts":"6"})");
  EXPECT_EQ(book_b.got, book_a.got);
  ASSERT_EQ(trade.got.size(), 1u);
  EXPECT_EQ(Json::parse(trade.got[0].second), Json::parse(support::data_file("okex/trades.json"))["data"]);
  EXPECT_EQ(log_count("process.log", "okex_v5_public_ws error 60014: Requests too frequent."), 1);
  EXPECT_EQ(log_count("process.log", "okex_v5_public_ws notice 64008: The connection will soon be closed"), 1);
}

}  // namespace
