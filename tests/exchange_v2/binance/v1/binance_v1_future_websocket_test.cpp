// The two futures market sockets (USD-M and COIN-M) against a local TLS
// stream server: the commands on the wire, the watchdog, reconnecting and
// the routing of events. Both run every test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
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

// The socket with the steady times at which its connection attempts began.
template <class Ws>
class Watched : public Ws {
 public:
  using Ws::Ws;
  std::vector<double> attempts;
  asio::awaitable<void> ws_connect() override {
    attempts.push_back(g_steady.load());
    co_await Ws::ws_connect();
  }
};

template <class Ws>
class FutureWsTest : public binance_market_test::MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    reset_clocks();
    lib::time_util::set_wall_clock_for_tests([] { return g_now.load(); });
    lib::time_util::set_steady_clock_for_tests([] { return g_steady.load(); });
    lib::time_util::set_wait_for_tests(fast_wait);
    // Fake time runs fast: a command is not sent again before its answer could come.
    socket_timing.resend_after = 30000ms;
  }
  void TearDown() override {
    if (socket_) socket_->close();
    run([]() -> asio::awaitable<void> { co_await pause(20ms); }());
    socket_.reset();
    MarketTest::TearDown();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  // A socket of its own (not the shared one), pointed at the double.
  std::shared_ptr<Watched<Ws>> socket_for(const Exchange& exchange) {
    lib::certifi_fix::set_path_for_tests(exchange.server.ca_file().string());
    socket_ = bw::BaseWs::create_with<Watched<Ws>>(base_timing);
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

}  // namespace

TYPED_TEST(FutureWsTest, CommandsGoOutAsExactTextWithFreshIdsAfterEveryConnect) {
  Exchange exchange;
  exchange.answering->store(true);
  Recorder depth;
  Recorder trade;
  Recorder order;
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

    // The connection subscribes every stream afresh, a second after it opened.
    EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == 2 && socket->sub_list.empty(); }));
    EXPECT_EQ(exchange.texts()[0], sub_text(DEPTH, 5));
    EXPECT_EQ(exchange.texts()[1], sub_text(TRADE, 6));
    {
      std::lock_guard<std::mutex> lock(*exchange.mutex);
      EXPECT_GE(exchange.fake_arrivals->front() - socket->attempts.front(), 1.0);
    }

    // Dropped by the exchange: a new connection, new ids.
    exchange.server.close_all();
    EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == 4 && socket->sub_list.empty(); }));
    EXPECT_EQ(exchange.server.connections(), 2);
    EXPECT_EQ(exchange.texts()[2], sub_text(DEPTH, 7));
    EXPECT_EQ(exchange.texts()[3], sub_text(TRADE, 8));

    // The last handler of a stream while others remain: one UNSUBSCRIBE.
    co_await socket->unsubscribe(TRADE, TRADE_KEY, trade.handler());
    EXPECT_TRUE(co_await until([&] { return exchange.texts().size() == 5 && socket->unsub_list.empty(); }));
    EXPECT_EQ(exchange.texts()[4], unsub_text(TRADE, 9));
    co_await socket->unsubscribe(std::nullopt, "order", order.handler());
    // The last stream: the connection is given up, without a frame.
    co_await socket->unsubscribe(DEPTH, DEPTH_KEY, depth.handler());
    EXPECT_EQ(socket->ws_state, TypeParam::GOING_TO_DISCONNECT);
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::IDLE && exchange.server.open_connections() == 0; }));
    co_await pass_fake(10);
  }());
  EXPECT_EQ(exchange.texts().size(), 5u);
  EXPECT_EQ(exchange.server.connections(), 2);
  const std::string name(TypeParam::socket_name);
  EXPECT_EQ(this->log_count("quote.log", name + " 启动，发送订阅命令 " + sub_text(DEPTH, 7)), 1);
  EXPECT_EQ(this->log_count("quote.log", name + " 实时，发送取消订阅命令 " + unsub_text(TRADE, 9)), 1);
}

TYPED_TEST(FutureWsTest, UnansweredCommandsAreResentUntilAnsweredOrNoLongerWanted) {
  bb::Timing quick;
  quick.resend_after = 2000ms;
  this->socket_timing = quick;
  Exchange exchange;
  Recorder trades;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH_KEY, StreamHandler());
    co_await socket->subscribe(TRADE, TRADE_KEY, trades.handler());
    EXPECT_TRUE(co_await until([&] { return exchange.count(sub_text(TRADE, 5)) >= 2; }));
    // The trades are given up: their pending SUBSCRIBE goes without a frame,
    // their UNSUBSCRIBE is resent under its own id instead.
    co_await socket->unsubscribe(TRADE, TRADE_KEY, trades.handler());
    const int trade_subscribes = exchange.count(sub_text(TRADE, 5));
    EXPECT_TRUE(co_await until([&] { return exchange.count(unsub_text(TRADE, 6)) >= 2; }));
    EXPECT_EQ(exchange.count(sub_text(TRADE, 5)), trade_subscribes);
    EXPECT_FALSE(socket->sub_list.contains("5"));
    // Answered: nothing is sent again.
    exchange.answering->store(true);
    EXPECT_TRUE(co_await until([&] { return socket->sub_list.empty() && socket->unsub_list.empty(); }));
    const std::size_t sent = exchange.texts().size();
    co_await pass_fake(180);
    EXPECT_EQ(exchange.texts().size(), sent);
  }());
  // Every command text went out unchanged, whichever send it was.
  for (const std::string& text : exchange.texts()) {
    EXPECT_TRUE(text == sub_text(DEPTH, 4) || text == sub_text(TRADE, 5) || text == unsub_text(TRADE, 6)) << text;
  }
  EXPECT_GE(exchange.count(sub_text(DEPTH, 4)), 3);
}

TYPED_TEST(FutureWsTest, AQuietLineGetsPongsAfterFiveSecondsAndAReconnectAfterSixHundred) {
  // The clocks stand still: only the test moves them.
  g_frozen = true;
  Exchange exchange;
  exchange.answering->store(true);
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    co_await socket->subscribe(DEPTH, DEPTH_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY && socket->sub_list.empty(); }));
    const double start = std::floor(g_steady.load());
    EXPECT_EQ(socket->last_update, static_cast<std::int64_t>(start));
    // Each step lets many supervision passes run at the time it sets.
    auto at = [&](double seconds) -> asio::awaitable<void> {
      g_steady = start + seconds + 0.5;
      co_await pause(40ms);
    };
    co_await at(5);
    EXPECT_EQ(exchange.empty_pongs(), 0);
    co_await at(6);
    EXPECT_TRUE(co_await until([&] { return exchange.empty_pongs() >= 1; }));
    co_await at(600);
    EXPECT_EQ(exchange.server.connections(), 1);
    EXPECT_EQ(exchange.server.open_connections(), 1);
    co_await at(601);
    EXPECT_TRUE(co_await until([&] { return exchange.server.connections() == 2 && exchange.count(sub_text(DEPTH, 4)) == 1; }));
  }());
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 3)), 1);
  EXPECT_EQ(exchange.count(sub_text(DEPTH, 4)), 1);
}

TYPED_TEST(FutureWsTest, FailedOpeningsAreRetriedAfterGrowingWaits) {
  Exchange exchange;
  exchange.answering->store(true);
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    // Nothing listens there: every opening fails.
    socket->url = "wss://127.0.0.1:9/ws";
    co_await socket->subscribe(DEPTH, DEPTH_KEY, StreamHandler());
    EXPECT_TRUE(co_await until([&] { return socket->attempts.size() >= 5; }));
    socket->url = exchange.server.url("127.0.0.1", "/ws");
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY && socket->sub_list.empty(); }));
    EXPECT_EQ(socket->reconnect_number, 0);
  }());
  const std::vector<double>& attempts = this->socket_->attempts;
  ASSERT_GE(attempts.size(), 6u);
  // After the k-th failure in a row the next attempt waits more than 2 (k + 1)
  // seconds (fake time also runs while an attempt fails, so no upper bound).
  for (std::size_t k = 1; k < 5; ++k) {
    EXPECT_GT(attempts[k] - attempts[k - 1], 2.0 * static_cast<double>(k + 1)) << k;
  }
}

TYPED_TEST(FutureWsTest, ARestartOfManyStreamsIsPacedUnderTheFuturesLimit) {
  // Real time here: the gaps are measured where the frames arrive.
  lib::time_util::reset_for_tests();
  conf::process_config::get().log_path.set(this->log_dir.path().string());
  bw::Timing base;
  base.supervision = 20ms;
  base.after_connect = 10ms;
  this->base_timing = base;
  bb::Timing paced;
  paced.futures_command_gap = 100ms;
  paced.command_gap = 400ms;
  this->socket_timing = paced;
  Exchange exchange;
  exchange.answering->store(true);
  constexpr int STREAMS = 12;
  this->run([&]() -> asio::awaitable<void> {
    auto socket = this->socket_for(exchange);
    for (int i = 0; i < STREAMS; ++i) {
      const std::string stream = "pair" + std::to_string(i) + "usdt@trade";
      co_await socket->subscribe(stream, "trade:pair" + std::to_string(i) + "usdt", StreamHandler());
    }
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY && socket->sub_list.empty(); }));
  }());
  std::lock_guard<std::mutex> lock(*exchange.mutex);
  ASSERT_EQ(exchange.arrivals->size(), static_cast<std::size_t>(STREAMS));
  // The exchange counts commands per second: no second holds more than one
  // command per gap (and one more at its edge). Measured where the frames
  // arrive, which a late frame can only bring closer to the next one, so the
  // count over a second is what jitter does not blur.
  const auto& arrivals = *exchange.arrivals;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    std::size_t in_second = 0;
    for (std::size_t j = i; j < arrivals.size() && arrivals[j] - arrivals[i] < 1s; ++j) ++in_second;
    EXPECT_LE(in_second, 11u) << "from frame " << i;
  }
  // Paced by the futures gap, not by the spot sockets' wider one.
  EXPECT_LT(exchange.arrivals->back() - exchange.arrivals->front(), (STREAMS - 1) * 400ms);
}

TYPED_TEST(FutureWsTest, EventsReachTheKeyOfTheirTypeAndLowerCaseSymbolAndRefusalsAreLogged) {
  Exchange exchange;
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
    EXPECT_TRUE(co_await until([&] { return socket->ws_state == TypeParam::READY && socket->sub_list.empty(); }));
    for (const std::string& text : events) exchange.server.send_all(WsFrame{text, false});
    EXPECT_TRUE(co_await until([&] { return depth.got.size() == 2 && ticker.got.size() == 1 && trade.got.size() == 1; }));
    co_await pause(20ms);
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
