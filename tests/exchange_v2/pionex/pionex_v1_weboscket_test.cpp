// Pionex's one public socket against a local TLS websocket server that plays
// Pionex: the exact SUBSCRIBE, UNSUBSCRIBE and PING frames, acknowledgements
// by "type" in any case, one subscribe per key whatever its handlers, no
// unsubscribe for a key never held, the socket idle with its last key and
// back for a subscribe made while it was leaving, the PING on a quiet line
// and the reconnect after 20 silent seconds with every key again, and frames
// handed to their key's handlers in order while a failing handler or a
// refusal of the server is logged.
#include "exchange_v2/pionex/v1/pionex_v1_weboscket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/base_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"
#include "support/market_test.h"
#include "support/tls_ws_server.h"

namespace {

namespace bw = exchange::base_websocket;
namespace pw = exchange_v2::pionex::v1::pionex_v1_weboscket;
namespace mt = support::market_test;
using lib::Json;
using mt::until;
using pw::AllWs;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;
using Recorder = mt::StreamRecorder;

// Pionex's public stream as a double: acknowledges every SUBSCRIBE and
// UNSUBSCRIBE in capitals while `answering`, answers a PING while `ponging`.
struct Pionex {
  std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> ponging = std::make_shared<std::atomic<bool>>(false);
  TlsWsServer server{TlsWsServer::Options{
      .tls = true,
      .greeting = {},
      .first_upgrade_delay = 0ms,
      .reply = [answering = answering, ponging = ponging](const std::string& text) -> std::vector<WsFrame> {
        const Json request = lib::json_util::decode(text);
        if (!request.is_object()) return {};
        const std::string op = request.value("op", "");
        if (op == "PING") {
          if (!ponging->load()) return {};
          return {WsFrame{lib::json_util::encode(Json{{"op", "PONG"}, {"timestamp", request["timestamp"]}}, ""), false}};
        }
        if (!answering->load() || (op != "SUBSCRIBE" && op != "UNSUBSCRIBE")) return {};
        const Json ack = {{"type", op == "SUBSCRIBE" ? "SUBSCRIBED" : "UNSUBSCRIBED"},
                          {"topic", request["topic"]},
                          {"symbol", request["symbol"]}};
        return {WsFrame{lib::json_util::encode(ack, ""), false}};
      }}};

  std::vector<std::string> texts() const {
    std::vector<std::string> all;
    for (const WsFrame& frame : server.received()) all.push_back(frame.data);
    return all;
  }
  int count(const std::string& text) const {
    const std::vector<std::string> all = texts();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  int count_containing(const std::string& part) const {
    const std::vector<std::string> all = texts();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }
};

const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

const std::string BOOK = pw::command_text("DEPTH", "BTC_USDT", 5);
const std::string BOOK_KEY = pw::command_key("DEPTH", "BTC_USDT");
const std::string TRADE = pw::command_text("TRADE", "BTC_USDT_PERP");
const std::string TRADE_KEY = pw::command_key("TRADE", "BTC_USDT_PERP");
const std::string BOOK_SUB = R"({"topic": "DEPTH", "symbol": "BTC_USDT", "limit": 5, "op": "SUBSCRIBE"})";
const std::string BOOK_UNSUB = R"({"topic": "DEPTH", "symbol": "BTC_USDT", "limit": 5, "op": "UNSUBSCRIBE"})";
const std::string TRADE_SUB = R"({"topic": "TRADE", "symbol": "BTC_USDT_PERP", "op": "SUBSCRIBE"})";

class PionexWsTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }
  std::shared_ptr<AllWs> socket_for(const Pionex& pionex) {
    lib::certifi_fix::set_path_for_tests(pionex.server.ca_file().string());
    std::shared_ptr<AllWs> socket = bw::get_socket<AllWs>(sockets(), Json::object(), this);
    socket->url = pionex.server.url("127.0.0.1", "/wsPub");
    socket->can_use_proxy = false;
    return socket;
  }
  static bool ready(const AllWs& socket) { return socket.ws_state == AllWs::READY; }
};

TEST(PionexWsCommand, CommandsKeysAndHeartbeatsArePionexsOwn) {
  EXPECT_EQ(BOOK, R"({"topic": "DEPTH", "symbol": "BTC_USDT", "limit": 5})");
  EXPECT_EQ(BOOK_KEY, "DEPTH:BTC_USDT");
  EXPECT_EQ(pw::op_text(BOOK, "SUBSCRIBE"), BOOK_SUB);
  EXPECT_EQ(pw::op_text(TRADE, "SUBSCRIBE"), TRADE_SUB);
  EXPECT_EQ(pw::heartbeat_text("PING", 1700000001250), R"({"op": "PING", "timestamp": 1700000001250})");
  EXPECT_EQ(std::string(AllWs::socket_name), "pionex_v1_ws");
  EXPECT_EQ(AllWs().url, "wss://ws.pionex.com/wsPub");
}

TEST_F(PionexWsTest, OneSubscribePerKeyAcksInCapitalsAndTheSocketLeavesWithItsLastKey) {
  Pionex pionex;
  Recorder first;
  Recorder second;
  Recorder trades;
  Recorder stranger;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(pionex);
    co_await socket->subscribe(BOOK, BOOK_KEY, first.handler());
    EXPECT_EQ(socket->ws_state, AllWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    // A second after the connection opened: every key, then a PING stamped when it was written.
    co_await advance_to(AFTER_CONNECT + 200ms);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BOOK_KEY) && pionex.texts().size() == 2; }));
    EXPECT_TRUE(socket->sub_list.empty());
    EXPECT_EQ(pionex.texts()[1], R"({"op": "PING", "timestamp": 1700000001250})");
    // A second handler of a held key sends nothing; a new key goes at once.
    co_await socket->subscribe(BOOK, BOOK_KEY, second.handler());
    const std::shared_ptr<bool> sent = beside(socket->subscribe(TRADE, TRADE_KEY, trades.handler()));
    co_await advance_to(AFTER_CONNECT + 400ms);
    EXPECT_TRUE(co_await until([&] { return *sent && socket->subscribed.contains(TRADE_KEY); }));
    EXPECT_EQ(socket->sub_queue.at(BOOK_KEY).handler.size(), 2u);
    // One handler of two, a stranger, or a key never subscribed: no frame.
    co_await socket->unsubscribe(BOOK, BOOK_KEY, first.handler());
    co_await socket->unsubscribe(BOOK, BOOK_KEY, stranger.handler());
    co_await socket->unsubscribe(pw::command_text("DEPTH", "ETH_USDT", 5), "DEPTH:ETH_USDT", stranger.handler());
    co_await socket->unsubscribe(pw::command_text("DEPTH", "ETH_USDT", 5), "DEPTH:ETH_USDT", {});
    // The key's last handler: its UNSUBSCRIBE, acknowledged.
    const std::shared_ptr<bool> left = beside(socket->unsubscribe(BOOK, BOOK_KEY, second.handler()));
    co_await advance_to(AFTER_CONNECT + 600ms);
    EXPECT_TRUE(co_await until([&] { return *left && pionex.count(BOOK_UNSUB) == 1 && socket->unsub_list.empty(); }));
    // The last key: the connection goes without a frame on the next pass.
    co_await socket->unsubscribe(TRADE, TRADE_KEY, trades.handler());
    EXPECT_EQ(socket->ws_state, AllWs::GOING_TO_DISCONNECT);
    co_await advance_to(PASS);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == AllWs::IDLE && pionex.server.open_connections() == 0; }));
    EXPECT_EQ(pionex.texts().size(), 4u);
  }());
  const std::vector<std::string> expected = {BOOK_SUB, R"({"op": "PING", "timestamp": 1700000001250})", TRADE_SUB,
                                             BOOK_UNSUB};
  EXPECT_EQ(pionex.texts(), expected);
  EXPECT_EQ(log_count("quote.log", "pionex_v1_ws 启动，发送订阅命令 " + BOOK), 1);
  EXPECT_EQ(log_count("quote.log", "pionex_v1_ws 实时，发送订阅命令 " + TRADE), 1);
  EXPECT_EQ(log_count("quote.log", "pionex_v1_ws 实时，发送取消订阅命令 " + BOOK), 1);
  EXPECT_EQ(log_count("quote.log", "pionex_v1_ws 服务器确认命令成功 " + BOOK_KEY), 2);
}

TEST_F(PionexWsTest, ASubscribeWhileTheSocketLeavesIsServedOnANewConnection) {
  Pionex pionex;
  Recorder book;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(pionex);
    co_await socket->subscribe(BOOK, BOOK_KEY, book.handler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT + 200ms);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BOOK_KEY); }));
    co_await socket->unsubscribe(BOOK, BOOK_KEY, book.handler());
    EXPECT_EQ(socket->ws_state, AllWs::GOING_TO_DISCONNECT);
    co_await socket->subscribe(TRADE, TRADE_KEY, book.handler());
    EXPECT_EQ(socket->ws_state, AllWs::GOING_TO_CONNECT);
    for (int pass = 1; pass <= 6 && pionex.count(TRADE_SUB) == 0; ++pass) {
      co_await advance_to(pass * PASS);
      co_await until([&] { return ready(*socket); }, 1s);
      co_await advance_to(pass * PASS + AFTER_CONNECT + 200ms);
      co_await until([&] { return pionex.count(TRADE_SUB) == 1; }, 1s);
    }
    EXPECT_EQ(pionex.count(TRADE_SUB), 1);
  }());
}

TEST_F(PionexWsTest, APingAfterFiveQuietSecondsAndAReconnectAfterTwentyWithEveryKeyAgain) {
  Pionex pionex;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(pionex);
    co_await socket->subscribe(BOOK, BOOK_KEY, {});
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT + 200ms);
    EXPECT_TRUE(co_await until([&] { return socket->subscribed.contains(BOOK_KEY) && pionex.texts().size() == 2; }));
    // The ack at 1 s is the last sign of life: no PING on the pass at 6 s, one at 8 s.
    co_await advance_to(3 * PASS);
    co_await mt::pause(20ms);
    EXPECT_EQ(pionex.count_containing(R"("op": "PING")"), 1);
    co_await advance_to(4 * PASS);
    EXPECT_TRUE(co_await until([&] { return pionex.count_containing(R"("op": "PING")") == 2; }));
    // Unanswered, a PING on every pass until the pass past 21 s ends the connection.
    for (int pass = 5; pass <= 10; ++pass) co_await advance_to(pass * PASS);
    co_await mt::pause(20ms);
    EXPECT_EQ(pionex.server.open_connections(), 1);
    co_await advance_to(11 * PASS);
    // Given up, and at once wanted again.
    EXPECT_TRUE(co_await until([&] { return socket->ws_state != AllWs::READY || pionex.server.connections() == 2; }));
    // The new connection subscribes every key again.
    for (int pass = 12; pass <= 20 && pionex.count(BOOK_SUB) < 2; ++pass) {
      co_await advance_to(pass * PASS);
      co_await until([&] { return ready(*socket); }, 1s);
      co_await advance_to(pass * PASS + AFTER_CONNECT + 200ms);
      co_await until([&] { return pionex.count(BOOK_SUB) == 2; }, 1s);
    }
    EXPECT_EQ(pionex.count(BOOK_SUB), 2);
    EXPECT_EQ(pionex.server.connections(), 2);
  }());
  EXPECT_EQ(log_count("quote.log", "pionex_v1_ws 主动断开连接"), 1);
}

TEST_F(PionexWsTest, AServerPingIsAnsweredWithAPong) {
  Pionex pionex;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(pionex);
    co_await socket->subscribe(BOOK, BOOK_KEY, {});
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await mt::feed(*socket, R"({"op":"Ping","timestamp":1})");
    EXPECT_TRUE(co_await until([&] { return pionex.count_containing(R"("op": "PONG")") == 1; }));
    // A PONG of the server is only a sign of life.
    co_await mt::feed(*socket, R"({"op":"PONG","timestamp":1})");
    co_await mt::pause(20ms);
    EXPECT_EQ(pionex.texts().size(), 1u);
  }());
}

// A handler that awaits a real pause on its first frame, so that later frames queue behind it.
struct SlowRecorder {
  std::vector<std::string> got;
  ::exchange::socket_dao::Subscriber<std::string_view> handler() {
    return ::exchange::socket_dao::Subscriber<std::string_view>(
        this, [this](const std::string&, std::string_view payload) -> asio::awaitable<void> {
          const bool first = got.empty();
          std::string text(payload);
          if (first) co_await mt::pause(30ms);
          got.push_back(std::move(text));
        });
  }
};

TEST_F(PionexWsTest, FramesReachTheirKeysHandlersInOrderAndFailuresAreLogged) {
  SlowRecorder slow;
  Recorder failing;
  Recorder book;
  Recorder trades;
  failing.fail = true;
  const std::string depth = support::data_file("pionex/ws_depth.json");
  const std::string trade = support::data_file("pionex/ws_trade.json");
  const std::string later = R"({"topic":"DEPTH","symbol":"BTC_USDT","data":{"bids":[],"asks":[]},"timestamp":2})";
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<AllWs>();
    co_await socket->subscribe(BOOK, BOOK_KEY, slow.handler());
    co_await socket->subscribe(BOOK, BOOK_KEY, failing.handler());
    co_await socket->subscribe(BOOK, BOOK_KEY, book.handler());
    co_await socket->subscribe(TRADE, TRADE_KEY, trades.handler());
    // The first book waits in its slow handler; the second queues behind it.
    const std::shared_ptr<bool> one = beside(mt::feed(*socket, depth));
    const std::shared_ptr<bool> two = beside(mt::feed(*socket, later));
    EXPECT_TRUE(co_await until([&] { return *one && *two && slow.got.size() == 2 && book.got.size() == 2; }));
    co_await mt::feed(*socket, trade);
    // Another symbol's case, an acknowledgement, a refusal twice, text that is no JSON: no handler.
    co_await mt::feed(*socket, R"({"topic":"DEPTH","symbol":"btc_usdt","data":{"bids":[],"asks":[]}})");
    co_await mt::feed(*socket, R"({"type":"subscribed","topic":"DEPTH","symbol":"BTC_USDT","data":{"bids":[],"asks":[]}})");
    co_await mt::feed(*socket, support::data_file("pionex/ws_error.json"));
    co_await mt::feed(*socket, support::data_file("pionex/ws_error.json"));
    co_await mt::feed(*socket, "not json");
    leave_socket<AllWs>();
  }());
  EXPECT_EQ(slow.got, (std::vector<std::string>{depth.substr(0, depth.find_last_not_of("\n") + 1), later}));
  ASSERT_EQ(book.got.size(), 2u);
  EXPECT_EQ(book.got[0].first, BOOK_KEY);
  EXPECT_EQ(Json::parse(book.got[0].second), Json::parse(depth));
  EXPECT_EQ(book.got[1].second, later);
  EXPECT_EQ(failing.got.size(), 2u);
  ASSERT_EQ(trades.got.size(), 1u);
  EXPECT_EQ(Json::parse(trades.got[0].second), Json::parse(trade));
  EXPECT_EQ(log_count("process.log", "handler failed"), 2);
  EXPECT_EQ(log_count("process.log", "pionex_v1_ws ERROR TOPIC_NOT_SUPPORTED for DEPTH:BTC_XYZ: symbol not supported"), 1);
  EXPECT_EQ(log_count("quote.log", "pionex_v1_ws 服务器确认命令成功 DEPTH:BTC_USDT"), 1);
}

}  // namespace
