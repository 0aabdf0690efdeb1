#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "conf/process_config.h"
#include "exchange/base_websocket.h"
#include "lib/certifi_fix.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"
#include "support/tls_ws_server.h"

namespace bw = exchange::base_websocket;
using bw::BaseWs;
using bw::Frame;
using support::TlsWsServer;
using support::WsFrame;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The instances under test wait on the test's manual clock, which only the
// test moves: a supervision pass every 2 s (the default period) from an
// instance's start, and a connection's on_connect a second after it opened.
// The steady clock starts low, as on a machine that has just started.
constexpr double WALL_START = 1700000000.0;
constexpr double STEADY_START = 1.0;
const std::chrono::milliseconds PASS = bw::Timing{}.supervision;
const std::chrono::milliseconds AFTER_CONNECT = bw::Timing{}.after_connect;

// A pause of real time, which no clock of the test moves.
asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls on real 1 ms pauses of the loop (so the instances under test keep
// running) until the condition holds: the wait for what crosses a real
// socket. A generous bound turns a fault into a failure.
asio::awaitable<bool> until(std::function<bool()> condition) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) co_return true;
    co_await pause(1ms);
  }
  co_return condition();
}

class TestWs : public BaseWs {
 public:
  static constexpr std::string_view socket_name = "sock_a";

  TestWs() = default;
  explicit TestWs(const lib::Json& params) : params(params) {}

  lib::Json params;
  // Called at the start of each attempt instead of the plain address.
  std::function<std::optional<std::string>(TestWs&)> url_hook;
  std::function<void(TestWs&)> time_hook;
  std::function<asio::awaitable<void>(TestWs&)> connect_hook;

  struct Attempt {
    std::int64_t reconnect_time;
    std::int64_t reconnect_number;
  };
  std::vector<Attempt> attempts;
  std::vector<Frame> frames;
  int active = 0;
  bool overlapped = false;
  int connects = 0;
  int closes = 0;
  int time_tasks = 0;

  std::optional<std::string> get_url() override {
    attempts.push_back({reconnect_time, reconnect_number});
    if (url_hook) return url_hook(*this);
    return BaseWs::get_url();
  }
  asio::awaitable<void> time_task() override {
    ++time_tasks;
    if (time_hook) time_hook(*this);
    co_return;
  }
  asio::awaitable<void> on_connect() override {
    ++connects;
    if (connect_hook) co_await connect_hook(*this);
  }
  // Every other frame suspends: handlers running side by side would overtake.
  asio::awaitable<void> on_message(Frame frame) override {
    ++active;
    if (active > 1) overlapped = true;
    if (frames.size() % 2 == 0) co_await pause(1ms);
    frames.push_back(std::move(frame));
    --active;
  }
  asio::awaitable<void> on_close() override {
    ++closes;
    co_return;
  }
};

// Shares the name of TestWs.
class SubWs : public TestWs {
 public:
  using TestWs::TestWs;
};

class OtherWs : public BaseWs {
 public:
  static constexpr std::string_view socket_name = "sock_a";
  explicit OtherWs(const lib::Json&) {}
};

class BaseWsTest : public ::testing::Test {
 protected:
  void SetUp() override { conf::process_config::get().log_path.set(log_dir.path().string()); }
  void TearDown() override {
    engine.reset();
    loop.reset();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    lib::time_util::reset_for_tests();
    lib::certifi_fix::set_path_for_tests(std::nullopt);
  }

  // Runs the test's coroutine on the loop; time moves only on its steps.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return clock.run(loop, std::move(coroutine));
  }
  // Moves the clock on to `at` after the test's start.
  asio::awaitable<void> advance_to(std::chrono::milliseconds at) {
    const std::chrono::milliseconds span = at - clock.elapsed();
    EXPECT_GE(span.count(), 0) << "the clock is past " << at.count() << " ms already";
    co_await clock.advance(span);
  }
  // Moves the clock on until `done` holds, deadline by deadline: for an
  // instance whose attempts cross no socket.
  asio::awaitable<void> advance_until(std::function<bool()> done) {
    // What is ready runs first: a loop just started has not asked its wait yet.
    co_await clock.advance(0ms);
    while (!done() && clock.pending() > 0) co_await clock.advance_to_next();
  }

  // Line bodies of one log file, without their time stamps.
  std::vector<std::string> log_lines(const std::string& file) {
    lib::log_util::flush_for(5s);
    std::ifstream in(log_dir.path() / "korvalin_log" / file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }
  int count_lines(const std::string& file, const std::string& body) {
    const std::vector<std::string> lines = log_lines(file);
    return static_cast<int>(std::count(lines.begin(), lines.end(), body));
  }
  // Every log file starts empty again.
  void fresh_logs() {
    lib::log_util::reset_for_tests();
    std::filesystem::remove_all(log_dir.path() / "korvalin_log");
  }
  bool has_line_starting(const std::string& file, const std::string& start) {
    for (const std::string& line : log_lines(file)) {
      if (line.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  support::TempDir log_dir;
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::EngineContextPtr engine = support::fresh_engine();
  // The clock of the test's context; declared after the loop, it goes first.
  support::ManualClock clock{engine, WALL_START, STEADY_START};
};

TEST_F(BaseWsTest, ANewInstanceStaysIdleLogsEveryPassAndNumbersRequests) {
  TlsWsServer server({.tls = false, .greeting = {}});
  std::shared_ptr<TestWs> ws;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url = server.url();
    // Passes at 0, 2, 4, 6 and 8 s.
    co_await clock.advance(4 * PASS);
  }());
  EXPECT_EQ(ws->get_socket_name(), "sock_a");
  EXPECT_EQ(ws->ws_state, BaseWs::IDLE);
  EXPECT_TRUE(ws->attempts.empty());
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(count_lines("quote.log", "sock_a 当前socket异常状态 idle"), 5);
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(5, PASS));
  EXPECT_EQ(ws->last_update, static_cast<std::int64_t>(STEADY_START));
  EXPECT_TRUE(ws->is_new);
  EXPECT_EQ(ws->get_now_id(), 2);
  EXPECT_EQ(ws->get_now_id(), 3);
  EXPECT_EQ(ws->get_now_id(), 4);
}

// Attempt k+1 started on the first pass more than its wait after attempt k:
// the passes come every 2 s on the same odd steady seconds as the attempts,
// and the waits are even, so exactly one pass after the wait.
void expect_back_off(const std::vector<TestWs::Attempt>& attempts) {
  for (std::size_t k = 0; k < attempts.size(); ++k) {
    EXPECT_EQ(attempts[k].reconnect_number, static_cast<std::int64_t>(k + 1)) << k;
    if (k == 0) continue;
    const std::int64_t wait = std::min<std::int64_t>(2 * static_cast<std::int64_t>(k + 1), bw::MAX_RECONNECT_WAIT);
    const std::int64_t gap = attempts[k].reconnect_time - attempts[k - 1].reconnect_time;
    EXPECT_EQ(gap, wait + 2) << k;
  }
}

TEST_F(BaseWsTest, AnInstanceNobodyHoldsIsFreedAndItsSupervisionEnds) {
  std::weak_ptr<TestWs> weak;
  run([&]() -> asio::awaitable<void> {
    {
      std::shared_ptr<TestWs> ws = BaseWs::create<TestWs>();
      weak = ws;
      co_await clock.advance(PASS);
      EXPECT_EQ(clock.waits().size(), 2u);
    }
    EXPECT_TRUE(weak.expired());
    // The wait under way when it went ends, and the loop with it.
    co_await clock.advance(10 * PASS);
    EXPECT_EQ(clock.waits().size(), 2u);
    EXPECT_EQ(clock.pending(), 0u);
  }());
}

TEST_F(BaseWsTest, FailedAttemptsWaitLongerEachTimeUpToTheCap) {
  std::shared_ptr<TestWs> ws;
  double first_pass = 0;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url_hook = [](TestWs&) { return std::nullopt; };  // never an address
    first_pass = clock.steady();
    ws->reconnect();
    co_await advance_until([&] { return ws->attempts.size() == 36; });
    ws->close();
    co_await clock.advance(PASS);
    EXPECT_EQ(ws->ws_state, BaseWs::IDLE);
  }());
  const auto& attempts = ws->attempts;
  ASSERT_EQ(attempts.size(), 36u);
  // The first attempt starts on the first pass: nothing was tried before,
  // although the steady clock has not yet passed the first wait.
  EXPECT_EQ(attempts[0].reconnect_time, static_cast<std::int64_t>(first_pass));
  expect_back_off(attempts);
  EXPECT_EQ(count_lines("info.log", "sock_a socket 开始连接 None"), 36);
  EXPECT_EQ(count_lines("info.log", "sock_a socket 断开，状态 connecting"), 36);
  EXPECT_EQ(ws->closes, 36);
}

TEST_F(BaseWsTest, SettingTheWallClockNeitherStallsNorHurriesTheBackOff) {
  // After each failed attempt the wall clock is set an hour or a day forward
  // or back; the waits between attempts stay what the back-off makes them.
  const std::array<double, 4> jumps = {3600.0, -3600.0, -86400.0, 86400.0};
  std::shared_ptr<TestWs> ws;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url_hook = [&](TestWs& self) -> std::optional<std::string> {
      clock.shift_wall(jumps[self.attempts.size() % jumps.size()]);
      return std::nullopt;
    };
    ws->reconnect();
    co_await advance_until([&] { return ws->attempts.size() == 12; });
    ws->close();
    co_await clock.advance(PASS);
    EXPECT_EQ(ws->ws_state, BaseWs::IDLE);
  }());
  ASSERT_EQ(ws->attempts.size(), 12u);
  expect_back_off(ws->attempts);
}

TEST_F(BaseWsTest, AnAttemptThatFailsAfterADisconnectRequestLeavesItToSupervision) {
  std::shared_ptr<TestWs> ws;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url_hook = [](TestWs& self) {
      self.ws_state = std::string(BaseWs::GOING_TO_DISCONNECT);
      return std::nullopt;
    };
    ws->reconnect();
    // The attempt on the first pass fails; the next pass takes the request.
    co_await advance_to(PASS - 1ms);
    EXPECT_EQ(ws->closes, 1);
    EXPECT_EQ(ws->ws_state, BaseWs::GOING_TO_DISCONNECT);
    co_await advance_to(PASS);
    EXPECT_EQ(ws->ws_state, BaseWs::IDLE);
    co_await clock.advance(5 * PASS);
  }());
  EXPECT_EQ(ws->attempts.size(), 1u);
  EXPECT_EQ(ws->ws_state, BaseWs::IDLE);
  EXPECT_EQ(count_lines("info.log", "sock_a socket 断开，状态 going-to-disconnect"), 1);
}

lib::Json subscription_message() { return lib::Json{{"op", "sub"}, {"args", {"a", "中"}}, {"id", 2}}; }
lib::Json map_message() { return lib::Json{{"a", 1}}; }
lib::Json null_key() { return lib::Json{{"api_key", nullptr}}; }
lib::Json key_of(const char* key) { return lib::Json{{"api_key", key}}; }

TEST_F(BaseWsTest, AConnectionResetsTheCountHandsFramesInOrderAndReconnectsWhenLost) {
  std::vector<WsFrame> greeting;
  for (int i = 0; i < 20; ++i) greeting.push_back({std::to_string(i), i % 3 == 0});
  TlsWsServer server({.tls = false, .greeting = greeting});
  std::shared_ptr<TestWs> ws;
  std::vector<bool> sent;
  bool new_at_connect = true;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url = server.url("127.0.0.1", "/market?x=1");
    ws->reconnect_number = 5;  // as after failed attempts
    ws->connect_hook = [&](TestWs& self) -> asio::awaitable<void> {
      new_at_connect = self.is_new;
      if (self.connects > 1) co_return;
      lib::Json subscription = subscription_message();
      sent.push_back(co_await self.ws_send(std::move(subscription)));
      sent.push_back(co_await self.ws_send(lib::Json("ping")));
      sent.push_back(co_await self.ws_send_bytes(std::string("\x1f\x8b", 2)));
    };
    ws->reconnect();
    // The first pass connects, however many attempts the count says failed
    // before: none was made by this instance.
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::READY; }));
    EXPECT_EQ(ws->reconnect_number, 0);
    // Frames are read, and on_connect runs, a second after the opening.
    co_await advance_to(AFTER_CONNECT - 1ms);
    EXPECT_EQ(ws->connects, 0);
    EXPECT_TRUE(ws->frames.empty());
    co_await advance_to(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ws->frames.size() == 20 && server.received().size() == 3; }));
    EXPECT_EQ(ws->ws_state, BaseWs::READY);
    server.close_all();
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::GOING_TO_CONNECT; }));
    // The reconnect waits 2 s after the first attempt (made at 0): on the
    // first pass after that, at 4 s.
    co_await advance_to(2 * PASS - 1ms);
    EXPECT_EQ(server.connections(), 1);
    co_await advance_to(2 * PASS);
    EXPECT_TRUE(co_await until([&] { return server.connections() == 2 && ws->ws_state == BaseWs::READY; }));
    co_await advance_to(2 * PASS + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ws->frames.size() == 40 && ws->connects == 2; }));
    ws->close();
    co_await advance_to(3 * PASS);
    EXPECT_TRUE(co_await until([&] {
      return ws->ws_state == BaseWs::IDLE && server.open_connections() == 0 && ws->closes == 2;
    }));
  }());
  ASSERT_EQ(ws->frames.size(), 40u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ws->frames[i].data, std::to_string(i));
    EXPECT_EQ(ws->frames[i].binary, i % 3 == 0) << i;
  }
  EXPECT_FALSE(ws->overlapped);
  EXPECT_FALSE(new_at_connect);
  EXPECT_EQ(sent, (std::vector<bool>{true, true, true}));
  const std::vector<WsFrame> received = server.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].data, "{\"op\": \"sub\", \"args\": [\"a\", \"\\u4e2d\"], \"id\": 2}");
  EXPECT_EQ(received[1].data, "ping");
  EXPECT_FALSE(received[1].binary);
  EXPECT_TRUE(received[2].binary);
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/market?x=1", "/market?x=1"}));
  const std::string url = server.url("127.0.0.1", "/market?x=1");
  EXPECT_EQ(count_lines("info.log", "sock_a socket 开始连接 " + url), 2);
  EXPECT_EQ(count_lines("info.log", "sock_a socket 连接成功 " + url), 2);
  EXPECT_EQ(count_lines("info.log", "sock_a socket 连接断开"), 2);
  // The server's close turned READY into a reconnect before the attempt ended.
  EXPECT_GE(count_lines("info.log", "sock_a socket 断开，状态 going-to-connect"), 1);
  EXPECT_GE(count_lines("info.log", "sock_a sock_a 主动断开连接"), 1);
  EXPECT_EQ(count_lines("quote.log", "sock_a socket 连接成功 " + url), 2);
  EXPECT_EQ(ws->connects, 2);
  EXPECT_EQ(ws->closes, 2);
}

TEST_F(BaseWsTest, ASlowOpeningTimesOutAndTheNextAttemptConnects) {
  bw::Timing quick;
  quick.open_timeout = 100ms;
  TlsWsServer server({.tls = false, .greeting = {}, .first_upgrade_delay = 2s});
  std::shared_ptr<TestWs> ws;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create_with<TestWs>(quick);
    ws->url = server.url();
    ws->reconnect();
    // The opening's time-out is real time: the upgrade takes longer.
    EXPECT_TRUE(co_await until([&] { return ws->closes == 1; }));
    // The next attempt waits 4 s after the first (made at 0), and comes on the
    // first pass after that, at 6 s.
    co_await advance_to(3 * PASS - 1ms);
    EXPECT_EQ(ws->attempts.size(), 1u);
    co_await advance_to(3 * PASS);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::READY; }));
    co_await clock.advance(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ws->connects == 1; }));
    ws->close();
    co_await advance_to(4 * PASS);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::IDLE; }));
  }());
  EXPECT_EQ(count_lines("info.log", "sock_a socket 连接超时 " + server.url()), 1);
  ASSERT_EQ(ws->attempts.size(), 2u);
  EXPECT_EQ(ws->attempts[1].reconnect_time - ws->attempts[0].reconnect_time, 6);
}

TEST_F(BaseWsTest, AnOpeningOvertakenByANewerAttemptClosesItsConnection) {
  TlsWsServer server({.tls = false, .greeting = {}, .first_upgrade_delay = 1s});
  std::shared_ptr<TestWs> ws;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url = server.url();
    ws->reconnect();
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::CONNECTING; }));
    // While the first opening waits (a real second) for its upgrade; the next
    // attempt waits 4 s after the first (made at 0) and comes on the first
    // pass after that, at 6 s.
    ws->reconnect();
    co_await advance_to(3 * PASS);
    EXPECT_EQ(ws->attempts.size(), 2u);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::READY; }));
    co_await clock.advance(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ws->connects == 1; }));
    // The first opening completes later and gives way.
    EXPECT_TRUE(co_await until([&] { return server.connections() == 2 && server.open_connections() == 1; }));
    EXPECT_TRUE(co_await until([&] { return ws->closes == 1; }));
    EXPECT_EQ(ws->ws_state, BaseWs::READY);
    EXPECT_NE(ws->ws, nullptr);
    EXPECT_TRUE(ws->ws && ws->ws->is_open());
    ws->close();
    co_await advance_to(4 * PASS);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::IDLE && server.open_connections() == 0; }));
  }());
  EXPECT_EQ(ws->connects, 1);
  ASSERT_EQ(ws->attempts.size(), 2u);
  EXPECT_EQ(ws->attempts[1].reconnect_time - ws->attempts[0].reconnect_time, 6);
}

TEST_F(BaseWsTest, CloseAndDisconnectRequestsBothEndIdle) {
  struct Case {
    const char* name;
    bool close_instance;  // else GOING_TO_DISCONNECT
  };
  for (const Case one : {Case{"close", true}, Case{"going-to-disconnect", false}}) {
    TlsWsServer server({.tls = false, .greeting = {}});
    std::shared_ptr<TestWs> ws;
    std::size_t waits_after = 0;
    // The instance starts now: its passes come every 2 s from here.
    const std::chrono::milliseconds start = clock.elapsed();
    run([&]() -> asio::awaitable<void> {
      ws = BaseWs::create<TestWs>();
      ws->url = server.url();
      ws->reconnect();
      EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::READY; })) << one.name;
      co_await advance_to(start + AFTER_CONNECT);
      EXPECT_TRUE(co_await until([&] { return ws->connects == 1; })) << one.name;
      if (one.close_instance) {
        ws->close();
      } else {
        ws->ws_state = std::string(BaseWs::GOING_TO_DISCONNECT);
      }
      // Taken on the next pass.
      co_await advance_to(start + PASS - 1ms);
      EXPECT_TRUE(ws->ws && ws->ws->is_open()) << one.name;
      co_await advance_to(start + PASS);
      EXPECT_TRUE(co_await until([&] { return ws->closes == 1 && server.open_connections() == 0; })) << one.name;
      EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::IDLE; })) << one.name;
      EXPECT_EQ(ws->ws, nullptr) << one.name;
      EXPECT_EQ(count_lines("info.log", "sock_a sock_a 主动断开连接"), 1) << one.name;
      waits_after = clock.waits().size();
      ws->reconnect();  // a closed instance ignores it; a disconnected one connects again
      if (one.close_instance) {
        co_await clock.advance(5 * PASS);
      } else {
        // The reconnect waits 2 s after the first attempt (made at the start):
        // on the first pass after that, 4 s after the start.
        co_await advance_to(start + 2 * PASS - 1ms);
        EXPECT_EQ(server.connections(), 1);
        co_await advance_to(start + 2 * PASS);
        EXPECT_TRUE(co_await until([&] { return server.connections() == 2 && ws->ws_state == BaseWs::READY; }));
        ws->close();
        co_await advance_to(start + 3 * PASS);
        EXPECT_TRUE(co_await until([&] { return ws->closes == 2; }));
      }
    }());
    if (one.close_instance) {
      EXPECT_EQ(clock.waits().size(), waits_after) << "the supervision loop has ended";
      EXPECT_EQ(server.connections(), 1);
    }
    fresh_logs();
  }
}

TEST_F(BaseWsTest, ATimeTaskThatRaisesForcesAReconnectThatClosesTheOldConnection) {
  TlsWsServer server({.tls = false, .greeting = {}});
  std::shared_ptr<TestWs> ws;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url = server.url();
    ws->time_hook = [](TestWs& self) {
      if (self.time_tasks == 1) throw std::runtime_error("stream went stale");
    };
    ws->reconnect();
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::READY; }));
    // The first pass while ready raises: a reconnect, which waits 2 s after
    // the first attempt (made at 0) and comes on the pass after.
    co_await advance_to(PASS);
    EXPECT_EQ(ws->time_tasks, 1);
    EXPECT_EQ(ws->ws_state, BaseWs::GOING_TO_CONNECT);
    EXPECT_TRUE(ws->ws && ws->ws->is_open());
    co_await advance_to(2 * PASS);
    EXPECT_TRUE(co_await until([&] { return server.connections() == 2 && ws->ws_state == BaseWs::READY; }));
    co_await advance_to(2 * PASS + AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ws->connects == 2 && server.open_connections() == 1; }));
    ws->close();
    co_await advance_to(3 * PASS);
    EXPECT_TRUE(co_await until([&] { return server.open_connections() == 0; }));
  }());
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(has_line_starting("process.log", "stream went stale"));
}

TEST_F(BaseWsTest, SendingWithoutAConnectionOrAnUnsendableValueIsRefusedQuietly) {
  std::shared_ptr<TestWs> ws;
  std::vector<bool> results;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    lib::Json map = map_message();
    results.push_back(co_await ws->ws_send(std::move(map)));
    results.push_back(co_await ws->ws_send_text("text"));
    results.push_back(co_await ws->ws_send(lib::Json(5)));
    co_await ws->ws_close();  // no connection: no line, but a reconnect is asked for
    EXPECT_EQ(ws->ws_state, BaseWs::GOING_TO_CONNECT);
    ws->close();
  }());
  EXPECT_EQ(results, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(count_lines("process.log", "sock_a ws_send failed: no open connection"), 2);
  EXPECT_EQ(count_lines("process.log", "sock_a ws_send failed: neither a map nor a text"), 1);
  EXPECT_EQ(count_lines("info.log", "sock_a sock_a 主动断开连接"), 0);
}

TEST_F(BaseWsTest, SecureAddressesVerifyAgainstTheBundle) {
  TlsWsServer server({.tls = true, .greeting = {{"tls", false}}});
  struct Case {
    const char* name;
    std::optional<std::string> bundle;
    bool connects;
    const char* line_start;  // of the info log (the failure's own line)
    const char* log_file;
  };
  const std::vector<Case> cases = {
      {"trusted", server.ca_file().string(), true, "sock_a socket 连接成功 ", "info.log"},
      {"untrusted", server.other_ca_file().string(), false, "sock_a socket 连接失败: ", "info.log"},
      {"no bundle", (log_dir.path() / "missing.pem").string(), false, "CA certificate bundle not found", "process.log"},
  };
  for (const Case& one : cases) {
    lib::certifi_fix::set_path_for_tests(one.bundle);
    std::shared_ptr<TestWs> ws;
    run([&]() -> asio::awaitable<void> {
      ws = BaseWs::create<TestWs>();
      ws->url = server.url("127.0.0.1");
      ws->can_use_proxy = false;
      ws->reconnect();
      EXPECT_TRUE(co_await until([&] { return ws->closes >= 1 || ws->ws_state == BaseWs::READY; })) << one.name;
      // A connection's frames are read a second after it opened.
      co_await clock.advance(AFTER_CONNECT);
      EXPECT_TRUE(co_await until([&] { return ws->closes >= 1 || ws->frames.size() == 1; })) << one.name;
      ws->close();
      co_await clock.advance(PASS);
      EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::IDLE; })) << one.name;
    }());
    EXPECT_EQ(ws->frames.size(), one.connects ? 1u : 0u) << one.name;
    EXPECT_TRUE(has_line_starting(one.log_file, one.line_start)) << one.name;
    fresh_logs();
  }
  EXPECT_EQ(server.connections(), 1);
}

// ---------------------------------------------------------------------------
// Registry

std::shared_ptr<BaseWs> make_other(const lib::Json& params, const bw::BuildSettings& settings) {
  return BaseWs::create_with<OtherWs>(settings.timing, params);
}

// Periods of one socket class beyond the common ones.
struct MarkPeriods {
  int mark = 1;
};
class MarkedWs : public BaseWs {
 public:
  static constexpr std::string_view socket_name = "sock_marked";
  using Periods = MarkPeriods;
  MarkedWs(const lib::Json&, const MarkPeriods& periods) : periods(periods) {}
  MarkPeriods periods;
};

TEST_F(BaseWsTest, TheRegistrySharesOneInstancePerNameAndKeyAndClosesAfterTheLastUser) {
  bw::SocketRegistry& registry = bw::registry_of(engine, "the registry test");
  run([&]() -> asio::awaitable<void> {
    int first_user = 0, second_user = 0, third_user = 0;
    const lib::Json key_a = key_of("A");
    const lib::Json key_b = key_of("B");
    const lib::Json key_s = key_of("S");

    auto a1 = bw::get_socket<TestWs>(registry, key_a, &first_user);
    auto a2 = bw::get_socket<TestWs>(registry, key_a, &second_user);
    auto again = bw::get_socket<TestWs>(registry, key_a, &second_user);
    auto b1 = bw::get_socket<TestWs>(registry, key_b, &first_user);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(a1, again);
    EXPECT_NE(a1, b1);
    EXPECT_EQ(a1->params, key_a);
    EXPECT_EQ(registry.all_class["sock_a"]["A"].size(), 2u);

    bw::close<TestWs>(registry, key_a, &first_user);
    EXPECT_TRUE(a1->run_state);
    bw::close<TestWs>(registry, key_a, &second_user);
    EXPECT_FALSE(a1->run_state);
    EXPECT_FALSE(registry.all_socket["sock_a"].contains("A"));
    EXPECT_FALSE(registry.all_class["sock_a"].contains("A"));
    EXPECT_TRUE(b1->run_state);
    auto a3 = bw::get_socket<TestWs>(registry, key_a, &third_user);
    EXPECT_NE(a3, a1);

    // Absent and null keys are the empty key.
    auto none1 = bw::get_socket<TestWs>(registry, lib::Json::object(), &first_user);
    auto none2 = bw::get_socket<TestWs>(registry, null_key(), &second_user);
    EXPECT_EQ(none1, none2);
    EXPECT_TRUE(registry.all_socket["sock_a"].contains(""));

    // A subclass of the same name built first serves the base class too;
    // an unrelated class of that name is refused before it is recorded.
    int sub_user = 0;
    auto sub = bw::get_socket<SubWs>(registry, key_s, &sub_user);
    auto base = bw::get_socket<TestWs>(registry, key_s, &first_user);
    EXPECT_EQ(std::shared_ptr<BaseWs>(sub), std::shared_ptr<BaseWs>(base));
    EXPECT_THROW(bw::get_socket<OtherWs>(registry, key_s, &third_user), std::logic_error);
    EXPECT_FALSE(registry.all_class["sock_a"]["S"].contains(&third_user));
    auto shared = bw::get_socket(registry, "sock_a", &make_other, key_s, &third_user);
    EXPECT_EQ(shared, std::shared_ptr<BaseWs>(sub));

    // Names never used, and users never recorded, change nothing.
    bw::close(registry, "never_used", key_a, &first_user);
    EXPECT_FALSE(registry.all_socket.contains("never_used"));
    bw::close<TestWs>(registry, key_b, &third_user);
    EXPECT_TRUE(b1->run_state);

    // A name whose user lists are all gone closes every instance under it.
    registry.all_class["sock_a"].clear();
    bw::close<TestWs>(registry, key_b, &first_user);
    EXPECT_FALSE(b1->run_state);
    EXPECT_FALSE(a3->run_state);
    EXPECT_FALSE(registry.all_socket.contains("sock_a"));
    EXPECT_FALSE(registry.all_class.contains("sock_a"));
    co_return;
  }());
}

TEST_F(BaseWsTest, EachEngineContextHasSocketsOfItsOwnAndClosesWhatItStillHoldsWhenItGoes) {
  int user = 0;
  const lib::Json key_a = key_of("A");
  support::EngineContextPtr other = support::fresh_engine();
  bw::SocketRegistry& mine = bw::registry_of(engine, "the first context");
  bw::SocketRegistry& theirs = bw::registry_of(other, "the second context");
  EXPECT_EQ(&bw::registry_of(engine, "the first context"), &mine);
  std::shared_ptr<TestWs> first;
  std::shared_ptr<TestWs> second;
  run([&]() -> asio::awaitable<void> {
    first = bw::get_socket<TestWs>(mine, key_a, &user);
    second = bw::get_socket<TestWs>(theirs, key_a, &user);
    co_return;
  }());
  EXPECT_NE(first, second);

  // The same user leaving one context's socket leaves the other's open.
  bw::close<TestWs>(theirs, key_a, &user);
  EXPECT_FALSE(second->run_state);
  EXPECT_TRUE(first->run_state);

  // A context that goes closes the sockets its users never left, even once
  // the loop they ran on is gone: closing only marks them.
  std::shared_ptr<TestWs> kept;
  {
    conf::loop_config::Loop gone = std::make_shared<asio::io_context>();
    clock.run(gone, [&]() -> asio::awaitable<void> {
      kept = bw::get_socket<TestWs>(theirs, key_a, &user);
      co_return;
    }());
  }
  other.reset();
  EXPECT_FALSE(kept->run_state);
  EXPECT_TRUE(first->run_state);

  EXPECT_THROW(bw::registry_of(nullptr, "a holder without a context"), std::logic_error);
}

TEST_F(BaseWsTest, ARegistryBuildsItsInstancesWithItsPeriodsFromTheFirstPassOn) {
  bw::Timing slow;
  slow.supervision = 7000ms;
  slow.open_timeout = 1234ms;
  struct Case {
    const char* name;
    std::optional<bw::Timing> timing;  // set on the registry before the join
    std::optional<MarkPeriods> marked;
    std::chrono::milliseconds pass;
    int mark;
  };
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, 2000ms, 1},
      {"set", slow, MarkPeriods{5}, 7000ms, 5},
  };
  for (const Case& one : cases) {
    // One context per case, one instance at a time on the loop, so every
    // wait counted is this instance's.
    support::EngineContextPtr context = support::fresh_engine();
    bw::SocketRegistry& registry = bw::registry_of(context, "the periods test");
    if (one.timing) registry.set_timing(*one.timing);
    if (one.marked) registry.set_periods(*one.marked);
    int user = 0;
    run([&]() -> asio::awaitable<void> {
      const std::size_t waits_before = clock.waits().size();
      std::shared_ptr<TestWs> ws = bw::get_socket<TestWs>(registry, key_of("A"), &user);
      EXPECT_EQ(ws->ws_timing().supervision, one.pass) << one.name;
      EXPECT_EQ(ws->ws_timing().open_timeout, one.timing.value_or(bw::Timing{}).open_timeout) << one.name;
      // Every wait of the instance, the first one included, lasts the
      // registry's period: three periods hold its first four passes.
      co_await clock.advance(3 * one.pass);
      const std::vector<std::chrono::milliseconds> waits = clock.waits();
      EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin() + static_cast<std::ptrdiff_t>(waits_before), waits.end()),
                std::vector<std::chrono::milliseconds>(4, one.pass))
          << one.name;
      EXPECT_EQ(count_lines("quote.log", "sock_a 当前socket异常状态 idle"), 4) << one.name;

      auto marked = bw::get_socket<MarkedWs>(registry, key_of("A"), &user);
      EXPECT_EQ(marked->periods.mark, one.mark) << one.name;
      EXPECT_EQ(marked->ws_timing().supervision, one.pass) << one.name;
      bw::close<TestWs>(registry, key_of("A"), &user);
      bw::close<MarkedWs>(registry, key_of("A"), &user);
      ws.reset();
      marked.reset();
      // The waits under way end, and their loops with them.
      co_await clock.advance(one.pass);
      EXPECT_EQ(clock.pending(), 0u) << one.name;
    }());
    fresh_logs();
  }

  // What a registry was given reaches only the instances it builds later.
  bw::SocketRegistry& registry = bw::registry_of(engine, "the periods test");
  int user = 0;
  run([&]() -> asio::awaitable<void> {
    auto before = bw::get_socket<TestWs>(registry, key_of("A"), &user);
    registry.set_timing(slow);
    auto after = bw::get_socket<TestWs>(registry, key_of("B"), &user);
    EXPECT_EQ(before->ws_timing().supervision, 2000ms);
    EXPECT_EQ(after->ws_timing().supervision, 7000ms);
    co_return;
  }());
}

// ---------------------------------------------------------------------------
// SOCKS5

// A SOCKS5 server double: records each CONNECT request and refuses it.
struct RefusingProxy {
  explicit RefusingProxy(asio::any_io_executor executor)
      : acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::awaitable<void> serve_one(bool answer) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    if (!answer) {
      co_await pause(10s);  // says nothing
      co_return;
    }
    std::array<std::uint8_t, 3> greeting{};
    co_await asio::async_read(socket, asio::buffer(greeting), asio::use_awaitable);
    const std::array<std::uint8_t, 2> choice = {5, 0};
    co_await asio::async_write(socket, asio::buffer(choice), asio::use_awaitable);
    std::array<std::uint8_t, 5> head{};
    co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
    std::string rest(std::size_t{head[4]} + 2, '\0');
    co_await asio::async_read(socket, asio::buffer(rest), asio::use_awaitable);
    requests.push_back(std::string(reinterpret_cast<const char*>(head.data()), head.size()) + rest);
    const std::array<std::uint8_t, 10> refused = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
    co_await asio::async_write(socket, asio::buffer(refused), asio::use_awaitable);
  }

  tcp::acceptor acceptor;
  std::vector<std::string> requests;
};

asio::awaitable<std::string> get_sock_error(std::string url,
                                            std::chrono::milliseconds timeout = bw::Timing{}.proxy_timeout) {
  try {
    std::optional<tcp::socket> socket = co_await bw::get_sock(url, timeout);
    co_return socket ? "connected" : "direct";
  } catch (const std::exception& e) {
    co_return std::string("error: ") + e.what();
  }
}

TEST_F(BaseWsTest, GetSockGoesDirectUnlessSock5IsFullyConfigured) {
  auto& config = conf::process_config::get();
  struct Case {
    std::optional<std::string> type;
    std::optional<std::string> host;
    std::optional<int> port;
  };
  const std::vector<Case> direct = {
      {std::nullopt, std::nullopt, std::nullopt}, {"sock5", std::nullopt, 1080}, {"sock5", "127.0.0.1", std::nullopt},
      {std::nullopt, "127.0.0.1", 1080},          {"socks5", "127.0.0.1", 1},   {"Sock5", "127.0.0.1", 1},
      {"SOCKS5", "127.0.0.1", 1},                 {"http", "127.0.0.1", 1},
  };
  for (const Case& one : direct) {
    config.proxy_type.set(one.type);
    config.proxy_host.set(one.host);
    config.proxy_port.set(one.port);
    EXPECT_EQ(run(get_sock_error("wss://example.com/ws")), "direct") << one.type.value_or("None");
  }
}

TEST_F(BaseWsTest, GetSockAsksTheProxyForTheHostByNameAndTheAddressPort) {
  RefusingProxy proxy(loop->get_executor());
  auto& config = conf::process_config::get();
  config.proxy_host.set("127.0.0.1");
  config.proxy_port.set(proxy.acceptor.local_endpoint().port());
  struct Case {
    const char* type;
    const char* url;
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      {"sock5", "wss://stream.example.com/ws", 443},
      {"SOCK5", "ws://stream.example.com", 80},
      {"sock5", "wss://stream.example.com:9443/a?b=1", 9443},
  };
  for (const Case& one : cases) {
    config.proxy_type.set(std::string(one.type));
    std::string outcome;
    run([&]() -> asio::awaitable<void> {
      asio::co_spawn(co_await asio::this_coro::executor, proxy.serve_one(true), asio::detached);
      outcome = co_await get_sock_error(one.url);
    }());
    EXPECT_EQ(outcome, "error: SOCKS5: connection refused") << one.url;
    std::string expected("\x05\x01\x00\x03\x12stream.example.com", 23);
    expected.push_back(static_cast<char>(one.port >> 8));
    expected.push_back(static_cast<char>(one.port & 0xff));
    ASSERT_FALSE(proxy.requests.empty());
    EXPECT_EQ(proxy.requests.back(), expected) << one.url;
  }
  EXPECT_EQ(proxy.requests.size(), cases.size());
}

TEST_F(BaseWsTest, GetSockRaisesForAnUnreachableOrSilentProxy) {
  auto& config = conf::process_config::get();
  config.proxy_type.set(std::string("sock5"));
  config.proxy_host.set("127.0.0.1");
  config.proxy_port.set(support::free_port());
  EXPECT_EQ(run(get_sock_error("ws://example.com")).rfind("error: ", 0), 0u);

  RefusingProxy silent(loop->get_executor());
  config.proxy_port.set(silent.acceptor.local_endpoint().port());
  std::string outcome;
  run([&]() -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor, silent.serve_one(false), asio::detached);
    outcome = co_await get_sock_error("ws://example.com", 100ms);
  }());
  EXPECT_EQ(outcome.rfind("error: SOCKS5 proxy", 0), 0u) << outcome;
}

TEST_F(BaseWsTest, AnAttemptThroughASilentProxyEndsAtTheInstancesProxyTimeOut) {
  RefusingProxy silent(loop->get_executor());
  auto& config = conf::process_config::get();
  config.proxy_type.set(std::string("sock5"));
  config.proxy_host.set("127.0.0.1");
  config.proxy_port.set(silent.acceptor.local_endpoint().port());
  bw::Timing quick;
  quick.proxy_timeout = 100ms;
  std::shared_ptr<TestWs> ws;
  const auto started = std::chrono::steady_clock::now();
  run([&]() -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor, silent.serve_one(false), asio::detached);
    ws = BaseWs::create_with<TestWs>(quick);
    ws->url = "ws://example.com";
    ws->reconnect();
    EXPECT_TRUE(co_await until([&] { return ws->closes >= 1; }));
    ws->close();
    co_await clock.advance(PASS);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::IDLE; }));
  }());
  // The default time-out is 10 s; the silent proxy holds on for as long.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(has_line_starting("process.log", "SOCKS5 proxy")) << "the time-out, not another failure";
  EXPECT_EQ(ws->connects, 0);
}

TEST_F(BaseWsTest, ASecureConnectionThroughMicrosocks) {
  if (!support::SocksProxy::available()) GTEST_SKIP() << "microsocks is not installed";
  TlsWsServer server({.tls = true, .greeting = {{"through", false}}});
  lib::certifi_fix::set_path_for_tests(server.ca_file().string());
  auto& config = conf::process_config::get();
  config.proxy_type.set(std::string("sock5"));
  config.proxy_host.set("127.0.0.1");
  config.proxy_port.set(support::free_port());  // no proxy there yet

  std::shared_ptr<TestWs> ws;
  std::optional<support::SocksProxy> proxy;
  run([&]() -> asio::awaitable<void> {
    ws = BaseWs::create<TestWs>();
    ws->url = server.url("127.0.0.1", "/p");
    ws->reconnect();
    // The proxy is asked even though the server could be reached directly.
    EXPECT_TRUE(co_await until([&] { return ws->closes >= 1; }));
    EXPECT_EQ(server.connections(), 0);
    proxy.emplace();
    conf::process_config::get().proxy_port.set(proxy->port());
    // The next attempt waits 4 s after the first (made at 0): on the first
    // pass after that, at 6 s; its frames are read a second after it opened.
    co_await advance_to(3 * PASS);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::READY; }));
    co_await clock.advance(AFTER_CONNECT);
    EXPECT_TRUE(co_await until([&] { return ws->frames.size() == 1; }));
    ws->close();
    co_await clock.advance(PASS);
    EXPECT_TRUE(co_await until([&] { return ws->ws_state == BaseWs::IDLE; }));
  }());
  EXPECT_EQ(ws->frames[0].data, "through");
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/p"});
}

}  // namespace
