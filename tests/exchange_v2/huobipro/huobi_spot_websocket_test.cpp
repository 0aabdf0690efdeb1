// Huobi's public spot socket against a local TLS websocket server that plays
// Huobi with gzip frames: the exact request frames with lower-case topics,
// only an "ok" answer taken as a confirmation (a refusal told once and asked
// again on growing waits), the server's ping answered, a ping after five
// quiet seconds and a reconnect after ten that subscribes everything again,
// a subscribe made while the connection is being given up served on the next
// one, and pushes handed over in arrival order.
#include "exchange_v2/huobipro/v1/huobi_spot_websocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/base_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"
#include "support/data_server.h"
#include "support/manual_clock.h"
#include "support/market_test.h"
#include "support/clocked_ws_server.h"
#include "support/tls_ws_server.h"

namespace {

namespace bw = exchange::base_websocket;
namespace hw = exchange_v2::huobipro::v1::huobi_spot_websocket;
namespace mt = support::market_test;
using hw::Periods;
using hw::SpotWs;
using hw::StreamHandler;
using lib::Json;
using mt::until;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;

using Recorder = support::market_test::StreamRecorder;

WsFrame gzipped(const std::string& text) { return WsFrame{support::DataServer::gzip_bytes(text), true}; }

// Huobi's public stream as a double: answers every request by its id with
// "ok", or with an error for a topic of the refused pair; answers a ping with
// its pong while ponging is switched on. What it receives is kept with the
// instant of its arrival on the test's clock.
std::vector<WsFrame> huobi_answer(const std::string& text, const support::ClockedWsServer::Switches& switches) {
  const Json request = lib::json_util::decode(text);
  if (!request.is_object()) return {};
  if (request.contains("ping")) {
    if (!switches.ponging.load()) return {};
    return {gzipped(lib::json_util::encode(Json{{"pong", request["ping"]}}, ""))};
  }
  if (!request.contains("id")) return {};
  const bool sub = request.contains("sub");
  const std::string topic = request.value(sub ? "sub" : "unsub", "");
  Json answer = {{"id", request["id"]}};
  if (topic.find("btcxyz") != std::string::npos) {
    answer["status"] = "error";
    answer["err-code"] = "bad-request";
    answer["err-msg"] = "invalid topic " + topic;
  } else {
    answer["status"] = "ok";
    answer[sub ? "subbed" : "unsubbed"] = topic;
  }
  answer["ts"] = 1494301904959;
  return {gzipped(lib::json_util::encode(answer, ""))};
}

struct Huobi : support::ClockedWsServer {
  explicit Huobi(const support::ManualClock& clock) : ClockedWsServer(clock, huobi_answer) {}
};

std::string sub(const std::string& topic, std::int64_t id) { return hw::request_text(true, id, topic); }
std::string unsub(const std::string& topic, std::int64_t id) { return hw::request_text(false, id, topic); }

const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

const std::string BOOK = hw::book_topic("BTCUSDT");
const std::string TICKER = hw::ticker_topic("EthUsdt");
const std::string REFUSED = hw::book_topic("BTCXYZ");

class HuobiWsTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  std::shared_ptr<SpotWs> socket_for(const Huobi& huobi) {
    lib::certifi_fix::set_path_for_tests(huobi.server.ca_file().string());
    std::shared_ptr<SpotWs> socket = bw::get_socket<SpotWs>(sockets(), Json::object(), this);
    socket->url = huobi.server.url("127.0.0.1", "/ws");
    socket->can_use_proxy = false;
    socket->timing = periods;
    return socket;
  }
  static bool ready(const SpotWs& socket) { return socket.ws_state == SpotWs::READY; }
  // The socket of the book's topic, connected and its subscription confirmed.
  asio::awaitable<std::shared_ptr<SpotWs>> connected(const Huobi& huobi) {
    auto socket = socket_for(huobi);
    co_await socket->subscribe(BOOK, BOOK, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    co_return socket;
  }

  Periods periods;
};

TEST(HuobiWsCommand, TopicsAreLowerCaseAndRequestsHuobisOwn) {
  EXPECT_EQ(BOOK, "market.btcusdt.mbp.refresh.5");
  EXPECT_EQ(TICKER, "market.ethusdt.ticker");
  EXPECT_EQ(hw::trade_topic("BTCUSDT"), "market.btcusdt.trade.detail");
  EXPECT_EQ(sub(BOOK, 7), R"({"sub": "market.btcusdt.mbp.refresh.5", "id": "7"})");
  EXPECT_EQ(unsub(TICKER, 8), R"({"unsub": "market.ethusdt.ticker", "id": "8"})");
  EXPECT_EQ(std::string(SpotWs::socket_name), "huobi_v1_ws");
  EXPECT_EQ(SpotWs().url, "wss://api.huobi.pro/ws");
}

TEST_F(HuobiWsTest, OnlyAnOkAnswerConfirmsAndARefusalIsToldOnceAndAskedAgainOnGrowingWaits) {
  // The requests alone cross the socket: no ping falls inside the test.
  periods.ping_after = 7200;
  periods.silence_limit = 14400;
  Huobi huobi(clock);
  Recorder ticker;
  const std::chrono::milliseconds gap = periods.command_gap;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(huobi);
    co_await socket->subscribe(BOOK, BOOK, StreamHandler());
    co_await socket->subscribe(REFUSED, REFUSED, StreamHandler());
    // Nothing before the connection; the connection subscribes a second after it opened, topics in order.
    EXPECT_EQ(socket->ws_state, SpotWs::GOING_TO_CONNECT);
    EXPECT_TRUE(huobi.texts().empty());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await next_arrival(huobi, sub(BOOK, 4), AFTER_CONNECT);
    co_await next_arrival(huobi, sub(REFUSED, 5), AFTER_CONNECT + gap);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.size() == 1 && log_count("process.log", "refused") == 1; }));
    EXPECT_TRUE(socket->sub_list.contains("5"));
    // Refused again and again: asked 2 s after its send, then 4 s, then 8 s
    // (on the passes every 2 s), still pending and told only once.
    co_await next_arrival(huobi, sub(REFUSED, 5), 2 * PASS);
    co_await next_arrival(huobi, sub(REFUSED, 5), 4 * PASS);
    co_await next_arrival(huobi, sub(REFUSED, 5), 8 * PASS);
    co_await mt::pause(20ms);
    EXPECT_TRUE(socket->sub_list.contains("5"));
    // A new topic while ready goes at once; the last of a topic's handlers unsubscribes it.
    const std::shared_ptr<bool> sent = beside(socket->subscribe(TICKER, TICKER, ticker.handler()));
    co_await next_arrival(huobi, sub(TICKER, 6), 8 * PASS + gap);
    EXPECT_TRUE(co_await until([&] { return *sent && !socket->sub_list.contains("6"); }));
    const std::shared_ptr<bool> left = beside(socket->unsubscribe(TICKER, TICKER, ticker.handler()));
    co_await next_arrival(huobi, unsub(TICKER, 7), 8 * PASS + 2 * gap);
    EXPECT_TRUE(co_await until([&] { return *left && socket->unsub_list.empty(); }));
  }());
  EXPECT_EQ(log_count("process.log", "huobi_v1_ws request 5 refused: subscribe " + REFUSED +
                                         ", error bad-request invalid topic " + REFUSED),
            1);
  EXPECT_EQ(log_count("quote.log", "huobi_v1_ws 服务器确认命令成功 4"), 1);
  EXPECT_EQ(log_count("quote.log", "huobi_v1_ws 服务器确认命令成功 5"), 0);
  EXPECT_EQ(log_count("quote.log", "huobi_v1_ws 定时重新订阅，发送订阅命令 " + sub(REFUSED, 5)), 3);
  EXPECT_EQ(log_count("quote.log", "huobi_v1_ws 实时，发送取消订阅命令 " + unsub(TICKER, 7)), 1);
}

TEST_F(HuobiWsTest, ThePingIsAnsweredAQuietLineIsPingedAndASilentOneReconnectsAndSubscribesAgain) {
  Huobi huobi(clock);
  run([&]() -> asio::awaitable<void> {
    auto socket = co_await connected(huobi);
    // The server's ping: its value goes back unchanged, in the pacer's turn.
    huobi.server.send_all(gzipped(support::data_file("huobipro/ws_ping.json")));
    co_await mt::pause(20ms);
    co_await advance_to(AFTER_CONNECT + periods.command_gap);
    EXPECT_TRUE(co_await until([&] { return huobi.count(R"({"pong": 1492420473027})") == 1; }));
    // The ping, a second frame before the watchdog's look at 2 s, is the last
    // sign of life: in whole seconds on the passes every 2 s, the first past
    // 5 s of silence pings, and so does every pass until the first past 10 s closes.
    co_await next_arrival(huobi, R"({"ping": 1700000008})", 4 * PASS);
    co_await next_arrival(huobi, R"({"ping": 1700000010})", 5 * PASS);
    co_await next_arrival(huobi, R"({"ping": 1700000012})", 6 * PASS);
    EXPECT_EQ(huobi.server.open_connections(), 1);
    co_await advance_to(7 * PASS);
    EXPECT_TRUE(co_await until([&] { return huobi.server.open_connections() == 0; }));
    EXPECT_EQ(huobi.count(R"({"ping": 1700000014})"), 0);
    // The server sees the close before the socket does: wait for the socket too.
    EXPECT_TRUE(co_await until([&] { return !ready(*socket); }));
    // The next connection asks for the topic again under a new id.
    std::chrono::milliseconds at = 7 * PASS;
    while (!ready(*socket) && at < 20 * PASS) {
      at += PASS;
      co_await advance_to(at);
      co_await until([&] { return ready(*socket); }, 1s);
    }
    // The socket may see its connection before the server has counted it.
    EXPECT_TRUE(co_await until([&] { return huobi.server.connections() == 2; }));
    co_await next_arrival(huobi, sub(BOOK, 4), at + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
  }());
  EXPECT_EQ(huobi.count(sub(BOOK, 3)), 1);
}

TEST_F(HuobiWsTest, ASubscribeWhileTheConnectionIsGivenUpIsServedOnTheNextOne) {
  Huobi huobi(clock);
  run([&]() -> asio::awaitable<void> {
    auto socket = co_await connected(huobi);
    // The last topic goes: the connection is to be given up; a new topic comes before it is.
    co_await socket->unsubscribe(BOOK, BOOK, StreamHandler());
    EXPECT_EQ(socket->ws_state, SpotWs::GOING_TO_DISCONNECT);
    co_await socket->subscribe(TICKER, TICKER, StreamHandler());
    for (int pass = 1; pass <= 3; ++pass) co_await advance_to(pass * PASS);
    EXPECT_TRUE(co_await until([&] { return huobi.server.connections() == 2 && ready(*socket); }));
    co_await advance_to(3 * PASS + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return huobi.count(sub(TICKER, 6)) == 1 && socket->sub_list.empty(); }));
  }());
}

asio::awaitable<void> feed_gzip(bw::BaseWs& socket, const std::string& text) {
  bw::Frame frame{support::DataServer::gzip_bytes(text), true};
  co_await socket.on_message(std::move(frame));
}

TEST_F(HuobiWsTest, PushesReachTheirTopicsHandlersInOrderWithThePushsTime) {
  Recorder book;
  Recorder ticker;
  Recorder trade;
  Recorder slow;
  run([&]() -> asio::awaitable<void> {
    auto socket = offline_socket<SpotWs>();
    co_await socket->subscribe(BOOK, BOOK, book.handler());
    co_await socket->subscribe(TICKER, TICKER, ticker.handler());
    co_await socket->subscribe(hw::trade_topic("btcusdt"), hw::trade_topic("btcusdt"), trade.handler());
    co_await feed_gzip(*socket, support::data_file("huobipro/ws_book.json"));
    co_await feed_gzip(*socket, support::data_file("huobipro/ws_trade.json"));
    // Each drops itself: no gzip and no JSON, a push without its tick (told),
    // a topic nobody holds, an answer carrying a topic (silently).
    co_await mt::feed(*socket, "not json");
    co_await feed_gzip(*socket, R"({"ch":"market.btcusdt.mbp.refresh.5","ts":1})");
    co_await feed_gzip(*socket, R"({"ch":"market.ltcusdt.ticker","ts":1,"tick":{"lastPrice":1}})");
    co_await feed_gzip(*socket, R"({"id":"9","status":"ok","ch":"market.btcusdt.mbp.refresh.5","tick":{}})");
    // Upper-case topics and a push without its time; an empty tick.
    co_await feed_gzip(*socket, R"({"ch":"MARKET.ETHUSDT.TICKER","tick":{"lastPrice":"2","ts":5}})");
    co_await feed_gzip(*socket, R"({"ch":"market.ethusdt.ticker","ts":6,"tick":{ }})");
    // A handler that waits keeps the later frames behind it, in their order.
    co_await socket->subscribe(BOOK, BOOK, StreamHandler(&slow, [&slow](const std::string& key, std::string_view payload) -> asio::awaitable<void> {
      co_await mt::pause(5ms);
      slow.got.emplace_back(key, std::string(payload));
    }));
    for (int i = 1; i <= 3; ++i) {
      bw::Frame frame{support::DataServer::gzip_bytes(R"({"ch":"market.btcusdt.mbp.refresh.5","ts":)" + std::to_string(i) +
                                                      R"(,"tick":{"bids":[],"asks":[]}})"),
                      true};
      ::exchange::socket_dao::Handover rest = socket->receive(frame);
      if (!rest.done()) beside(std::move(rest).rest());
    }
    EXPECT_TRUE(co_await until([&] { return slow.got.size() == 3; }));
    leave_socket<SpotWs>();
  }());
  // The push's time replaces none of the tick's members but its "ts".
  ASSERT_EQ(book.got.size(), 4u);
  const Json book_push = Json::parse(support::data_file("huobipro/ws_book.json"));
  Json expected_book = book_push["tick"];
  expected_book["ts"] = book_push["ts"];
  EXPECT_EQ(Json::parse(book.got[0].second), expected_book);
  EXPECT_EQ(book.got[0].first, BOOK);
  ASSERT_EQ(slow.got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Json::parse(slow.got[i].second)["ts"], i + 1);
    EXPECT_EQ(book.got[i + 1].second, slow.got[i].second);
  }
  ASSERT_EQ(trade.got.size(), 1u);
  const Json trade_tick = Json::parse(support::data_file("huobipro/ws_trade.json"));
  Json expected_trade = trade_tick["tick"];
  expected_trade["ts"] = trade_tick["ts"];
  EXPECT_EQ(Json::parse(trade.got[0].second), expected_trade);
  EXPECT_EQ(trade.got[0].first, "market.btcusdt.trade.detail");
  ASSERT_EQ(ticker.got.size(), 2u);
  EXPECT_EQ(ticker.got[0].first, TICKER);
  EXPECT_EQ(ticker.got[0].second, R"({"lastPrice":"2","ts":5, "ts": null})");
  EXPECT_EQ(ticker.got[1].second, R"({"ts": 6})");
  EXPECT_EQ(log_count("process.log", "market.btcusdt.mbp.refresh.5 push without a tick object"), 1);
  EXPECT_EQ(log_count("quote.log", "服务器确认命令成功 9"), 1);
}

}  // namespace
