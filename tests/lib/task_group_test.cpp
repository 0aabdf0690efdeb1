#include "lib/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/time_util.h"
#include "support/loop_runner.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace periodic = lib::periodic;
namespace time_util = lib::time_util;
using conf::loop_config::Loop;
using conf::loop_config::LoopConfig;
using lib::task_group::OnStop;
using lib::task_group::TaskGroup;
using lib::task_group::TaskHandle;
using namespace std::chrono_literals;
using support::ManualClock;

namespace {

constexpr auto kPatience = 10s;

asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// A wait no token reaches: only a cancellation ends it before its time.
asio::awaitable<void> raw_wait(std::chrono::milliseconds duration) { co_await time_util::wait_for(duration); }

// What a task saw of its end.
struct Seen {
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
  std::atomic<int> slept{-1};  // 1: the whole time, 0: stopped
};

asio::awaitable<void> sleeper(std::chrono::milliseconds duration, periodic::StopToken token, Seen& seen) {
  ++seen.runs;
  const bool whole = co_await periodic::sleep_for(duration, std::move(token));
  seen.slept = whole ? 1 : 0;
  seen.finished = true;
}

asio::awaitable<void> raw_waiter(std::chrono::milliseconds duration, Seen& seen) {
  ++seen.runs;
  try {
    co_await raw_wait(duration);
    seen.finished = true;
  } catch (const boost::system::system_error&) {
    seen.aborted = true;
    throw;
  }
}

asio::awaitable<void> failing(std::string text) {
  co_await yield_once();
  throw std::runtime_error(text);
}

asio::awaitable<void> counting(Seen& seen) {
  ++seen.runs;
  co_return;
}

// Joins each handle in turn.
asio::awaitable<void> join_all(std::vector<TaskHandle> handles) {
  for (const TaskHandle& handle : handles) co_await handle.join();
}

class TaskGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { time_util::reset_for_tests(); }
  void TearDown() override { time_util::reset_for_tests(); }

  // Runs `work` to its end; whenever the loop is idle the clock moves to the
  // next deadline, so `clock.elapsed()` is the time the waits took.
  template <class T>
  T run(asio::awaitable<T> work) {
    return clock.drive(loop, std::move(work));
  }
  Loop loop = std::make_shared<asio::io_context>();
  ManualClock clock;
};

// Runs `work` on the loop's thread and waits for its end from the test's.
template <class Work>
void run_there(const Loop& loop, Work work) {
  std::promise<void> ended;
  LoopConfig::run_coroutine_thread_safe(
      [](Work work, std::promise<void>& ended) -> asio::awaitable<void> {
        try {
          co_await work();
        } catch (...) {
          ADD_FAILURE() << "the work failed";
        }
        ended.set_value();
      }(std::move(work), ended),
      loop);
  ASSERT_EQ(ended.get_future().wait_for(kPatience), std::future_status::ready);
}

}  // namespace

// ---- join handles

TEST_F(TaskGroupTest, AJoinResumesAtTheTaskEndAndAtOnceOnceEnded) {
  TaskGroup group;
  Seen seen;
  TaskHandle handle = group.spawn(sleeper(20ms, periodic::StopToken(), seen), {.loop = loop});
  ASSERT_TRUE(handle);
  // Spawning never runs the task inside the caller's step.
  EXPECT_EQ(seen.runs, 0);
  EXPECT_FALSE(handle.done());
  EXPECT_EQ(group.size(), 1u);

  run(join_all({handle, handle}));
  EXPECT_EQ(clock.elapsed(), 20ms);
  EXPECT_TRUE(seen.finished);
  EXPECT_EQ(seen.slept, 1);
  EXPECT_TRUE(handle.done());
  EXPECT_EQ(handle.error(), nullptr);
  EXPECT_EQ(group.size(), 0u);

  // An ended task and an empty handle join at once, without a turn of the loop.
  bool joined = false;
  asio::co_spawn(
      *loop,
      [](TaskHandle ended, bool& joined) -> asio::awaitable<void> {
        const TaskHandle empty;
        co_await ended.join();
        co_await empty.join();
        joined = true;
      }(handle, joined),
      asio::detached);
  loop->restart();
  loop->run_one();
  EXPECT_TRUE(joined);
  EXPECT_TRUE(TaskHandle().done());
}

TEST_F(TaskGroupTest, AHandleStopsItsTaskAloneAndAnUnbegunTaskNeverBegins) {
  TaskGroup group;
  Seen stopped, other, unbegun;
  TaskHandle first = group.spawn(raw_waiter(1h, stopped), {.loop = loop});
  TaskHandle second = group.spawn(raw_waiter(30ms, other), {.loop = loop});
  loop->restart();
  loop->poll();
  ASSERT_EQ(stopped.runs, 1);
  first.request_stop();
  run(first.join());
  EXPECT_TRUE(stopped.aborted);
  // A cancellation is a stop, not a fault: nothing is kept.
  EXPECT_EQ(first.error(), nullptr);
  EXPECT_EQ(clock.elapsed(), 0ms);
  EXPECT_FALSE(second.done());
  run(second.join());
  EXPECT_TRUE(other.finished);
  EXPECT_EQ(clock.elapsed(), 30ms);

  TaskHandle later = group.spawn(counting(unbegun), {.loop = loop});
  later.request_stop();
  run(group.wait());
  EXPECT_TRUE(later.done());
  EXPECT_EQ(unbegun.runs, 0);
}

TEST_F(TaskGroupTest, ACancelledJoinerSeesTheAbortAndTheTaskRunsOn) {
  TaskGroup group;
  Seen seen;
  TaskHandle handle = group.spawn(raw_waiter(40ms, seen), {.loop = loop});
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(*loop, handle.join(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) {
                   aborted = error != nullptr;
                 }));
  loop->restart();
  loop->poll();
  cancel.emit(asio::cancellation_type::terminal);
  loop->poll();
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(handle.done());
  run(handle.join());
  EXPECT_TRUE(seen.finished);
  EXPECT_EQ(clock.elapsed(), 40ms);
}

// ---- stops

TEST_F(TaskGroupTest, AStopEndsEverySleepAtOnceAndCancelsOnlyTheTasksThatAskedForIt) {
  TaskGroup group;
  Seen sleeping, cancellable, in_flight;
  TaskHandle a = group.spawn(sleeper(1h, group.token(), sleeping), {.loop = loop});
  TaskHandle b = group.spawn(raw_waiter(1h, cancellable), {.loop = loop, .on_stop = OnStop::cancel});
  // A request in flight that no sleep covers runs to its answer.
  TaskHandle c = group.spawn(raw_waiter(30ms, in_flight), {.loop = loop});
  loop->restart();
  loop->poll();
  ASSERT_EQ(sleeping.runs + cancellable.runs + in_flight.runs, 3);

  EXPECT_TRUE(group.request_stop());
  EXPECT_FALSE(group.request_stop());
  EXPECT_TRUE(group.stop_requested());
  EXPECT_TRUE(group.token().stop_requested());
  run(group.wait());
  // The hour-long ones ended at the stop; the wait lasted as long as the request.
  EXPECT_EQ(clock.elapsed(), 30ms);
  EXPECT_EQ(sleeping.slept, 0);
  EXPECT_TRUE(cancellable.aborted);
  EXPECT_TRUE(in_flight.finished);
  EXPECT_FALSE(in_flight.aborted);
  EXPECT_TRUE(a.done() && b.done() && c.done());
}

TEST_F(TaskGroupTest, AfterAStopNothingBegins) {
  TaskGroup group;
  Seen seen;
  // Spawned before the stop but not begun yet: it begins and finds its sleeps stopped.
  TaskHandle before = group.spawn(sleeper(1h, group.token(), seen), {.loop = loop});
  group.request_stop();
  Seen refused;
  TaskHandle after = group.spawn(counting(refused), {.loop = loop});
  TaskHandle every = group.spawn_every("every", 1ms, [] { return yield_once(); }, {}, {.loop = loop});
  EXPECT_FALSE(after);
  EXPECT_FALSE(every);
  EXPECT_TRUE(after.done());
  EXPECT_EQ(group.size(), 1u);
  run(group.wait());
  EXPECT_EQ(seen.slept, 0);
  EXPECT_EQ(refused.runs, 0);
  run(after.join());
  EXPECT_EQ(group.size(), 0u);
}

TEST_F(TaskGroupTest, AReopenedGroupTakesSpawnsUnderAFreshTokenAndStillWaitsForItsOldTasks) {
  TaskGroup group;
  EXPECT_FALSE(group.reopen());
  // Still running at the stop: a request in flight that no sleep covers.
  Seen old_task;
  group.spawn(raw_waiter(50ms, old_task), {.loop = loop});
  loop->restart();
  loop->poll();
  const periodic::StopToken old_token = group.token();
  group.request_stop();
  EXPECT_TRUE(group.reopen());
  EXPECT_FALSE(group.reopen());
  EXPECT_FALSE(group.stop_requested());
  EXPECT_TRUE(old_token.stop_requested());
  EXPECT_FALSE(group.token().stop_requested());

  Seen fresh;
  TaskHandle again = group.spawn(sleeper(1h, group.token(), fresh), {.loop = loop});
  EXPECT_TRUE(again);
  loop->restart();
  loop->poll();
  EXPECT_EQ(fresh.runs, 1);
  EXPECT_EQ(group.size(), 2u);
  // The next stop reaches the fresh token, and the wait covers both runs' tasks.
  group.request_stop();
  run(group.wait());
  EXPECT_EQ(fresh.slept, 0);
  EXPECT_TRUE(old_task.finished);
  EXPECT_EQ(clock.elapsed(), 50ms);
}

TEST_F(TaskGroupTest, APeriodicTaskRunsItsPassesUntilTheStop) {
  TaskGroup group;
  std::atomic<int> passes{0};
  periodic::Options every;
  every.first_run = true;
  TaskHandle handle = group.spawn_every(
      "count", 2ms,
      [&passes]() -> asio::awaitable<void> {
        ++passes;
        co_return;
      },
      every, {.loop = loop});
  ASSERT_TRUE(clock.run_until(*loop, [&passes] { return passes >= 3; }));
  // A pass at once, then one every period.
  EXPECT_EQ(clock.elapsed(), 4ms);
  group.request_stop();
  run(handle.join());
  EXPECT_EQ(passes, 3);
  clock.advance(*loop, 10ms);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(clock.pending(), 0u);
}

// ---- waits

asio::awaitable<void> spawning(TaskGroup& group, int depth, std::vector<int>& ended) {
  co_await raw_wait(2ms);
  if (depth > 0) {
    group.spawn(spawning(group, depth - 1, ended));
    group.spawn(spawning(group, depth - 1, ended));
  }
  ended.push_back(depth);
}

TEST_F(TaskGroupTest, AWaitCoversTheTasksThatTasksSpawn) {
  TaskGroup group;
  std::vector<int> ended;
  group.spawn(spawning(group, 3, ended), {.loop = loop});
  run(group.wait());
  // 1 + 2 + 4 + 8 tasks, the last ones spawned after the wait began, a level per pause.
  EXPECT_EQ(ended.size(), 15u);
  EXPECT_EQ(clock.elapsed(), 8ms);
  EXPECT_EQ(ended.back(), 0);
  EXPECT_EQ(group.size(), 0u);
  // A group with nothing running is waited for at once.
  run(group.wait());
}

// ---- errors

TEST_F(TaskGroupTest, AnErrorIsLoggedAndKeptNeverRaisedIntoTheLoop) {
  support::TempDir log_dir;
  conf::process_config::get().log_path.set(log_dir.path().string());
  TaskGroup group;
  TaskHandle named = group.spawn(failing("boom"), {.loop = loop, .name = "refresh"});
  TaskHandle plain = group.spawn(failing("bang"), {.loop = loop});
  Seen after;
  group.spawn(counting(after), {.loop = loop});
  run(group.wait());
  EXPECT_EQ(after.runs, 1);
  ASSERT_NE(named.error(), nullptr);
  EXPECT_THROW(std::rethrow_exception(named.error()), std::runtime_error);
  // Joining an ended task that failed raises nothing: its error was handled at its top.
  run(named.join());

  lib::log_util::flush_for(5s);
  std::ifstream in(log_dir.path() / "korvalin_log" / "process.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
  // Each error once, with the task's name before it when it has one.
  const auto starting = [&lines](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&start](const std::string& line) {
      return line.rfind(start, 0) == 0;
    });
  };
  EXPECT_EQ(starting("refresh: boom"), 1);
  EXPECT_EQ(starting("bang"), 1);
  lib::log_util::reset_for_tests();
  conf::process_config::reset_for_tests();
}

TEST_F(TaskGroupTest, ASpawnOnAClosedLoopRaisesAndLeavesNothingToWaitFor) {
  TaskGroup group;
  Loop closed = std::make_shared<asio::io_context>();
  LoopConfig::close(closed);
  Seen seen;
  EXPECT_THROW(group.spawn(counting(seen), {.loop = closed}), std::runtime_error);
  EXPECT_EQ(group.size(), 0u);
  run(group.wait());
}

// ---- threads: two loops on two threads, spawns and waits across them

asio::awaitable<void> ping_pong(TaskGroup& group, Loop here, Loop there, int left, std::atomic<int>& runs) {
  ++runs;
  co_await yield_once();
  if (left > 0) group.spawn(ping_pong(group, there, here, left - 1, runs), {.loop = there});
}

asio::awaitable<void> sleep_until_stopped(periodic::StopToken token, std::atomic<int>& stopped) {
  const std::chrono::milliseconds hour = 1h;
  const bool whole = co_await periodic::sleep_for(hour, std::move(token));
  if (!whole) ++stopped;
}

TEST_F(TaskGroupTest, TasksSpawnAndWaitAcrossTwoLoopsOnTwoThreads) {
  auto first = LoopConfig::new_thread_loop();
  auto second = LoopConfig::new_thread_loop();
  {
    TaskGroup group;
    std::atomic<int> runs{0};
    std::atomic<int> stopped{0};
    constexpr int kChains = 20;
    constexpr int kHops = 10;
    // Spawned from this thread, every chain hops between the loops.
    for (int i = 0; i < kChains; ++i) {
      group.spawn(ping_pong(group, first.loop, second.loop, kHops, runs), {.loop = first.loop});
      group.spawn(sleep_until_stopped(group.token(), stopped), {.loop = i % 2 ? first.loop : second.loop});
    }
    // A task of one loop stops the group while the other loop spawns; the
    // wait runs on the other loop.
    run_there(second.loop, [&group]() -> asio::awaitable<void> {
      LoopConfig::run_coroutine_thread_safe(
          [](TaskGroup& group) -> asio::awaitable<void> {
            co_await yield_once();
            group.request_stop();
          }(group),
          nullptr);
      co_await group.wait();
    });
    EXPECT_EQ(group.size(), 0u);
    EXPECT_EQ(stopped, kChains);
    // Each chain ran until the stop refused its next hop.
    EXPECT_GE(runs, kChains);
    EXPECT_LE(runs, kChains * (kHops + 1));
  }
  for (auto* one : {&first, &second}) {
    asio::post(*one->loop, [l = one->loop.get()] { l->stop(); });
    one->t.join();
  }
}

// ---- the coarse pause

// Numbers the turns of the loop that resume sleepers: the first wake of a
// turn opens it, and a handler posted behind the rest of the turn's ready
// work closes it, so wakes of one timer's expiry share one number.
struct WakeTurns {
  int count = 0;
  bool open = false;
  int note(const asio::any_io_executor& executor) {
    if (!open) {
      open = true;
      ++count;
      asio::post(executor, [this] { open = false; });
    }
    return count;
  }
};

asio::awaitable<void> coarse_sleeper(std::chrono::milliseconds duration, periodic::StopToken token,
                                     std::chrono::steady_clock::time_point& woke, int& slept, WakeTurns& turns,
                                     int& turn) {
  const bool whole = co_await periodic::sleep_coarse(duration, std::move(token));
  slept = whole ? 1 : 0;
  woke = std::chrono::steady_clock::now();
  turn = turns.note(co_await asio::this_coro::executor);
}

TEST(CoarsePause, EndsOnTheGrainSharedByItsWaitersAndAtOnceOnAStop) {
  time_util::reset_for_tests();
  const Loop loop = std::make_shared<asio::io_context>();
  constexpr int kWaiters = 40;
  periodic::StopSource kept, stopped;
  std::vector<std::chrono::steady_clock::time_point> woke(kWaiters);
  std::vector<int> slept(kWaiters, -1);
  std::vector<int> turn(kWaiters, 0);
  WakeTurns turns;
  const auto start = std::chrono::steady_clock::now();
  // Half of them sleep 30 to 40 ms, the other half an hour on a source that
  // is stopped at once: those end at once and leave the timers they shared
  // to the first half.
  const auto duration_of = [](int i) { return std::chrono::milliseconds(30 + i % 12); };
  for (int i = 0; i < kWaiters; ++i) {
    if (i % 2) {
      asio::co_spawn(*loop, coarse_sleeper(1h, stopped.token(), woke[i], slept[i], turns, turn[i]), asio::detached);
    } else {
      asio::co_spawn(*loop, coarse_sleeper(duration_of(i), kept.token(), woke[i], slept[i], turns, turn[i]),
                     asio::detached);
    }
  }
  loop->poll();
  stopped.request_stop();
  loop->run();
  std::vector<int> kept_turns;
  for (int i = 0; i < kWaiters; ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_EQ(slept[i], 0);
      continue;
    }
    EXPECT_EQ(slept[i], 1);
    EXPECT_GE(woke[i], start + duration_of(i));
    kept_turns.push_back(turn[i]);
  }
  // Six lengths over 11 ms end on at most three grains, each waking its
  // waiters in one turn of the loop; plain waits would end six times.
  std::sort(kept_turns.begin(), kept_turns.end());
  const auto distinct = std::unique(kept_turns.begin(), kept_turns.end()) - kept_turns.begin();
  EXPECT_LE(distinct, 3);

  // With a manual clock it waits on that clock, to the millisecond, and a stop still ends it.
  loop->restart();
  ManualClock clock;
  EXPECT_TRUE(clock.drive(loop, periodic::sleep_coarse(500ms, kept.token())));
  EXPECT_FALSE(clock.drive(loop, periodic::sleep_coarse(500ms, stopped.token())));
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{500ms}));
  EXPECT_EQ(clock.elapsed(), 500ms);
}
