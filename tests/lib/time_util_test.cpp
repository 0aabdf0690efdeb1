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
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace time_util = lib::time_util;
using conf::loop_config::Coroutine;
using conf::loop_config::Loop;
using lib::Json;

namespace {

using std::chrono::milliseconds;
using Waits = std::vector<milliseconds>;
using namespace std::chrono_literals;

asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// A server whose answer takes `latency` on the process's clock.
class FakeClient : public time_util::ServerTimeSource {
 public:
  Json answer = Json{{"time", 0}};
  bool fail = false;
  milliseconds latency{125};
  int requests = 0;

  asio::awaitable<Json> get_server_time() override {
    ++requests;
    co_await time_util::wait_for(latency);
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

// The waits asked since the first `from` of them.
Waits waits_since(const support::ManualClock& clock, std::size_t from) {
  const Waits all = clock.waits();
  return Waits(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

class ExchangeClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time_util::reset_for_tests();
    conf::process_config::get().log_path.set(log_dir.string());
  }
  void TearDown() override {
    loop.reset();  // ends any background loop still suspended on it
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    time_util::reset_for_tests();
  }

  // Runs a call to its end, the clock moving to the next deadline whenever
  // the loop waits: a request's latency ends well before the background
  // loop's next pass, and a call that sends nothing moves no time.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return clock.drive(loop, std::move(coroutine));
  }
  // Lets the loop begin what was handed to it, time standing still.
  void settle() { clock.run(loop, yield_once()); }
  // Time passes; a background loop makes its passes on the way.
  void pass(milliseconds span) { clock.run(loop, clock.advance(span)); }

  // Compares with the clock as it stands after the call.
  void expect_reading(asio::awaitable<double> reading, double offset_ms, const std::string& note = "") {
    const double now = run(std::move(reading));
    EXPECT_DOUBLE_EQ(now, clock.wall() + offset_ms / 1000) << note;
  }

  support::TempDir temp_;
  const fs::path log_dir = temp_.path();
  Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{1700000000.0};
};

// Milliseconds as the clock module reads them, to predict the offset exactly.
std::int64_t ms(double seconds) { return static_cast<std::int64_t>(seconds * 1000); }

}  // namespace

TEST_F(ExchangeClockTest, FirstCallMeasuresHalfwayAndLaterCallsOnlyReadTheClock) {
  auto dao = std::make_shared<FakeDao>();
  const std::int64_t start = ms(clock.wall());
  const std::int64_t end = start + dao->client->latency.count();
  dao->client->answer = Json{{"time", start + 4000}};
  const double first = run(time_util::get_now_time(dao));
  const double diff = static_cast<double>(start + 4000) + static_cast<double>(end - start) / 2 - static_cast<double>(end);
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, diff);
  EXPECT_DOUBLE_EQ(first, clock.wall() + diff / 1000);
  EXPECT_EQ(ms(clock.wall()), end);
  EXPECT_EQ(time_util::state().last_time, 1700000000);
  EXPECT_EQ(dao->client->requests, 1);

  pass(5s);
  expect_reading(time_util::get_now_time(dao), diff);
  EXPECT_EQ(dao->client->requests, 1);

  // Without an object: the local clock as it is, offset or not.
  expect_reading(time_util::get_now_time(nullptr), 0);
  expect_reading(time_util::get_now_time_by_exchange(nullptr), 0);
}

TEST_F(ExchangeClockTest, LocalClockSetBackTwoHoursIsDueAndMeasuresTheOffsetAtTheHalfway) {
  auto exchange = std::make_shared<FakeClient>();
  exchange->latency = 100ms;
  clock.set_wall(7201.0);
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 1);
  // Start 1000 ms, end 1100 ms, "time" the text 5000.
  clock.set_wall(1.0);
  exchange->answer = Json{{"time", "5000"}};
  const double now = run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 2);
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, 3950.0);
  EXPECT_DOUBLE_EQ(now, 1.1 + 3.95);
}

TEST_F(ExchangeClockTest, FailedRequestGivesTheLocalClockAndUsesUpThePeriod) {
  auto dao = std::make_shared<FakeDao>();
  dao->client->answer = Json{{"time", ms(clock.wall()) + 10000}};
  run(time_util::get_now_time(dao));
  const double diff = time_util::state().time_diff;

  pass(3601s);
  dao->client->fail = true;
  expect_reading(time_util::get_now_time(dao), 0);
  EXPECT_EQ(dao->client->requests, 2);

  pass(10s);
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
    const std::size_t before = clock.waits().size();
    auto exchange = std::make_shared<FakeClient>();
    exchange->answer = c.answer;
    exchange->fail = c.fail;
    expect_reading(time_util::get_now_time_by_exchange(exchange), 0, c.name);
    settle();
    EXPECT_FALSE(time_util::state().update_thread_status) << c.name;
    EXPECT_EQ(time_util::state().time_diff, 0) << c.name;
    // The request's own wait and no other.
    EXPECT_EQ(waits_since(clock, before), Waits{exchange->latency}) << c.name;
    EXPECT_EQ(clock.pending(), 0u) << c.name;
  }
}

TEST_F(ExchangeClockTest, TimeWithoutANumberKeepsTheOffsetAndStartsTheBackgroundLoop) {
  for (const Json& time : {Json(nullptr), Json(""), Json("abc")}) {
    time_util::reset_for_tests();
    loop = std::make_shared<asio::io_context>();
    auto exchange = std::make_shared<FakeClient>();
    exchange->answer = Json{{"time", time}};
    expect_reading(time_util::get_now_time_by_exchange(exchange), 0, time.dump());
    settle();
    EXPECT_TRUE(time_util::state().update_thread_status) << time.dump();

    pass(601s);
    exchange->answer = Json{{"time", ms(clock.wall()) + 3000}};
    run(time_util::get_now_time_by_exchange(exchange));
    const double diff = time_util::state().time_diff;
    EXPECT_DOUBLE_EQ(diff, 3000 - 62.5);

    pass(601s);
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

  pass(700s);
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 1);

  // 1000 s after the first refresh, but only 300 s after the second.
  pass(300s);
  run(time_util::get_now_time(dao));
  EXPECT_EQ(dao->client->requests, 1);

  // The periods differ: 600 s is not yet due, 601 s is.
  pass(300s);
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 1);
  pass(1s);
  run(time_util::get_now_time_by_exchange(exchange));
  EXPECT_EQ(exchange->requests, 2);
}

TEST_F(ExchangeClockTest, BackgroundLoopMeasuresOnlyAfterTheWallClockJumpsAndEndsWithTheRunState) {
  auto dao = std::make_shared<FakeDao>();
  dao->client->answer = Json{{"time", ms(clock.wall()) + 1000}};
  run([](std::shared_ptr<FakeDao> dao, support::ManualClock& clock) -> asio::awaitable<void> {
    co_await time_util::get_now_time(dao);
    // Passes of 1 s: nothing to measure.
    co_await clock.advance(4s);
    EXPECT_EQ(dao->client->requests, 1);
    const milliseconds pause = time_util::UPDATE_WAIT;
    EXPECT_EQ(clock.waits(), (Waits{125ms, pause, pause, pause, pause, pause}));

    // The wall clock set 2 s ahead: the next pass, due 1 s later, finds 3 s
    // since the last and measures once, with the new server time.
    dao->client->answer = Json{{"time", time_util::local_milliseconds() + 3000 + 5000}};
    clock.shift_wall(2);
    co_await clock.advance(999ms);
    EXPECT_EQ(dao->client->requests, 1);
    co_await clock.advance(1ms);
    EXPECT_EQ(dao->client->requests, 2);
    co_await clock.advance(dao->client->latency);
    // Passes of 1 s again: nothing more.
    co_await clock.advance(3s);
    EXPECT_EQ(dao->client->requests, 2);

    // A second start while it runs returns at once, without a line.
    EXPECT_TRUE(time_util::state().update_thread_status);
    co_await time_util::update_thread(dao);

    // The run state off, the wait under way is the last.
    conf::process_config::get().run_state = false;
    const std::size_t waits = clock.waits().size();
    co_await clock.advance(pause);
    EXPECT_EQ(clock.waits().size(), waits);
    EXPECT_EQ(clock.pending(), 0u);
  }(dao, clock));
  // Ended with the run state, it no longer counts as running.
  EXPECT_FALSE(time_util::state().update_thread_status);
  // Sent 3 s after the answer's time was read, answered 125 ms later.
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, 8000 + 62.5 - 3000 - 125);
  const std::vector<std::string> bodies = log_bodies(log_dir);
  EXPECT_EQ(bodies, (std::vector<std::string>{"启动同步", "数据同步"}));
}

TEST_F(ExchangeClockTest, BackgroundPassFailuresAreSwallowed) {
  auto exchange = std::make_shared<FakeClient>();
  exchange->answer = Json{{"time", ms(clock.wall())}};
  run([](std::shared_ptr<FakeClient> exchange, support::ManualClock& clock) -> asio::awaitable<void> {
    co_await time_util::get_now_time_by_exchange(exchange);
    co_await clock.advance(0ms);  // the background loop begins, its first pass 1 s away
    // The wall clock 5 s ahead, a failing request: the pass drops the error and the loop goes on.
    exchange->fail = true;
    clock.shift_wall(5);
    co_await clock.advance(time_util::UPDATE_WAIT + exchange->latency);
    EXPECT_EQ(exchange->requests, 2);
    EXPECT_TRUE(time_util::state().update_thread_status);
    EXPECT_EQ(clock.pending(), 1u);
    // An empty answer leaves the offset alone instead of failing.
    exchange->fail = false;
    exchange->answer = Json::object();
    clock.shift_wall(5);
    co_await clock.advance(time_util::UPDATE_WAIT + exchange->latency);
    EXPECT_EQ(exchange->requests, 3);
    conf::process_config::get().run_state = false;
    co_await clock.advance(time_util::UPDATE_WAIT);
  }(exchange, clock));
  EXPECT_FALSE(time_util::state().update_thread_status);
  EXPECT_DOUBLE_EQ(time_util::state().time_diff, -62.5);
}

TEST_F(ExchangeClockTest, CancelledBackgroundLoopEndsInsteadOfSpinning) {
  auto exchange = std::make_shared<FakeClient>();
  conf::loop_config::Task task =
      conf::loop_config::LoopConfig::create_task(time_util::update_thread(nullptr, exchange), loop);
  settle();  // started, and parked in its first wait
  ASSERT_EQ(clock.waits(), Waits{time_util::UPDATE_WAIT});
  EXPECT_TRUE(task.cancel());
  conf::loop_config::LoopConfig::run_until_complete(task, loop);
  EXPECT_EQ(clock.waits().size(), 1u);
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_EQ(exchange->requests, 0);
  // Its entry went with it: the next refresh may start the loop again.
  EXPECT_FALSE(time_util::state().update_thread_status);
  auto again = conf::loop_config::LoopConfig::create_task(time_util::update_thread(nullptr, exchange), loop);
  settle();
  EXPECT_TRUE(time_util::state().update_thread_status);
  EXPECT_EQ(clock.waits().size(), 2u);
  EXPECT_TRUE(again.cancel());
  conf::loop_config::LoopConfig::run_until_complete(again, loop);
  EXPECT_FALSE(time_util::state().update_thread_status);
  EXPECT_EQ(clock.elapsed(), 0ms);
}

// A coarse wait ends on the grain, never before its time; with a manual
// clock in place it waits on that clock like every other wait, to the
// millisecond.
TEST(CoarseWait, NeverEndsEarlyAndWaitsOnAManualClockExactly) {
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

  support::ManualClock clock;
  clock.drive(loop, time_util::wait_coarse(std::chrono::milliseconds(500)));
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
  EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(500));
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
// and only on the real clock: a manual clock's waits go through that clock.
TEST(BeatSeat, UsableOnlyOnTheLoopsOwnExecutorWithTheRealClock) {
  time_util::reset_for_tests();
  asio::io_context context;
  EXPECT_TRUE(time_util::BeatSeat::usable(context.get_executor()));
  EXPECT_FALSE(time_util::BeatSeat::usable(asio::make_strand(context)));
  {
    support::ManualClock clock;
    EXPECT_FALSE(time_util::BeatSeat::usable(context.get_executor()));
  }
  EXPECT_TRUE(time_util::BeatSeat::usable(context.get_executor()));
}
