// Gate's public spot and futures sockets against a local TLS websocket server
// that plays Gate: the exact request frames, re-subscription after a
// reconnect, a refusal told once and backed off, the ping and the silence
// watchdog, the socket going idle with its last stream, one futures socket
// per settlement currency, and every push routed to its key's handlers while
// a malformed frame drops only itself.
#include "exchange_v2/gate/v1/gate_v1_spot_websocket.h"
#include "exchange_v2/gate/v1/gate_v1_swap_websocket.h"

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
#include "support/data_file.h"
#include "support/manual_clock.h"
#include "support/market_test.h"
#include "support/clocked_ws_server.h"
#include "support/tls_ws_server.h"

namespace {

namespace bw = exchange::base_websocket;
namespace gw = exchange_v2::gate::v1::gate_v1_base_websocket;
namespace mt = support::market_test;
namespace swap_ws = exchange_v2::gate::v1::gate_v1_swap_websocket;
using exchange_v2::gate::v1::gate_v1_spot_websocket::GateSpotWs;
using gw::command_key;
using gw::command_text;
using gw::Periods;
using gw::StreamHandler;
using lib::Json;
using mt::until;
using support::TlsWsServer;
using support::WsFrame;
using swap_ws::GateSwapWs;
using namespace std::chrono_literals;

using Recorder = support::market_test::StreamRecorder;

// Gate's public stream as a double: answers every request by its id while
// answering is switched on, with an "error" object for a payload naming
// `refused`, and a ping with its pong while ponging is; keeps what it
// received with the instant of its arrival on the test's clock.
std::vector<WsFrame> gate_answer(const std::string& text, const support::ClockedWsServer::Switches& switches,
                                 const std::string& refused) {
  const Json request = lib::json_util::decode(text);
  if (!request.is_object()) return {};
  const std::string channel = request.value("channel", "");
  if (channel.ends_with(".ping")) {
    if (!switches.ponging.load()) return {};
    const Json pong = {{"time", request["time"]}, {"channel", channel.substr(0, channel.size() - 4) + "pong"},
                       {"event", ""}, {"result", nullptr}};
    return {WsFrame{lib::json_util::encode(pong, ""), false}};
  }
  if (!switches.answering.load() || !request.contains("id")) return {};
  Json answer = {{"time", request["time"]}, {"id", request["id"]}, {"channel", channel},
                 {"event", request["event"]}, {"payload", request["payload"]}};
  if (request["payload"].is_array() && !request["payload"].empty() && request["payload"][0] == refused) {
    answer["error"] = {{"code", 2}, {"message", "unknown currency pair " + refused}};
    answer["result"] = {{"status", "fail"}};
  } else {
    answer["error"] = nullptr;
    answer["result"] = {{"status", "success"}};
  }
  return {WsFrame{lib::json_util::encode(answer, ""), false}};
}

struct Gate : support::ClockedWsServer {
  explicit Gate(const support::ManualClock& clock)
      : ClockedWsServer(clock, [](const std::string& text, const Switches& switches) {
          return gate_answer(text, switches, "BTC_XYZ");
        }) {}
};

// A request as Gate reads it, at the wall second `at` seconds into the test
// (the wall clock starts at 1700000000.25).
std::string request(std::int64_t at, std::int64_t id, const std::string& channel, const std::string& event,
                    const std::string& payload) {
  return R"({"time": )" + std::to_string(1700000000 + at) + R"(, "id": )" + std::to_string(id) + R"(, "channel": ")" +
         channel + R"(", "event": ")" + event + R"(", "payload": )" + payload + "}";
}

const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

const std::string BOOK = command_text("spot.order_book", {"BTC_USDT", "5", "100ms"});
const std::string BOOK_KEY = command_key("BTC_USDT", "@depth5@100ms");
const std::string BOOK_PAYLOAD = R"(["BTC_USDT", "5", "100ms"])";
const std::string TICKER = command_text("spot.tickers", {"ETH_USDT"});
const std::string TICKER_KEY = command_key("ETH_USDT", "@ticker");

class GateWsTest : public mt::MarketTest {
 protected:
  void TearDown() override {
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  std::shared_ptr<GateSpotWs> socket_for(const Gate& gate) {
    lib::certifi_fix::set_path_for_tests(gate.server.ca_file().string());
    std::shared_ptr<GateSpotWs> socket = bw::get_socket<GateSpotWs>(sockets(), Json::object(), this);
    socket->url = gate.server.url("127.0.0.1", "/ws/v4/");
    socket->can_use_proxy = false;
    socket->timing = periods;
    return socket;
  }
  static bool ready(const gw::GateBaseWs& socket) { return socket.ws_state == GateSpotWs::READY; }

  Periods periods;
};

TEST(GateWsCommand, RequestsAndKeysAreGatesOwn) {
  EXPECT_EQ(BOOK, R"({"channel": "spot.order_book", "payload": ["BTC_USDT", "5", "100ms"]})");
  EXPECT_EQ(BOOK_KEY, "btc_usdt@depth5@100ms");
  EXPECT_EQ(gw::request_text("subscribe", 7, BOOK, 1700000001), request(1, 7, "spot.order_book", "subscribe", BOOK_PAYLOAD));
  EXPECT_EQ(std::string(GateSpotWs::socket_name), "gate_spot_ws");
  EXPECT_EQ(GateSpotWs().url, "wss://api.gateio.ws/ws/v4/");
  // Exactly "usdt" and "btc" have their own endpoints; anything else the general one.
  const std::vector<std::pair<Json, std::string>> endpoints = {
      {"usdt", "wss://fx-ws.gateio.ws/v4/ws/usdt"}, {"btc", "wss://fx-ws.gateio.ws/v4/ws/btc"},
      {"USDT", "wss://fx-ws.gateio.ws/v4/ws"},      {"", "wss://fx-ws.gateio.ws/v4/ws"},
      {nullptr, "wss://fx-ws.gateio.ws/v4/ws"}};
  for (const auto& [settle, url] : endpoints) {
    EXPECT_EQ(GateSwapWs(Json{{"settle", settle}}).url, url) << settle.dump();
  }
  EXPECT_EQ(GateSwapWs().url, "wss://fx-ws.gateio.ws/v4/ws");
}

TEST_F(GateWsTest, ExactRequestsGoOutAndTheSocketGoesIdleWithItsLastStream) {
  Gate gate(clock);
  Recorder first;
  Recorder second;
  Recorder ticker;
  Recorder stranger;
  const std::chrono::milliseconds gap = periods.command_gap;
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(gate);
    co_await socket->subscribe(BOOK, BOOK_KEY, first.handler());
    // Nothing before the connection; the connection subscribes it a second after it opened.
    EXPECT_EQ(socket->ws_state, GateSpotWs::GOING_TO_CONNECT);
    EXPECT_TRUE(gate.texts().empty());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await next_arrival(gate, request(1, 3, "spot.order_book", "subscribe", BOOK_PAYLOAD), AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    // While ready: a new stream at once in the pacer's turn; a second handler
    // of a held stream asks again, without waiting for the answer.
    const std::shared_ptr<bool> sent = beside(socket->subscribe(TICKER, TICKER_KEY, ticker.handler()));
    co_await next_arrival(gate, request(1, 4, "spot.tickers", "subscribe", R"(["ETH_USDT"])"), AFTER_CONNECT + gap);
    EXPECT_TRUE(co_await until([&] { return *sent && socket->sub_list.empty(); }));
    const std::shared_ptr<bool> again = beside(socket->subscribe(BOOK, BOOK_KEY, second.handler()));
    co_await next_arrival(gate, request(1, 5, "spot.order_book", "subscribe", BOOK_PAYLOAD), AFTER_CONNECT + 2 * gap);
    EXPECT_TRUE(co_await until([&] { return *again; }));
    EXPECT_EQ(socket->sub_queue.at(BOOK_KEY).handler.size(), 2u);
    // One handler of two, or one the socket never had: nothing; the stream's last: its unsubscribe.
    co_await socket->unsubscribe(BOOK, BOOK_KEY, first.handler());
    co_await socket->unsubscribe(TICKER, TICKER_KEY, stranger.handler());
    const std::shared_ptr<bool> left = beside(socket->unsubscribe(BOOK, BOOK_KEY, second.handler()));
    co_await next_arrival(gate, request(1, 8, "spot.order_book", "unsubscribe", BOOK_PAYLOAD), AFTER_CONNECT + 3 * gap);
    EXPECT_TRUE(co_await until([&] { return *left && socket->unsub_list.empty(); }));
    // The last stream: the connection is given up without a frame on the
    // next pass, and the socket stays idle with nothing wanted.
    co_await socket->unsubscribe(TICKER, TICKER_KEY, ticker.handler());
    EXPECT_EQ(socket->ws_state, GateSpotWs::GOING_TO_DISCONNECT);
    co_await advance_to(PASS - 1ms);
    EXPECT_EQ(gate.server.open_connections(), 1);
    co_await advance_to(PASS);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == GateSpotWs::IDLE && gate.server.open_connections() == 0; }));
    co_await advance_to(10 * PASS);
    co_await mt::pause(20ms);
    EXPECT_EQ(socket->ws_state, GateSpotWs::IDLE);
    EXPECT_EQ(gate.server.connections(), 1);
  }());
  const std::vector<std::string> expected = {
      request(1, 3, "spot.order_book", "subscribe", BOOK_PAYLOAD),
      request(1, 4, "spot.tickers", "subscribe", R"(["ETH_USDT"])"),
      request(1, 5, "spot.order_book", "subscribe", BOOK_PAYLOAD),
      request(1, 8, "spot.order_book", "unsubscribe", BOOK_PAYLOAD)};
  EXPECT_EQ(gate.texts(), expected);
  EXPECT_EQ(log_count("quote.log", "gate_spot_ws 启动，发送订阅命令 " + expected[0]), 1);
  EXPECT_EQ(log_count("quote.log", "gate_spot_ws 实时，发送订阅命令 " + expected[1]), 1);
  EXPECT_EQ(log_count("quote.log", "gate_spot_ws 实时，发送取消订阅命令 " + expected[3]), 1);
  for (const char* id : {"3", "4", "5", "8"}) {
    EXPECT_EQ(log_count("quote.log", std::string("gate_spot_ws 服务器确认命令成功 ") + id), 1) << id;
  }
}

TEST_F(GateWsTest, ARefusalIsToldOnceAndBackedOffAndEveryStreamIsAskedAgainAfterAReconnect) {
  // The resends and the replay alone cross the socket: no ping falls inside the test.
  periods.ping_after = 7200;
  periods.silence_limit = 14400;
  Gate gate(clock);
  const std::string xyz = command_text("spot.order_book", {"BTC_XYZ", "5", "100ms"});
  const std::string xyz_key = command_key("BTC_XYZ", "@depth5@100ms");
  const std::string xyz_payload = R"(["BTC_XYZ", "5", "100ms"])";
  const std::chrono::milliseconds gap = periods.command_gap;
  // Replayed a second after the connection opened, keys in order; the refused
  // one waits the longest back-off (60 s) from its answer, then goes on the
  // next pass under its id, with its new time.
  const std::string refused_first = request(1, 5, "spot.order_book", "subscribe", xyz_payload);
  const std::string refused_again = request(62, 5, "spot.order_book", "subscribe", xyz_payload);
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(gate);
    co_await socket->subscribe(BOOK, BOOK_KEY, StreamHandler());
    co_await socket->subscribe(xyz, xyz_key, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await next_arrival(gate, request(1, 4, "spot.order_book", "subscribe", BOOK_PAYLOAD), AFTER_CONNECT);
    co_await next_arrival(gate, refused_first, AFTER_CONNECT + gap);
    // Confirmed and refused: only the refused one stays pending.
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.size() == 1 && log_count("process.log", "refused") == 1; }));
    EXPECT_TRUE(socket->sub_list.contains("5"));
    co_await next_arrival(gate, refused_again, 31 * PASS);
    EXPECT_TRUE(co_await until([&] { return log_count("quote.log", "服务器确认命令成功 5") == 0 && gate.texts().size() == 3; }));
    co_await mt::pause(20ms);
    EXPECT_TRUE(socket->sub_list.contains("5"));

    // A reconnect asks for every stream again under new ids; the refusal is told again on the new connection.
    gate.server.close_all();
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == GateSpotWs::GOING_TO_CONNECT; }));
    co_await advance_to(32 * PASS);
    EXPECT_TRUE(co_await until([&] { return gate.server.connections() == 2 && ready(*socket); }));
    co_await next_arrival(gate, request(65, 6, "spot.order_book", "subscribe", BOOK_PAYLOAD), 32 * PASS + AFTER_CONNECT);
    co_await next_arrival(gate, request(65, 7, "spot.order_book", "subscribe", xyz_payload), 32 * PASS + AFTER_CONNECT + gap);
    EXPECT_TRUE(co_await until([&] { return log_count("process.log", "refused") == 2; }));
    EXPECT_EQ(socket->sub_list.size(), 1u);
    EXPECT_TRUE(socket->sub_list.contains("7"));
  }());
  EXPECT_EQ(gate.texts().size(), 5u);
  EXPECT_EQ(log_count("process.log", "gate_spot_ws request 5 refused: subscribe " + xyz_key +
                                         R"(, error {"code": 2, "message": "unknown currency pair BTC_XYZ"})"),
            1);
  EXPECT_EQ(log_count("quote.log", "gate_spot_ws 定时重新订阅，发送订阅命令 " + refused_again), 1);
}

TEST_F(GateWsTest, APingWhenTheLineIsQuietAndAReconnectAfterThirtySilentSeconds) {
  Gate gate(clock);
  // The answer at 1 s is the last sign of life. Silence is counted in whole
  // seconds on the passes (every 2 s from 0): the first past 5 is at 8 s,
  // and unanswered pings go on every pass until the first past 30 closes.
  run([&]() -> asio::awaitable<void> {
    auto socket = socket_for(gate);
    co_await socket->subscribe(BOOK, BOOK_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return ready(*socket); }));
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty(); }));
    co_await next_arrival(gate, R"({"time": 1700000008, "channel": "spot.ping"})", 4 * PASS);
    for (int pass = 5; pass <= 15; ++pass) co_await advance_to(pass * PASS);
    EXPECT_EQ(gate.server.open_connections(), 1);
    co_await advance_to(16 * PASS);
    EXPECT_TRUE(co_await until([&] { return gate.server.open_connections() == 0; }));
  }());
  const std::vector<std::string> texts = gate.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("spot.ping") != std::string::npos; }), 12);
}

TEST_F(GateWsTest, EverySettlementHasASocketOfItsOwn) {
  const int a = 0;
  const int b = 0;
  const int c = 0;
  run([&]() -> asio::awaitable<void> {
  std::shared_ptr<GateSwapWs> usdt = swap_ws::join(sockets(), "usdt", &a);
  std::shared_ptr<GateSwapWs> btc = swap_ws::join(sockets(), "btc", &b);
  EXPECT_EQ(swap_ws::join(sockets(), "usdt", &c), usdt);
  EXPECT_NE(usdt, btc);
  EXPECT_EQ(usdt->url, "wss://fx-ws.gateio.ws/v4/ws/usdt");
  EXPECT_EQ(btc->url, "wss://fx-ws.gateio.ws/v4/ws/btc");
  EXPECT_EQ(usdt->get_socket_name(), "gate_swap_ws");
  EXPECT_EQ(swap_ws::registry_name("usdt"), "gate_swap_ws@usdt");
  swap_ws::leave(sockets(), "usdt", &a);
  EXPECT_TRUE(usdt->run_state);
  swap_ws::leave(sockets(), "usdt", &c);
  EXPECT_FALSE(usdt->run_state);
  EXPECT_TRUE(btc->run_state);
  EXPECT_FALSE(sockets().all_socket["gate_swap_ws@usdt"].contains(""));
  swap_ws::leave(sockets(), "btc", &b);
  EXPECT_FALSE(btc->run_state);
  co_return;
  }());
}

TEST_F(GateWsTest, PushesReachTheirKeysHandlersAndAMalformedFrameDropsOnlyItself) {
  Recorder book;
  Recorder ticker;
  Recorder trade;
  Recorder futures_book;
  Recorder futures_ticker;
  Recorder futures_trades;
  run([&]() -> asio::awaitable<void> {
    auto spot = offline_socket<GateSpotWs>();
    co_await spot->subscribe(BOOK, BOOK_KEY, book.handler());
    const std::string spot_ticker = command_text("spot.tickers", {"BTC_USDT"});
    const std::string spot_trade = command_text("spot.trades", {"BTC_USDT"});
    co_await spot->subscribe(spot_ticker, "btc_usdt@ticker", ticker.handler());
    co_await spot->subscribe(spot_trade, "btc_usdt@trade", trade.handler());
    co_await mt::feed(*spot, support::data_file("gate/ws_spot_book.json"));
    co_await mt::feed(*spot, support::data_file("gate/ws_spot_ticker.json"));
    co_await mt::feed(*spot, support::data_file("gate/ws_spot_trade.json"));
    // Each drops itself: no text; a pair that is no text; a ticker without
    // its time (both told); a book without asks, another channel, another
    // pair, an answer carrying a push (silently).
    co_await mt::feed(*spot, "not json");
    co_await mt::feed(*spot, R"({"channel":"spot.order_book","result":{"s":5,"bids":[],"asks":[]}})");
    co_await mt::feed(*spot, R"({"channel":"spot.tickers","result":{"currency_pair":"BTC_USDT","last":"1"}})");
    co_await mt::feed(*spot, R"({"channel":"spot.order_book","result":{"s":"BTC_USDT","bids":[],"asks":null}})");
    co_await mt::feed(*spot, R"({"channel":"spot.book_ticker","result":{"s":"BTC_USDT","bids":[],"asks":[]}})");
    co_await mt::feed(*spot, R"({"channel":"spot.order_book","result":{"s":"ETH_USDT","bids":[],"asks":[]}})");
    co_await mt::feed(*spot, R"({"id":9,"channel":"spot.order_book","result":{"s":"BTC_USDT","bids":[],"asks":[]}})");
    co_await mt::feed(*spot, R"({"channel":"spot.pong","event":"","result":null})");
    // Gate's refusal of the book's subscribe (id 2) confirms nothing.
    co_await mt::feed(*spot, support::data_file("gate/ws_refused.json"));
    EXPECT_TRUE(spot->sub_list.contains("2"));
    // The channel in capitals is the same channel; the next push is served.
    co_await mt::feed(*spot, R"({"channel":"SPOT.ORDER_BOOK","result":{"s":"btc_usdt","bids":[["1","2"]],"asks":[]}})");

    std::shared_ptr<GateSwapWs> futures = swap_ws::join(sockets(), "usdt", this);
    futures->url = "ws://127.0.0.1:9/v4/ws/usdt";
    futures->can_use_proxy = false;
    const std::string contract_book = command_text("futures.order_book", {"BTC_USDT", "5", "0"});
    const std::string contract_ticker = command_text("futures.tickers", {"BTC_USDT"});
    const std::string contract_trades = command_text("futures.trades", {"BTC_USDT"});
    co_await futures->subscribe(contract_book, "btc_usdt@depth5", futures_book.handler());
    co_await futures->subscribe(contract_ticker, "btc_usdt@ticker", futures_ticker.handler());
    co_await futures->subscribe(contract_trades, "btc_usdt@trade", futures_trades.handler());
    co_await mt::feed(*futures, support::data_file("gate/ws_futures_book.json"));
    co_await mt::feed(*futures, support::data_file("gate/ws_futures_ticker.json"));
    co_await mt::feed(*futures, support::data_file("gate/ws_futures_trades.json"));
    // Spot channels are nothing on the futures socket; an empty list is no push.
    co_await mt::feed(*futures, support::data_file("gate/ws_spot_book.json"));
    co_await mt::feed(*futures, R"({"channel":"futures.trades","time_ms":1,"result":[]})");
    swap_ws::leave(sockets(), "usdt", this);
  }());
  const Json spot_book = Json::parse(support::data_file("gate/ws_spot_book.json"));
  ASSERT_EQ(book.got.size(), 2u);
  EXPECT_EQ(book.got[0].first, BOOK_KEY);
  EXPECT_EQ(Json::parse(book.got[0].second), spot_book["result"]);
  EXPECT_EQ(book.got[1].second, R"({"s":"btc_usdt","bids":[["1","2"]],"asks":[]})");
  // The ticker carries the push's time as its "timestamp", before the result's own members.
  ASSERT_EQ(ticker.got.size(), 1u);
  Json with_time = Json::parse(support::data_file("gate/ws_spot_ticker.json"))["result"];
  EXPECT_EQ(ticker.got[0].second.rfind(R"({"timestamp": 1700000000456, "currency_pair":)", 0), 0u) << ticker.got[0].second;
  EXPECT_EQ(Json::parse(ticker.got[0].second)["last"], with_time["last"]);
  ASSERT_EQ(trade.got.size(), 1u);
  EXPECT_EQ(Json::parse(trade.got[0].second), Json::parse(support::data_file("gate/ws_spot_trade.json"))["result"]);

  ASSERT_EQ(futures_book.got.size(), 1u);
  EXPECT_EQ(futures_book.got[0].first, "btc_usdt@depth5");
  EXPECT_EQ(Json::parse(futures_book.got[0].second),
            Json::parse(support::data_file("gate/ws_futures_book.json"))["result"]);
  ASSERT_EQ(futures_ticker.got.size(), 1u);
  EXPECT_EQ(Json::parse(futures_ticker.got[0].second)["timestamp"], 1700000000654);
  EXPECT_EQ(Json::parse(futures_ticker.got[0].second)["contract"], "BTC_USDT");
  // Trades go as their whole list.
  ASSERT_EQ(futures_trades.got.size(), 1u);
  EXPECT_EQ(Json::parse(futures_trades.got[0].second),
            Json::parse(support::data_file("gate/ws_futures_trades.json"))["result"]);
  EXPECT_EQ(log_count("process.log", "a pair that is no text"), 1);
  EXPECT_EQ(log_count("process.log", "a ticker without time_ms"), 1);
  EXPECT_EQ(log_count("quote.log", "服务器确认命令成功 9"), 1);
  EXPECT_EQ(log_count("quote.log", "服务器确认命令成功 2"), 0);
  EXPECT_EQ(log_count("process.log", "gate_spot_ws request 2 refused: subscribe " + BOOK_KEY), 1);
}

}  // namespace
