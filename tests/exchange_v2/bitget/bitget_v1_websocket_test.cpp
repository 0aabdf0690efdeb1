// Bitget's public v1 futures and spot sockets against a local TLS websocket
// server that plays Bitget: the exact subscribe and unsubscribe frames, the
// texts "ping" and "pong", resends of an unconfirmed subscribe and the
// subscriptions asked again on a new connection, one shared socket closed
// with its last user, and every push routed to its key's handlers in order,
// a failing handler or a malformed frame costing only itself.
#include "exchange_v2/bitget/v1/bitget_v1_websocket.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/base_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"
#include "support/manual_clock.h"
#include "support/market_test.h"
#include "support/tls_ws_server.h"

namespace {

namespace bw = exchange::base_websocket;
namespace bws = exchange_v2::bitget::v1::bitget_v1_websocket;
namespace mt = support::market_test;
using bws::command_key;
using bws::command_text;
using bws::FutureWs;
using bws::request_text;
using bws::SpotWs;
using lib::Json;
using mt::until;
using support::TlsWsServer;
using support::WsFrame;
using namespace std::chrono_literals;

using Recorder = support::market_test::StreamRecorder;

const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;
const std::chrono::milliseconds PASS = bw::Timing{}.supervision;

// Bitget's stream as a double: answers a "ping" with "pong" and, while
// `answering`, confirms each command with its "event" and "arg" and then
// pings the socket itself.
struct Bitget {
  std::shared_ptr<std::atomic<bool>> answering = std::make_shared<std::atomic<bool>>(true);
  TlsWsServer server{TlsWsServer::Options{
      .tls = true,
      .greeting = {},
      .first_upgrade_delay = 0ms,
      .reply = [answering = answering](const std::string& text) -> std::vector<WsFrame> {
        if (text == "ping") return {WsFrame{"pong", false}};
        const Json request = lib::json_util::decode(text);
        if (!answering->load() || !request.is_object() || !request.contains("args")) return {};
        const Json answer = {{"event", request["op"]}, {"arg", request["args"][0]}};
        return {WsFrame{lib::json_util::encode(answer, ""), false}, WsFrame{"ping", false}};
      }}};

  // What the socket sent, its "ping"s and "pong"s apart.
  std::vector<std::string> commands() const {
    std::vector<std::string> all;
    for (const WsFrame& frame : server.received()) {
      if (frame.data != "ping" && frame.data != "pong") all.push_back(frame.data);
    }
    return all;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const WsFrame& frame : server.received()) n += frame.data == text;
    return n;
  }
};

const std::string BOOK = command_text("mc", "books5", "BTCUSDT");
const std::string BOOK_KEY = command_key("mc", "books5", "BTCUSDT");
const std::string TICKER = command_text("mc", "ticker", "BTCUSDT");
const std::string TICKER_KEY = command_key("mc", "ticker", "BTCUSDT");
const std::string TRADE = command_text("mc", "trade", "BTCUSDT");
const std::string TRADE_KEY = command_key("mc", "trade", "BTCUSDT");

class BitgetWsTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  std::shared_ptr<FutureWs> socket_for(const Bitget& bitget) {
    lib::certifi_fix::set_path_for_tests(bitget.server.ca_file().string());
    std::shared_ptr<FutureWs> socket = bw::get_socket<FutureWs>(sockets(), Json::object(), this);
    socket->url = bitget.server.url("127.0.0.1", "/mix/v1/stream");
    socket->can_use_proxy = false;
    // No pacing: every frame goes when it is due, so only the resends wait on the clock.
    socket->timing.command_gap = 0ms;
    return socket;
  }
  static bool ready(const FutureWs& socket) { return socket.ws_state == FutureWs::READY; }
};

TEST(BitgetWsCommand, FramesKeysNamesAndTheLegacyStreamPaths) {
  EXPECT_EQ(BOOK, R"({"instType": "mc", "channel": "books5", "instId": "BTCUSDT"})");
  EXPECT_EQ(BOOK_KEY, "mc:books5:BTCUSDT");
  EXPECT_EQ(request_text(true, BOOK), R"({"op": "subscribe", "args": [{"instType": "mc", "channel": "books5", "instId": "BTCUSDT"}]})");
  EXPECT_EQ(request_text(false, BOOK), R"({"op": "unsubscribe", "args": [{"instType": "mc", "channel": "books5", "instId": "BTCUSDT"}]})");
  EXPECT_EQ(std::string(FutureWs::socket_name), "bitget_v1_future");
  EXPECT_EQ(std::string(SpotWs::socket_name), "bitget_v1_spot");
  EXPECT_EQ(FutureWs().url, "wss://ws.bitget.com/mix/v1/stream");
  EXPECT_EQ(SpotWs().url, "wss://ws.bitget.com/spot/v1/stream");
}

TEST_F(BitgetWsTest, ExactFramesPingAndPongAndTheSocketGoesIdleWithItsLastChannel) {
  Bitget bitget;
  Recorder first;
  Recorder second;
  Recorder ticker;
  Recorder stranger;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(bitget);
    co_await socket->subscribe(BOOK, BOOK_KEY, first.handler());
    // Nothing before the connection.
    EXPECT_EQ(socket->ws_state, FutureWs::GOING_TO_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    EXPECT_TRUE(bitget.commands().empty());
    // A second after the connection: its subscribe, then a "ping"; Bitget's own "ping" gets a "pong".
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return bitget.count("ping") >= 1 && socket->sub_list.empty(); }));
    EXPECT_TRUE(co_await until([&] { return bitget.count("pong") >= 1; }));
    // While ready: a new channel at once; a second handler of a held channel asks again.
    const std::shared_ptr<bool> sent = beside(socket->subscribe(TICKER, TICKER_KEY, ticker.handler()));
    EXPECT_TRUE(co_await until([&] { return *sent && socket->sub_list.empty(); }));
    const std::shared_ptr<bool> again = beside(socket->subscribe(BOOK, BOOK_KEY, second.handler()));
    EXPECT_TRUE(co_await until([&] { return *again && socket->sub_list.empty(); }));
    EXPECT_EQ(socket->sub_queue.at(BOOK_KEY).handler.size(), 2u);
    // One handler of two, or one the socket never had: nothing; the channel's last: its unsubscribe.
    co_await socket->unsubscribe(BOOK, BOOK_KEY, first.handler());
    co_await socket->unsubscribe(TICKER, TICKER_KEY, stranger.handler());
    const std::shared_ptr<bool> left = beside(socket->unsubscribe(BOOK, BOOK_KEY, second.handler()));
    EXPECT_TRUE(co_await until([&] { return *left && socket->unsub_list.empty(); }));
    // The last channel: the connection is given up on the next pass, without a frame.
    co_await socket->unsubscribe(TICKER, TICKER_KEY, ticker.handler());
    EXPECT_EQ(socket->ws_state, FutureWs::GOING_TO_DISCONNECT);
    co_await advance_to(PASS);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == FutureWs::IDLE && bitget.server.open_connections() == 0; }));
    co_await advance_to(5 * PASS);
    co_await mt::pause(20ms);
    EXPECT_EQ(bitget.server.connections(), 1);
  }());
  const std::vector<std::string> expected = {request_text(true, BOOK), request_text(true, TICKER),
                                             request_text(true, BOOK), request_text(false, BOOK)};
  EXPECT_EQ(bitget.commands(), expected);
  EXPECT_EQ(log_count("quote.log", "bitget_v1_future 启动，发送订阅命令 " + BOOK), 1);
  EXPECT_EQ(log_count("quote.log", "bitget_v1_future 实时，发送订阅命令 " + TICKER), 1);
  EXPECT_EQ(log_count("quote.log", "bitget_v1_future 实时，发送取消订阅命令 " + BOOK), 1);
  EXPECT_EQ(log_count("quote.log", "bitget_v1_future 服务器确认命令成功 " + BOOK_KEY), 3);
}

TEST_F(BitgetWsTest, AnUnconfirmedSubscribeGoesAgainAndANewConnectionAsksForEveryChannel) {
  Bitget bitget;
  bitget.answering->store(false);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(bitget);
    co_await socket->subscribe(BOOK, BOOK_KEY, bws::StreamHandler());
    co_await socket->subscribe(TRADE, TRADE_KEY, bws::StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return bitget.count(request_text(true, TRADE)) == 1; }));
    // Unconfirmed after its wait: on the next pass each goes again, and stays pending.
    co_await advance_to(2 * PASS);
    EXPECT_TRUE(co_await until([&] { return bitget.count(request_text(true, TRADE)) == 2; }));
    EXPECT_EQ(bitget.count(request_text(true, BOOK)), 2);
    EXPECT_EQ(socket->sub_list.size(), 2u);
    // Confirmed now: nothing goes again; a new connection asks for both afresh.
    bitget.answering->store(true);
    co_await mt::feed(*socket, support::data_file("bitget/ws_subscribed.json"));
    EXPECT_FALSE(socket->sub_list.contains(BOOK_KEY));
    co_await socket->ws_close();
    const auto asked_afresh = [&] {
      return bitget.server.connections() == 2 && bitget.count(request_text(true, BOOK)) == 3 &&
             bitget.count(request_text(true, TRADE)) >= 3 && socket->sub_list.empty();
    };
    for (int pass = 3; pass <= 8 && !asked_afresh(); ++pass) {
      co_await advance_to(pass * PASS);
      co_await until(asked_afresh, 1s);
    }
    EXPECT_TRUE(asked_afresh());
    co_return;
  }());
  EXPECT_GE(log_count("quote.log", "bitget_v1_future 定时重新订阅，发送订阅命令 " + BOOK), 1);
}

TEST_F(BitgetWsTest, OneSocketOfEachKindIsSharedAndClosesWithItsLastUser) {
  const int a = 0;
  const int b = 0;
  run([&]() -> asio::awaitable<void> {
    std::shared_ptr<FutureWs> one = bw::get_socket<FutureWs>(sockets(), Json::object(), &a);
    EXPECT_EQ(bw::get_socket<FutureWs>(sockets(), Json::object(), &b), one);
    std::shared_ptr<SpotWs> spot = bw::get_socket<SpotWs>(sockets(), Json::object(), &a);
    EXPECT_NE(static_cast<const void*>(spot.get()), static_cast<const void*>(one.get()));
    bw::close<FutureWs>(sockets(), Json::object(), &a);
    EXPECT_TRUE(one->run_state);
    bw::close<FutureWs>(sockets(), Json::object(), &b);
    EXPECT_FALSE(one->run_state);
    EXPECT_TRUE(spot->run_state);
    EXPECT_FALSE(registered<FutureWs>());
    bw::close<SpotWs>(sockets(), Json::object(), &a);
    EXPECT_FALSE(spot->run_state);
    co_return;
  }());
}

// Each canonical push reaches the handlers of its key with the whole "data"
// list; frames that name no held key, carry no "action" or cannot be read
// reach nobody.
TEST_F(BitgetWsTest, PushesReachTheirKeysHandlersInOrderAndAFailingHandlerFailsAlone) {
  struct Route {
    bool spot;
    std::string file;
    std::string key;
  };
  const std::vector<Route> routes = {
      {false, "bitget/ws_future_books5.json", "mc:books5:BTCUSDT"},
      {false, "bitget/ws_future_ticker.json", "mc:ticker:BTCUSDT"},
      {false, "bitget/ws_future_trade.json", "mc:trade:BTCUSDT"},
      {true, "bitget/ws_spot_books5.json", "sp:books5:ETHUSDT"},
      {true, "bitget/ws_spot_ticker.json", "sp:ticker:ETHUSDT"},
      {true, "bitget/ws_spot_trade.json", "sp:trade:ETHUSDT"},
  };
  std::vector<Recorder> recorders(routes.size());
  Recorder failing;
  failing.fail = true;
  run([&]() -> asio::awaitable<void> {
    auto future = offline_socket<FutureWs>();
    auto spot = offline_socket<SpotWs>();
    for (std::size_t i = 0; i < routes.size(); ++i) {
      bws::BitgetBaseWs& socket = routes[i].spot ? static_cast<bws::BitgetBaseWs&>(*spot) : *future;
      const Json arg = Json::parse(support::data_file(routes[i].file))["arg"];
      const std::string command = command_text(arg["instType"].get<std::string>(), arg["channel"].get<std::string>(),
                                               arg["instId"].get<std::string>());
      EXPECT_EQ(command_key(arg["instType"].get<std::string>(), arg["channel"].get<std::string>(),
                            arg["instId"].get<std::string>()),
                routes[i].key);
      // The failing handler goes first on the book; the other is still served.
      if (i == 0) co_await socket.subscribe(command, routes[i].key, failing.handler());
      co_await socket.subscribe(command, routes[i].key, recorders[i].handler());
    }
    for (const Route& route : routes) {
      bw::BaseWs& socket = route.spot ? static_cast<bw::BaseWs&>(*spot) : *future;
      co_await mt::feed(socket, support::data_file(route.file));
    }
    // A second book after the first, in order; then frames that reach nobody.
    co_await mt::feed(*future, R"({"action":"update","arg":{"instType":"mc","channel":"books5","instId":"BTCUSDT"},"data":[{"asks":[],"bids":[],"ts":"2"}]})");
    co_await mt::feed(*future, R"({"action":"update","arg":{"instType":"mc","channel":"books5","instId":"ETHUSDT"},"data":[]})");
    co_await mt::feed(*future, R"({"arg":{"instType":"mc","channel":"books5","instId":"BTCUSDT"},"data":[]})");
    co_await mt::feed(*future, support::data_file("bitget/ws_spot_books5.json"));
    co_await mt::feed(*future, "not json");
    co_await mt::feed(*future, "pong");
    co_await mt::feed(*future, "[1, 2]");
    leave_socket<FutureWs>();
    leave_socket<SpotWs>();
  }());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    ASSERT_GE(recorders[i].got.size(), 1u) << routes[i].file;
    EXPECT_EQ(recorders[i].got[0].first, routes[i].key);
    EXPECT_EQ(Json::parse(recorders[i].got[0].second), Json::parse(support::data_file(routes[i].file))["data"])
        << routes[i].file;
  }
  ASSERT_EQ(recorders[0].got.size(), 2u);
  EXPECT_EQ(Json::parse(recorders[0].got[1].second)[0]["ts"], "2");
  for (std::size_t i = 1; i < routes.size(); ++i) EXPECT_EQ(recorders[i].got.size(), 1u) << routes[i].file;
  EXPECT_EQ(failing.got.size(), 2u);
}

}  // namespace
