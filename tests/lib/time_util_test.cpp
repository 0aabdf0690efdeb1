#include "lib/time_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/log_util.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace time_util = lib::time_util;
using conf::loop_config::Coroutine;
using conf::loop_config::Loop;
using lib::Json;

namespace {

// The test's clocks: wall time moves only when the test, a request or a wait moves it.
double g_now = 0;
int g_waits = 0;
double g_next_stall = 0;  // extra seconds the next wait takes
bool g_waits_step = false;  // false: a wait never ends, which parks the background loop

asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

void install_clocks() {
  time_util::set_wall_clock_for_tests([] { return g_now; });
  time_util::set_wait_for_tests([](std::chrono::milliseconds duration) -> asio::awaitable<void> {
    ++g_waits;
    if (!g_waits_step) {
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
      co_await never.async_wait(asio::use_awaitable);
    }
    g_now += std::chrono::duration<double>(duration).count() + g_next_stall;
    g_next_stall = 0;
    co_await yield_once();
  });
}

class FakeClient : public time_util::ServerTimeSource {
 public:
  Json answer = Json{{"time", 0}};
  bool fail = false;
  double latency = 0.125;  // seconds the request takes (exact in binary)
  int requests = 0;

  asio::awaitable<Json> get_server_time() override {
    ++requests;
    co_await yield_once();
    g_now += latency;
    if (fail) throw std::runtime_error("请求超时");
    co_return answer;
  }
};

class FakeDao : public time_util::ServerTimeHolder {
 public:
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<time_util::ServerTimeSource> exchange_client() const override { return client; }
};

std::vector<std::string> log_bodies(const fs::path& dir) {
  lib::log_util::flush_for(std::chrono::seconds(5));
  std::ifstream in(dir / "korvalin_log" / "info.log");
  std::vector<std::string> bodies;
  for (std::string line; std::getline(in, line);) bodies.push_back(line.size() > 20 ? line.substr(20) : line);
  return bodies;
}

class ExchangeClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time_util::reset_for_tests();
    g_now = 1700000000.0;
    g_waits = 0;
    g_next_stall = 0;
    g_waits_step = false;
    install_clocks();
    conf::process_config::get().log_path.set(log_dir.string());
  }
  void TearDown() override {
    loop.reset();  // ends any background loop still suspended on it
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    time_util::reset_for_tests();
  }

  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }

  // Compares with the test clock as it stands after the call.
  void expect_reading(asio::awaitable<double> reading, double offset_ms, const std::string& note = "") {
    const double now = run(std::move(reading));
    EXPECT_DOUBLE_EQ(now, g_now + offset_ms / 1000) << note;
  }

  support::TempDir temp_;
  const fs::path log_dir = temp_.path();
  Loop loop = std::make_shared<asio::io_context>();
};

// Milliseconds as the clock module reads them, to predict the offset exactly.
std::int64_t ms(double seconds) { return static_cast<std::int64_t>(seconds * 1000); }

}  // namespace

TEST_F(ExchangeClockTest, FirstCallMeasuresHalfwayAndLaterCallsOnlyReadTheClock) {
  auto dao = std::make_shared<FakeDao>();
  const std::int64_t start = ms(g_now);
  const std::int64_t end = ms(g_now + dao->client->latency);
  dao->client->answer = Json{{"time", start + 4000}};
  const double first = run(time_util::get_now_time(dao));
  const double diff = static_cast<double>(start + 4000) + static_cast<double>(end - start) / 2 - static_cast<double>(end);
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, diff);
  EXPECT_DOUBLE_EQ(first, g_now + diff / 1000);
  EXPECT_EQ(time_util::state().last_time, 1700000000);
  EXPECT_EQ(dao->client->requests, 1);

  g_now += 5;
  expect_reading(time_util::get_now_time(dao), diff);
  EXPECT_EQ(dao->client->requests, 1);

  // Without an object: the local clock as it is, offset or not.
  expect_reading(time_util::get_now_time(nullptr), 0);
  expect_reading(time_util::get_now_time_by_exchange(nullptr), 0);
}

TEST_F(ExchangeClockTest, LocalClockSetBackTwoHoursIsDueAndMeasuresTheOffsetAtTheHalfway) {
  auto exchange = std::make_shared<FakeClient>();
  exchange->latency = 0.1;
  g_now = 7201.0;
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 1);
  // Start 1000 ms, end 1100 ms, "time" the text 5000.
  g_now = 1.0;
  exchange->answer = Json{{"time", "5000"}};
  const double now = run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 2);
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, 3950.0);
  EXPECT_DOUBLE_EQ(now, 1.1 + 3.95);
}

TEST_F(ExchangeClockTest, FailedRequestGivesTheLocalClockAndUsesUpThePeriod) {
  auto dao = std::make_shared<FakeDao>();
  dao->client->answer = Json{{"time", ms(g_now) + 10000}};
  run(time_util::get_now_time(dao));
  const double diff = time_util::state().time_diff;

  g_now += 3601;
  dao->client->fail = true;
  expect_reading(time_util::get_now_time(dao), 0);
  EXPECT_EQ(dao->client->requests, 2);

  g_now += 10;
  expect_reading(time_util::get_now_time(dao), diff);
  EXPECT_EQ(dao->client->requests, 2);
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, diff);
}

TEST_F(ExchangeClockTest, FailedFirstRequestStartsNoBackgroundLoop) {
  struct Case {
    const char* name;
    Json answer;
    bool fail;
  };
  const std::vector<Case> cases = {
      {"raises", Json{{"time", 1}}, true},
      {"no time key", Json{{"server", 1}}, false},
      {"no map", Json::array({1}), false},
      {"empty answer", nullptr, false},
  };
  for (const Case& c : cases) {
    time_util::reset_for_tests();
    install_clocks();
    auto exchange = std::make_shared<FakeClient>();
    exchange->answer = c.answer;
    exchange->fail = c.fail;
    expect_reading(time_util::get_now_time_by_exchange(exchange), 0, c.name);
    run(yield_once());
    EXPECT_FALSE(time_util::state().update_thread_status) << c.name;
    EXPECT_EQ(time_util::state().time_diff, 0) << c.name;
    EXPECT_EQ(g_waits, 0) << c.name;
  }
}

TEST_F(ExchangeClockTest, TimeWithoutANumberKeepsTheOffsetAndStartsTheBackgroundLoop) {
  for (const Json& time : {Json(nullptr), Json(""), Json("abc")}) {
    time_util::reset_for_tests();
    install_clocks();
    loop = std::make_shared<asio::io_context>();
    auto exchange = std::make_shared<FakeClient>();
    exchange->answer = Json{{"time", time}};
    expect_reading(time_util::get_now_time_by_exchange(exchange), 0, time.dump());
    run(yield_once());
    EXPECT_TRUE(time_util::state().update_thread_status) << time.dump();

    g_now += 601;
    exchange->answer = Json{{"time", ms(g_now) + 3000}};
    run(time_util::get_now_time_by_exchange(exchange));
    const double diff = time_util::state().time_diff;
    EXPECT_DOUBLE_EQ(diff, 3000 - 62.5);

    g_now += 601;
    exchange->answer = Json{{"time", time}};
    expect_reading(time_util::get_now_time_by_exchange(exchange), diff, time.dump());
    EXPECT_EQ(exchange->requests, 3);
    EXPECT_DOUBLE_EQ(time_util::state().time_diff, diff);
  }
}

TEST_F(ExchangeClockTest, BothEntryPointsShareOneRefreshTime) {
  auto dao = std::make_shared<FakeDao>();
  auto exchange = std::make_shared<FakeClient>();
  run(time_util::get_now_time(dao));
  EXPECT_EQ(dao->client->requests, 1);

  g_now += 700;
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 1);

  // 1000 s after the first refresh, but only 300 s after the second.
  g_now += 300;
  run(time_util::get_now_time(dao));
  EXPECT_EQ(dao->client->requests, 1);

  // The periods differ: 600 s is not yet due, 601 s is.
  g_now += 300;
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 1);
  g_now += 1.0;
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 2);
}

TEST_F(ExchangeClockTest, BackgroundLoopMeasuresOnlyAfterAStallAndEndsWithTheRunState) {
  g_waits_step = true;
  auto dao = std::make_shared<FakeDao>();
  dao->client->answer = Json{{"time", ms(g_now) + 1000}};
  run([](std::shared_ptr<FakeDao> dao) -> asio::awaitable<void> {
    co_await time_util::get_now_time(dao);
    // Normal passes of 1 s: nothing to measure.
    while (g_waits < 5) co_await yield_once();
    EXPECT_EQ(dao->client->requests, 1);

    // One wait that takes 3 s: one measurement, with the new server time.
    dao->client->answer = Json{{"time", time_util::local_milliseconds() + 3000 + 5000}};
    g_next_stall = 2.0;
    while (g_waits < 9) co_await yield_once();
    EXPECT_EQ(dao->client->requests, 2);

    // A second start while it runs returns at once, without a line.
    EXPECT_TRUE(time_util::state().update_thread_status);
    co_await time_util::update_thread(dao);

    conf::process_config::get().run_state = false;
    const int waits = g_waits;
    for (int i = 0; i < 20; ++i) co_await yield_once();
    EXPECT_LE(g_waits, waits + 1);
  }(dao));
  // Ended with the run state, it no longer counts as running.
  EXPECT_FALSE(time_util::state().update_thread_status);
  // Sent 3 s after the answer's time was read, answered 125 ms later.
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, 8000 + 62.5 - 3000 - 125);
  const std::vector<std::string> bodies = log_bodies(log_dir);
  EXPECT_EQ(bodies, (std::vector<std::string>{"启动同步", "数据同步"}));
}

TEST_F(ExchangeClockTest, BackgroundPassFailuresAreSwallowed) {
  g_waits_step = true;
  auto exchange = std::make_shared<FakeClient>();
  exchange->answer = Json{{"time", ms(g_now)}};
  run([](std::shared_ptr<FakeClient> exchange) -> asio::awaitable<void> {
    co_await time_util::get_now_time_by_exchange(exchange);
    exchange->fail = true;
    g_next_stall = 5.0;
    while (g_waits < 3) co_await yield_once();
    EXPECT_EQ(exchange->requests, 2);
    // An empty answer leaves the offset alone instead of failing.
    exchange->fail = false;
    exchange->answer = Json::object();
    g_next_stall = 5.0;
    while (g_waits < 6) co_await yield_once();
    EXPECT_EQ(exchange->requests, 3);
    conf::process_config::get().run_state = false;
  }(exchange));
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, -62.5);
}

TEST_F(ExchangeClockTest, CancelledBackgroundLoopEndsInsteadOfSpinning) {
  auto exchange = std::make_shared<FakeClient>();
  conf::loop_config::Task task =
      conf::loop_config::LoopConfig::create_task(time_util::update_thread(nullptr, exchange), loop);
  run(yield_once());  // started, and parked in its first wait
  ASSERT_EQ(g_waits, 1);
  EXPECT_TRUE(task.cancel());
  conf::loop_config::LoopConfig::run_until_complete(task, loop);
  EXPECT_EQ(g_waits, 1);
  EXPECT_EQ(exchange->requests, 0);
  // Its entry went with it: the next refresh may start the loop again.
  EXPECT_FALSE(time_util::state().update_thread_status);
  auto again = conf::loop_config::LoopConfig::create_task(time_util::update_thread(nullptr, exchange), loop);
  run(yield_once());
  EXPECT_TRUE(time_util::state().update_thread_status);
  EXPECT_EQ(g_waits, 2);
  EXPECT_TRUE(again.cancel());
  conf::loop_config::LoopConfig::run_until_complete(again, loop);
  EXPECT_FALSE(time_util::state().update_thread_status);
}

// A coarse wait ends on the grain, never before its time; with the tests'
// wait installed it goes through that wait like every other.
TEST(CoarseWait, NeverEndsEarlyAndTakesTheTestsWait) {
  time_util::reset_for_tests();
  const Loop loop = std::make_shared<asio::io_context>();
  for (const auto duration : {std::chrono::milliseconds(1), std::chrono::milliseconds(13)}) {
    const auto start = std::chrono::steady_clock::now();
    support::run_on(loop, time_util::wait_coarse(duration));
    EXPECT_GE(std::chrono::steady_clock::now() - start, duration);
  }
  // Waits that end on one grain share it; cancelling one leaves the other.
  bool cancelled = false;
  bool ended = false;
  asio::cancellation_signal cancel;
  loop->restart();
  asio::co_spawn(*loop, time_util::wait_coarse(std::chrono::milliseconds(30)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) { cancelled = error != nullptr; }));
  asio::co_spawn(*loop, time_util::wait_coarse(std::chrono::milliseconds(30)), [&](std::exception_ptr error) {
    ended = error == nullptr;
  });
  loop->poll();
  cancel.emit(asio::cancellation_type::terminal);
  loop->run();
  loop->restart();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(ended);

  std::vector<std::chrono::milliseconds> asked;
  time_util::set_wait_for_tests([&asked](std::chrono::milliseconds duration) -> asio::awaitable<void> {
    asked.push_back(duration);
    co_return;
  });
  support::run_on(loop, time_util::wait_coarse(std::chrono::milliseconds(500)));
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
  time_util::reset_for_tests();
}

// ---- the coarse beat

namespace {

// Waits `rounds` times on its own seat, each `duration` long, noting each end
// in `ends` and whether one came early.
asio::awaitable<void> wait_on_seat(std::chrono::milliseconds duration, int rounds, std::vector<int>& ends,
                                   bool& early) {
  time_util::BeatSeat seat(co_await asio::this_coro::executor);
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    co_await seat.wait(duration);
    if (std::chrono::steady_clock::now() - start < duration) early = true;
    ends.push_back(static_cast<int>(duration.count()));
  }
}

// Waits once on a seat made here; `seat` points at it while it waits.
asio::awaitable<void> wait_once(std::chrono::milliseconds duration, time_util::BeatSeat*& seat,
                                std::shared_ptr<int> held) {
  time_util::BeatSeat own(co_await asio::this_coro::executor);
  seat = &own;
  co_await own.wait(duration);
  seat = nullptr;
  (void)held;
}

}  // namespace

// The seats of one loop share its beat: each wait ends in its turn, never
// before its time, seat after seat and round after round.
TEST(BeatSeat, WaitsEndInTheirTurnAndNeverEarly) {
  time_util::reset_for_tests();
  const Loop loop = std::make_shared<asio::io_context>();
  std::vector<int> ends;
  bool early = false;
  for (const int ms : {200, 10, 20}) {
    asio::co_spawn(*loop, wait_on_seat(std::chrono::milliseconds(ms), 3, ends, early), asio::detached);
  }
  loop->run();
  EXPECT_FALSE(early);
  for (const int ms : {10, 20, 200}) EXPECT_EQ(std::count(ends.begin(), ends.end(), ms), 3) << ms;
  // The shortest seat ends first, the longest last.
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.front(), 10);
  EXPECT_EQ(ends.back(), 200);
}

// cancel() and the caller's cancellation each end one wait as aborted at
// once; the seat next to them still ends on time.
TEST(BeatSeat, ACancelEndsOnlyItsOwnWait) {
  time_util::reset_for_tests();
  const Loop loop = std::make_shared<asio::io_context>();
  time_util::BeatSeat* by_seat = nullptr;
  time_util::BeatSeat* by_caller = nullptr;
  std::exception_ptr seat_error;
  std::exception_ptr caller_error;
  bool neighbour_ended = false;
  asio::cancellation_signal cancel;
  asio::co_spawn(*loop, wait_once(std::chrono::hours(1), by_seat, nullptr),
                 [&](std::exception_ptr error) { seat_error = error; });
  asio::co_spawn(*loop, wait_once(std::chrono::hours(1), by_caller, nullptr),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) { caller_error = error; }));
  time_util::BeatSeat* neighbour = nullptr;
  asio::co_spawn(*loop, wait_once(std::chrono::milliseconds(20), neighbour, nullptr),
                 [&](std::exception_ptr error) { neighbour_ended = error == nullptr; });
  loop->poll();
  ASSERT_NE(by_seat, nullptr);
  ASSERT_NE(by_caller, nullptr);
  const auto start = std::chrono::steady_clock::now();
  by_seat->cancel();
  cancel.emit(asio::cancellation_type::terminal);
  loop->run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(neighbour_ended);
  for (const std::exception_ptr& error : {seat_error, caller_error}) {
    ASSERT_NE(error, nullptr);
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
  }
}

// Waits once on a seat made here with `turn` asked where the wait ends;
// `seat` points at it while it waits, `error` holds how the wait ended.
asio::awaitable<void> wait_with_turn(time_util::BeatSeat*& seat, const time_util::BeatSeat::Turn* turn,
                                     std::exception_ptr& error, bool& ended) {
  time_util::BeatSeat own(co_await asio::this_coro::executor);
  seat = &own;
  try {
    co_await own.wait(std::chrono::milliseconds(20), turn);
  } catch (...) {
    error = std::current_exception();
  }
  seat = nullptr;
  ended = true;
}

// A turn that cancels a seat of its beat, its own or another that waits on
// through its turn, ends that wait as aborted; the others go on.
TEST(BeatSeat, ATurnMayCancelASeatOfItsOwnBeat) {
  time_util::reset_for_tests();
  const Loop loop = std::make_shared<asio::io_context>();
  time_util::BeatSeat* canceller = nullptr;
  time_util::BeatSeat* other = nullptr;
  time_util::BeatSeat* itself = nullptr;
  std::exception_ptr errors[3];
  bool ended[3] = {false, false, false};
  int turns = 0;
  // The canceller waits on once, cancelling the other seat, then resumes.
  const time_util::BeatSeat::Turn cancel_other = [&]() -> std::optional<std::chrono::milliseconds> {
    if (turns++ > 0) return std::nullopt;
    if (other) other->cancel();
    return std::chrono::milliseconds(20);
  };
  // The other would wait on for an hour each turn.
  const time_util::BeatSeat::Turn wait_on = []() -> std::optional<std::chrono::milliseconds> {
    return std::chrono::hours(1);
  };
  const time_util::BeatSeat::Turn cancel_itself = [&]() -> std::optional<std::chrono::milliseconds> {
    if (itself) itself->cancel();
    return std::chrono::milliseconds(20);
  };
  asio::co_spawn(*loop, wait_with_turn(canceller, &cancel_other, errors[0], ended[0]), asio::detached);
  asio::co_spawn(*loop, wait_with_turn(other, &wait_on, errors[1], ended[1]), asio::detached);
  asio::co_spawn(*loop, wait_with_turn(itself, &cancel_itself, errors[2], ended[2]), asio::detached);
  const auto start = std::chrono::steady_clock::now();
  loop->run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(turns, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ended[i]) << i;
  EXPECT_EQ(errors[0], nullptr);
  for (int i = 1; i < 3; ++i) {
    ASSERT_NE(errors[i], nullptr) << i;
    try {
      std::rethrow_exception(errors[i]);
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), asio::error::operation_aborted) << i;
    }
  }
}

// A loop torn down while seats wait lets go of their coroutines.
TEST(BeatSeat, ALoopTornDownFreesTheWaitingCoroutines) {
  time_util::reset_for_tests();
  auto held = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = held;
  {
    auto loop = std::make_shared<asio::io_context>();
    time_util::BeatSeat* first = nullptr;
    time_util::BeatSeat* second = nullptr;
    asio::co_spawn(*loop, wait_once(std::chrono::hours(1), first, held), asio::detached);
    asio::co_spawn(*loop, wait_once(std::chrono::hours(2), second, held), asio::detached);
    held.reset();
    loop->poll();
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

// A seat stands in for the coarse wait only on an event loop's own executor
// and only while the tests' wait is not installed.
TEST(BeatSeat, UsableOnlyOnTheLoopsOwnExecutorWithTheRealWait) {
  time_util::reset_for_tests();
  asio::io_context context;
  EXPECT_TRUE(time_util::BeatSeat::usable(context.get_executor()));
  EXPECT_FALSE(time_util::BeatSeat::usable(asio::make_strand(context)));
  time_util::set_wait_for_tests([](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; });
  EXPECT_FALSE(time_util::BeatSeat::usable(context.get_executor()));
  time_util::reset_for_tests();
}
