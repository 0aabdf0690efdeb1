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
#include "support/market_test.h"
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
using mt::g_steady;
using mt::pass_fake;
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

// A handler that keeps (key, payload).
struct Recorder {
  std::vector<std::pair<std::string, std::string>> got;
  StreamHandler handler() {
    return StreamHandler(this, [this](const std::string& key, std::string_view payload) -> asio::awaitable<void> {
      got.emplace_back(key, std::string(payload));
      co_return;
    });
  }
};

// OKX's public stream as a double: answers "ping" with "pong" while
// `ponging`, confirms every argument of a subscribe while `answering`, and
// keeps what it received with the fake steady time of its arrival.
struct Okx {
  std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ponging = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<double, std::string>>> arrivals =
      std::make_shared<std::vector<std::pair<double, std::string>>>();
  TlsWsServer server{TlsWsServer::Options{
      .tls = true,
      .greeting = {},
      .first_upgrade_delay = 0ms,
      .reply = [answering = answering, ponging = ponging, mutex = mutex,
                arrivals = arrivals](const std::string& text) -> std::vector<WsFrame> {
        {
          std::lock_guard<std::mutex> lock(*mutex);
          arrivals->emplace_back(g_steady.load(), text);
        }
        if (text == "ping") return ponging->load() ? std::vector<WsFrame>{WsFrame{"pong", false}} : std::vector<WsFrame>{};
        const Json request = lib::json_util::decode(text);
        if (!answering->load() || !request.is_object() || request.value("op", "") != "subscribe") return {};
        std::vector<WsFrame> confirmations;
        for (const Json& arg : request["args"]) {
          const Json confirmation = {{"event", "subscribe"}, {"arg", arg}, {"connId", "7c1f2a9e"}};
          confirmations.push_back(WsFrame{lib::json_util::encode(confirmation, ""), false});
        }
        return confirmations;
      }}};

  // Every request received, pings left out.
  std::vector<std::string> texts() const {
    std::vector<std::string> all;
    for (const WsFrame& frame : server.received()) {
      if (frame.data != "ping") all.push_back(frame.data);
    }
    return all;
  }
  int count(const std::string& text) const {
    const std::vector<WsFrame> all = server.received();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const WsFrame& f) { return f.data == text; }));
  }
  // Fake arrival times of one text.
  std::vector<double> times_of(const std::string& text) const {
    std::lock_guard<std::mutex> lock(*mutex);
    std::vector<double> times;
    for (const auto& [at, got] : *arrivals) {
      if (got == text) times.push_back(at);
    }
    return times;
  }
};

class PublicWsTest : public mt::MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    mt::reset_clocks();
    lib::time_util::set_wall_clock_for_tests([] { return mt::g_now.load(); });
    lib::time_util::set_steady_clock_for_tests([] { return g_steady.load(); });
    lib::time_util::set_wait_for_tests(mt::fast_wait);
    // Fake time runs fast: a subscribe is not sent again before its confirmation could come.
    periods.resend_after = 30000ms;
  }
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
  Okx okx;
  okx.answering->store(true);
  Recorder first;
  Recorder second;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, first.handler());
    // Nothing before the connection; the connection subscribes it.
    EXPECT_EQ(socket->ws_state, PublicWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ready(*socket) && socket->subscribed.contains(BTC_KEY); }));
    EXPECT_TRUE(socket->sub_list.empty());
    // While ready: a new key goes at once; a key the connection holds is not sent again.
    co_await socket->subscribe(ETH_TRADES, ETH_TRADES_KEY, StreamHandler());
    co_await socket->subscribe(BTC, BTC_KEY, second.handler());
    co_await socket->subscribe(BTC, BTC_KEY, first.handler());
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(ETH_TRADES_KEY); }));
    EXPECT_EQ(socket->sub_queue[BTC_KEY].handler.size(), 2u);
    // One handler of two leaves: nothing sent; the key's last: an unsubscribe.
    co_await socket->unsubscribe(BTC, BTC_KEY, first.handler());
    co_await socket->unsubscribe(BTC, BTC_KEY, second.handler());
    EXPECT_TRUE(co_await until([&] { return okx.texts().size() == 3; }));
    EXPECT_FALSE(socket->subscribed.contains(BTC_KEY));
    // The last key: the connection is given up without a frame.
    co_await socket->unsubscribe(ETH_TRADES, ETH_TRADES_KEY, StreamHandler());
    EXPECT_EQ(socket->ws_state, PublicWs::GOING_TO_DISCONNECT);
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
  // Only the test's own close ends a connection, and no subscribe goes twice on
  // one: on a slow build the fast fake clock would otherwise reach the silence
  // limit or the resend wait before the confirmations come.
  periods.ping_after = 3600;
  periods.silence_limit = 7200;
  periods.resend_after = 3600000ms;
  periods.resend_max = 3600000ms;
  Okx okx;
  okx.answering->store(true);
  std::vector<std::string> commands;
  std::vector<std::string> keys;
  for (int i = 0; i < 150; ++i) {
    commands.push_back(books("PAIR" + std::to_string(i) + "-USDT"));
    keys.push_back(command_key("books5", "PAIR" + std::to_string(i) + "-USDT"));
  }
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    for (std::size_t i = 0; i < commands.size(); ++i) co_await socket->subscribe(commands[i], keys[i], StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket) && socket->subscribed.size() == commands.size(); }));
    const std::size_t first = okx.texts().size();
    okx.server.close_all();
    EXPECT_TRUE(co_await until([&] { return okx.server.connections() == 2; }));
    EXPECT_TRUE(co_await until([&] {
      return ready(*socket) && okx.texts().size() == 2 * first && socket->subscribed.size() == commands.size();
    }));
  }());
  // Each connection's frames carry every subscription once, each frame under 4096 bytes.
  std::multiset<std::string> carried;
  const std::vector<std::string> texts = okx.texts();
  EXPECT_GE(texts.size(), 4u);
  for (const std::string& text : texts) {
    EXPECT_LT(text.size(), 4096u);
    const Json request = Json::parse(text);
    for (const Json& arg : request["args"]) carried.insert(lib::json_util::encode(arg, ""));
  }
  for (const std::string& command : commands) EXPECT_EQ(carried.count(command), 2u) << command;
}

TEST_F(PublicWsTest, AnUnconfirmedSubscribeIsResentWithGrowingWaitsInsideTheHourlyBudget) {
  // No ping or silence limit falls inside the hour of fake time: a pong late
  // on a loaded machine would reconnect, and the new connection has a budget
  // of its own.
  periods.ping_after = 7200;
  periods.silence_limit = 14400;
  periods.resend_after = 4000ms;
  periods.resend_max = 60000ms;
  periods.hourly_budget = 7;
  Okx okx;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return okx.count(sub_text({BTC})) >= 1; }));
    co_await pass_fake(400);
    // The budget is spent: nothing more goes out within the hour.
    EXPECT_EQ(okx.count(sub_text({BTC})), 7);
    co_await pass_fake(3600);
  }());
  const std::vector<double> times = okx.times_of(sub_text({BTC}));
  ASSERT_GE(times.size(), 8u);
  // Waits of 4, 8, 16, 32 and then 60 s, give or take a supervision pass.
  const std::vector<double> waits = {4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_NEAR(times[i + 1] - times[i], waits[i], 2.5) << "resend " << i + 1;
  }
  // Once the hour since the first request has passed, the budget takes one again.
  EXPECT_GE(times[7] - times[0], 3595);
  EXPECT_GE(log_count("process.log", "okex_v5_public_ws hourly request budget spent"), 1);
}

// The moving clocks at a tenth of their usual pace: a 2 s pass costs 20 real
// milliseconds, so a pong has tens of milliseconds to come back before the
// silence limit even on a loaded machine.
asio::awaitable<void> paced_wait(std::chrono::milliseconds duration) {
  if (!mt::g_frozen) {
    mt::g_now = mt::g_now + static_cast<double>(duration.count()) / 1000.0;
    mt::g_steady = mt::g_steady + static_cast<double>(duration.count()) / 1000.0;
  }
  co_await mt::pause(std::max<std::chrono::milliseconds>(1ms, duration / 100));
}

TEST_F(PublicWsTest, APingAfterFiveQuietSecondsAndAReconnectAfterTenWithGrowingWaits) {
  lib::time_util::set_wait_for_tests(paced_wait);
  Okx okx;
  okx.answering->store(true);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket) && socket->subscribed.contains(BTC_KEY); }));
    // Answered pings keep the line alive.
    co_await pass_fake(30);
    EXPECT_GE(okx.count("ping"), 3);
    EXPECT_EQ(okx.server.connections(), 1);
    const std::vector<double> pings = okx.times_of("ping");
    EXPECT_GT(pings[0] - okx.times_of(sub_text({BTC}))[0], 5);
    // Unanswered, and nowhere to reconnect to: closed after more than 10 s, then tries ever further apart.
    okx.ponging->store(false);
    const double unanswered_from = g_steady.load();
    socket->url = "wss://127.0.0.1:9/ws/v5/public";
    EXPECT_TRUE(co_await until([&] { return okx.server.open_connections() == 0; }));
    const double closed_at = g_steady.load();
    // The line was last heard at most a ping's wait (a pass past 5 s) before
    // the pings went unanswered, and is closed a pass past 10 s of silence.
    EXPECT_GE(closed_at - unanswered_from, 4);
    EXPECT_LE(closed_at - unanswered_from, 14);
    std::vector<double> tries;
    std::int64_t seen = socket->reconnect_number;
    while (tries.size() < 4) {
      co_await pass_fake(1);
      if (socket->reconnect_number != seen) {
        seen = socket->reconnect_number;
        tries.push_back(g_steady.load());
      }
    }
    for (std::size_t i = 2; i < tries.size(); ++i) EXPECT_GT(tries[i] - tries[i - 1], tries[i - 1] - tries[i - 2]);
  }());
}

TEST_F(PublicWsTest, ASubscribeMadeWhileDisconnectingIsServedAfterTheReconnect) {
  Okx okx;
  okx.answering->store(true);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(okx);
    co_await socket->subscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket) && socket->subscribed.contains(BTC_KEY); }));
    co_await socket->unsubscribe(BTC, BTC_KEY, StreamHandler());
    EXPECT_EQ(socket->ws_state, PublicWs::GOING_TO_DISCONNECT);
    co_await socket->subscribe(ETH_TRADES, ETH_TRADES_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return okx.server.connections() == 2 && ready(*socket) &&
                                            socket->subscribed.contains(ETH_TRADES_KEY); }));
  }());
  const std::vector<std::string> expected = {sub_text({BTC}), sub_text({ETH_TRADES})};
  EXPECT_EQ(okx.texts(), expected);
}

TEST_F(PublicWsTest, PushesReachTheirKeysHandlersAndErrorsAreToldOncePerCode) {
  Okx okx;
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
    // Two items: the first is the update; "data" before "arg", or blanks: read in full, the same.
    okx.server.send_all(WsFrame{R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"ts":"2"},{"ts":"3"}]})", false});
    okx.server.send_all(WsFrame{R"({"data":[{"ts":"4"},{"ts":"5"}],"arg":{"channel":"books5","instId":"BTC-USDT"}})", false});
    okx.server.send_all(WsFrame{R"( {"arg": {"channel": "books5", "instId": "BTC-USDT"}, "data": [ {"ts":"6"} ] } )", false});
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
    EXPECT_TRUE(co_await until([&] { return trade.got.size() == 1 && book_b.got.size() == 4; }));
    co_await mt::pause(50ms);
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
