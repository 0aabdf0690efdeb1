#include "lib/periodic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "lib/time_util.h"
#include "support/loop_runner.h"
#include "support/manual_clock.h"

namespace periodic = lib::periodic;
namespace time_util = lib::time_util;
using conf::loop_config::LoopConfig;
using lib::Json;
using namespace std::chrono_literals;
using support::ManualClock;

namespace {

asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

using Waits = std::vector<std::chrono::milliseconds>;

// Runs the loop until `done` holds or `bound` of real time has gone; whether it holds.
bool run_until(const conf::loop_config::Loop& loop, const std::function<bool()>& done,
               std::chrono::seconds bound = 10s) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  loop->restart();
  while (!done() && std::chrono::steady_clock::now() < give_up) loop->run_one_for(1ms);
  return done();
}

class PeriodicTest : public ::testing::Test {
 protected:
  void SetUp() override { time_util::reset_for_tests(); }
  void TearDown() override { time_util::reset_for_tests(); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return support::run_on(loop, std::move(work));
  }
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
};

asio::awaitable<void> stop_after_a_moment(periodic::StopSource source) {
  co_await time_util::wait_for(5ms);
  source.request_stop();
}

// Requests the stop from the loop a moment later (from a plain function: GCC 12).
void stop_soon(const asio::any_io_executor& executor, periodic::StopSource source) {
  asio::co_spawn(executor, stop_after_a_moment(std::move(source)), asio::detached);
}

bool is_abort(const boost::system::system_error& e) { return e.code() == asio::error::operation_aborted; }

}  // namespace

// ---- sleeps

TEST_F(PeriodicTest, SleepWaitsOnTheProcesssClockAndReportsTheWholeTime) {
  ManualClock clock;
  periodic::StopSource source;
  // The sleep beside the test, which moves the clock to a millisecond short of
  // its end and then to it.
  const auto sleep_beside = [&clock, this](std::chrono::milliseconds duration, periodic::StopToken token) {
    return clock.run(loop, [](ManualClock& clock, std::chrono::milliseconds duration,
                                                periodic::StopToken token) -> asio::awaitable<bool> {
      auto result = std::make_shared<std::optional<bool>>();
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](std::shared_ptr<std::optional<bool>> result, std::chrono::milliseconds duration,
             periodic::StopToken token) -> asio::awaitable<void> {
            *result = co_await periodic::sleep_for(duration, std::move(token));
          }(result, duration, std::move(token)),
          asio::detached);
      co_await clock.advance(duration - 1ms);
      EXPECT_FALSE(result->has_value());
      co_await clock.advance(1ms);
      co_return result->value_or(false);
    }(clock, duration, std::move(token)));
  };
  EXPECT_TRUE(sleep_beside(1500ms, source.token()));
  EXPECT_EQ(clock.elapsed(), 1500ms);
  EXPECT_TRUE(sleep_beside(20ms, periodic::StopToken()));
  EXPECT_EQ(clock.waits(), (Waits{1500ms, 20ms}));
  EXPECT_EQ(clock.elapsed(), 1520ms);

  // Stopped before it began: no wait at all, and false.
  source.request_stop();
  EXPECT_FALSE(clock.run(loop, periodic::sleep_for(1500ms, source.token())));
  EXPECT_EQ(clock.waits().size(), 2u);
  EXPECT_EQ(clock.elapsed(), 1520ms);
  // A second request changes nothing.
  EXPECT_FALSE(source.request_stop());
  EXPECT_TRUE(source.stop_requested());
}

TEST_F(PeriodicTest, AStopEndsAnHourLongSleepAtOnceFromTheLoopOrAnotherThread) {
  for (const bool other_thread : {false, true}) {
    periodic::StopSource source;
    std::thread stopper;
    const bool slept = run([](periodic::StopSource source, bool other_thread,
                              std::thread& stopper) -> asio::awaitable<bool> {
      auto executor = co_await asio::this_coro::executor;
      if (other_thread) {
        stopper = std::thread([source]() mutable {
          std::this_thread::sleep_for(20ms);
          source.request_stop();
        });
      } else {
        stop_soon(executor, source);
      }
      co_return co_await periodic::sleep_for(1h, source.token());
    }(source, other_thread, stopper));
    if (stopper.joinable()) stopper.join();
    EXPECT_FALSE(slept) << other_thread;
  }
}

// One sleep of a shared token, on either grain; `result` gets what it returned.
asio::awaitable<void> sleep_into(std::chrono::milliseconds duration, bool coarse, periodic::StopToken token,
                                 std::optional<bool>& result) {
  bool slept = false;
  if (coarse) {
    slept = co_await periodic::sleep_coarse(duration, token);
  } else {
    slept = co_await periodic::sleep_for(duration, token);
  }
  result = slept;
}

void start_sleep(const conf::loop_config::Loop& loop, std::chrono::milliseconds duration, bool coarse,
                 periodic::StopToken token, std::optional<bool>& result) {
  asio::co_spawn(*loop, sleep_into(duration, coarse, std::move(token), result), asio::detached);
}

TEST_F(PeriodicTest, SleepersOfOneTokenLeaveInAnyOrderAndTheStopReachesEveryOneLeft) {
  struct Case {
    std::chrono::milliseconds duration;
    bool coarse;
  };
  // The short ones end first, each leaving from a different place of the token's list.
  const std::vector<Case> cases = {{1h, false}, {5ms, false}, {1h, true}, {15ms, true},
                                   {1h, false}, {10ms, false}, {1h, true}};
  periodic::StopSource source;
  std::vector<std::optional<bool>> results(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    start_sleep(loop, cases[i].duration, cases[i].coarse, source.token(), results[i]);
  }
  const auto ended = [&](bool hour_long) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if ((cases[i].duration == 1h) == hour_long && !results[i].has_value()) return false;
    }
    return true;
  };
  ASSERT_TRUE(run_until(loop, [&] { return ended(false); }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].duration == 1h) {
      EXPECT_FALSE(results[i].has_value()) << i;
    } else {
      EXPECT_EQ(results[i], std::optional<bool>(true)) << i;
    }
  }
  EXPECT_TRUE(source.request_stop());
  ASSERT_TRUE(run_until(loop, [&] { return ended(true); }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].duration == 1h) {
      EXPECT_EQ(results[i], std::optional<bool>(false)) << i;
    }
  }
}

TEST_F(PeriodicTest, ACancelledCallerSeesTheAbortAsFromAPlainWait) {
  periodic::StopSource source;
  bool aborted = false;
  auto task = LoopConfig::create_task(
      [](periodic::StopToken token, bool& aborted) -> asio::awaitable<void> {
        try {
          co_await periodic::sleep_for(1h, token);
        } catch (const boost::system::system_error& e) {
          aborted = is_abort(e);
        }
      }(source.token(), aborted),
      loop);
  run(yield_once());
  EXPECT_TRUE(task.cancel());
  LoopConfig::run_until_complete(task, loop);
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(source.stop_requested());
}

TEST_F(PeriodicTest, WaitUntilLooksNowAndAfterEachStep) {
  struct Case {
    int ready_after;  // looks that fail before it holds
    std::int64_t steps;
    bool result;
    std::size_t waits;
  };
  const std::vector<Case> cases = {
      {0, 3, true, 0},   // holds at once: no sleep
      {2, 3, true, 2},   // holds after two steps
      {3, 3, true, 3},   // holds at the last look
      {4, 3, false, 3},  // never in time
      {1, 0, false, 0},  // no steps: one look only
  };
  for (const Case& c : cases) {
    ManualClock clock;
    int looks = 0;
    const bool result = clock.drive(loop, periodic::wait_until([&] { return looks++ >= c.ready_after; }, 7ms, c.steps));
    EXPECT_EQ(result, c.result) << c.ready_after << "/" << c.steps;
    EXPECT_EQ(clock.waits(), Waits(c.waits, 7ms)) << c.ready_after << "/" << c.steps;
    EXPECT_EQ(clock.elapsed(), 7ms * static_cast<int>(c.waits)) << c.ready_after << "/" << c.steps;
  }

  // A stop ends the looking; what holds at that moment is the answer.
  periodic::StopSource source;
  source.request_stop();
  EXPECT_FALSE(run(periodic::wait_until([] { return false; }, 7ms, 100, source.token())));
}

// ---- run-once registries

TEST_F(PeriodicTest, ANameRunsOnceAndItsEntryGoesOnEveryWayOut) {
  periodic::Registry registry;
  {
    periodic::Entry first = registry.enter("check_ratio");
    ASSERT_TRUE(first);
    EXPECT_FALSE(registry.enter("check_ratio"));
    periodic::Entry other = registry.enter("update", true);
    ASSERT_TRUE(other);
    EXPECT_EQ(registry.marker("check_ratio"), "on");
    EXPECT_EQ(registry.marker("update"), true);
    EXPECT_EQ(registry.marker("absent"), nullptr);
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry.snapshot(), (std::map<std::string, Json>{{"check_ratio", "on"}, {"update", true}}));

    // A moved entry is released once, by its new holder.
    periodic::Entry moved = std::move(other);
    EXPECT_FALSE(other);
    other.release();
    EXPECT_TRUE(registry.contains("update"));
    moved.release();
    EXPECT_FALSE(registry.contains("update"));
    EXPECT_TRUE(registry.enter("update"));  // a temporary: gone again at once
    EXPECT_FALSE(registry.contains("update"));
  }
  EXPECT_TRUE(registry.empty());

  // Out by an error of the process, and out of a coroutine that fails.
  try {
    periodic::Entry entry = registry.enter("failing");
    throw std::runtime_error("pass failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(registry.empty());
  EXPECT_THROW(run([](periodic::Registry& registry) -> asio::awaitable<void> {
                 periodic::Entry entry = registry.enter("failing");
                 co_await yield_once();
                 EXPECT_TRUE(registry.contains("failing"));
                 throw std::runtime_error("pass failed");
               }(registry)),
               std::runtime_error);
  EXPECT_TRUE(registry.empty());
}

TEST_F(PeriodicTest, AnEntryMayOutliveItsRegistry) {
  periodic::Entry entry;
  {
    periodic::Registry registry;
    entry = registry.enter("long");
    ASSERT_TRUE(entry);
  }
  entry.release();
  EXPECT_FALSE(entry);
}

TEST_F(PeriodicTest, WaitEmptyResumesWhenTheLastEntryGoesFromAnyThread) {
  periodic::Registry registry;
  run(registry.wait_empty());  // empty already: at once

  for (const bool other_thread : {false, true}) {
    periodic::Entry a = registry.enter("a");
    periodic::Entry b = registry.enter("b");
    std::thread releaser;
    std::vector<std::string> order;
    run([](const periodic::Registry& registry, periodic::Entry& a, periodic::Entry& b, bool other_thread,
           std::thread& releaser, std::vector<std::string>& order) -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      if (other_thread) {
        releaser = std::thread([&a, &b] {
          a.release();
          std::this_thread::sleep_for(10ms);
          b.release();
        });
      } else {
        asio::co_spawn(
            executor,
            [](periodic::Entry& a, periodic::Entry& b, std::vector<std::string>& order) -> asio::awaitable<void> {
              a.release();
              order.push_back("a released");
              co_await yield_once();
              co_await yield_once();
              order.push_back("b released");
              b.release();
            }(a, b, order),
            asio::detached);
      }
      co_await registry.wait_empty();
      order.push_back("empty");
    }(registry, a, b, other_thread, releaser, order));
    if (releaser.joinable()) releaser.join();
    EXPECT_TRUE(registry.empty());
    if (!other_thread) {
      EXPECT_EQ(order, (std::vector<std::string>{"a released", "b released", "empty"}));
    }
  }
}

TEST_F(PeriodicTest, AClaimHoldsAFlagAndClearsItOnTheWayOut) {
  std::atomic<bool> flag{false};
  {
    periodic::Claim claim = periodic::Claim::take(flag);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(flag.load());
    periodic::Claim second = periodic::Claim::take(flag);
    EXPECT_FALSE(second);
    periodic::Claim moved(std::move(claim));
    EXPECT_FALSE(claim);
  }
  EXPECT_FALSE(flag.load());

  // Set by someone else: no claim, and the flag stays as it was.
  flag = true;
  { EXPECT_FALSE(periodic::Claim::take(flag)); }
  EXPECT_TRUE(flag.load());
}

// ---- periodic loops

TEST_F(PeriodicTest, EveryPeriodAPassWhoseErrorsDoNotEndTheLoop) {
  ManualClock clock;
  struct Case {
    bool first_run;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {false, {"wait", "pass 1", "wait", "pass 2 fails", "wait", "pass 3"}},
      {true, {"pass 1", "wait", "pass 2 fails", "wait", "pass 3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> journal;
    int passes = 0;
    periodic::Options options;
    options.first_run = c.first_run;
    options.keep_running = [&passes] { return passes < 3; };
    options.on_error = [&journal](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::runtime_error& e) {
        journal.back() += std::string(" ") + e.what();
      }
    };
    options.wait = [&journal](std::chrono::milliseconds) -> asio::awaitable<void> {
      journal.push_back("wait");
      co_await yield_once();
    };
    clock.run(loop, periodic::run_every(
        "test", 250ms, {},
        [&]() -> asio::awaitable<void> {
          ++passes;
          journal.push_back("pass " + std::to_string(passes));
          if (passes == 2) throw std::runtime_error("fails");
          co_return;
        },
        options));
    EXPECT_EQ(journal, c.expected) << c.first_run;
    // The loop's own wait replaced the process's clock.
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(clock.elapsed(), 0ms);
  }
}

// Both grains: the coarse loop pauses on its event loop's beat, the fine one
// on a timer of its own.
TEST_F(PeriodicTest, AStopOrACancellationEndsTheLoopWithoutAnotherPass) {
  for (const bool coarse : {false, true}) {
    // Stopped while it sleeps an hour: it ends at once, after one pass.
    periodic::StopSource source;
    int passes = 0;
    run([](periodic::StopSource source, int& passes, bool coarse) -> asio::awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      stop_soon(executor, source);
      periodic::Options options;
      options.first_run = true;
      options.coarse = coarse;
      co_await periodic::run_every(
          "test", 1h, source.token(),
          [&passes]() -> asio::awaitable<void> {
            ++passes;
            co_return;
          },
          options);
    }(source, passes, coarse));
    EXPECT_EQ(passes, 1) << coarse;

    // Cancelled while it sleeps: it ends quietly instead of failing every sleep,
    // also where its pauses end on a token of their own.
    for (const bool own_pauses : {false, true}) {
      passes = 0;
      periodic::StopSource pauses;
      periodic::Options options;
      options.coarse = coarse;
      if (own_pauses) options.pause_token = [&pauses] { return pauses.token(); };
      auto task = LoopConfig::create_task(periodic::run_every(
                                              "test", 1h, {},
                                              [&passes]() -> asio::awaitable<void> {
                                                ++passes;
                                                co_return;
                                              },
                                              options),
                                          loop);
      run(yield_once());
      EXPECT_TRUE(task.cancel());
      LoopConfig::run_until_complete(task, loop);
      EXPECT_TRUE(task.done()) << coarse << own_pauses;
      EXPECT_EQ(passes, 0) << coarse << own_pauses;
    }
  }
}

// A coarse loop's quiet passes are done where their pauses end, each in
// place of a whole pass and its pause; a pass it declines (or fails) runs in
// full; a stop ends the loop at once while its pauses are being turned.
TEST_F(PeriodicTest, QuietPassesStandInForWholePassesUntilOneDeclines) {
  // Declined at the 4th ask, failed at the 7th, stopped by the 2nd full pass.
  std::vector<std::string> journal;
  periodic::StopSource source;
  int asks = 0;
  periodic::Options options;
  options.coarse = true;
  options.quiet = [&asks, &journal] {
    ++asks;
    if (asks == 7) throw std::runtime_error("broken");
    journal.push_back(asks == 4 ? "declined" : "quiet");
    return asks != 4;
  };
  const auto start = std::chrono::steady_clock::now();
  run([](periodic::StopSource source, std::vector<std::string>& journal,
         periodic::Options options) -> asio::awaitable<void> {
    // Named, not a temporary of the co_await: the compiler would end a
    // temporary closure with captures twice.
    const periodic::Pass pass = [&journal, source]() mutable -> asio::awaitable<void> {
      journal.push_back("pass");
      if (std::count(journal.begin(), journal.end(), "pass") == 2) source.request_stop();
      co_return;
    };
    co_await periodic::run_every("test", 10ms, source.token(), pass, options);
  }(source, journal, options));
  EXPECT_EQ(journal, (std::vector<std::string>{"quiet", "quiet", "quiet", "declined", "pass", "quiet", "quiet", "pass"}));
  // Eight pauses of 10 ms on the 10 ms grain: at least 80 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 70ms);

  // Every pass quiet, stopped from elsewhere: the loop ends at once.
  periodic::StopSource other;
  int quiet = 0;
  int passes = 0;
  options.quiet = [&quiet] { return ++quiet > 0; };
  run([](periodic::StopSource source, int& passes, periodic::Options options) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    stop_soon(executor, source);
    co_await periodic::run_every(
        "test", 1ms, source.token(),
        [&passes]() -> asio::awaitable<void> {
          ++passes;
          co_return;
        },
        options);
  }(other, passes, options));
  EXPECT_EQ(passes, 0);
}

// A pause on a token of its moment: its stop ends only that pause; the loop
// passes again at once while it keeps running, and ends once it does not.
static asio::awaitable<void> close_soon(periodic::StopSource source, bool& keep) {
  co_await time_util::wait_for(5ms);
  keep = false;
  source.request_stop();
}

TEST_F(PeriodicTest, APauseTokenEndsThePauseAndTheLoopGoesOnAsItKeepsRunning) {
  // On a timer of the pause's own, and seated on the loop's beat.
  for (const bool coarse : {false, true}) {
    SCOPED_TRACE(coarse ? "coarse" : "fine");
    std::vector<periodic::StopSource> sources(1);
    int passes = 0;
    bool keep = true;
    periodic::Options options;
    options.coarse = coarse;
    options.pause_token = [&sources] { return sources.back().token(); };
    options.keep_running = [&keep] { return keep; };
    const auto start = std::chrono::steady_clock::now();
    run([](std::vector<periodic::StopSource>& sources, int& passes, bool& keep,
           periodic::Options options) -> asio::awaitable<void> {
      // A close and a restart in one turn: the first hour-long pause ends, the loop goes on.
      stop_soon(co_await asio::this_coro::executor, sources.back());
      co_await periodic::run_every(
          "test", 1h, {},
          [&sources, &passes, &keep]() -> asio::awaitable<void> {
            ++passes;
            // The next pause ends with a close that leaves the loop off.
            sources.emplace_back();
            const asio::any_io_executor executor = co_await asio::this_coro::executor;
            asio::co_spawn(executor, close_soon(sources.back(), keep), asio::detached);
          },
          options);
    }(sources, passes, keep, options));
    EXPECT_EQ(passes, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST_F(PeriodicTest, AFailingWaitEndsTheLoopWithItsError) {
  periodic::Options options;
  options.wait = [](std::chrono::milliseconds) -> asio::awaitable<void> {
    co_await yield_once();
    throw std::runtime_error("clock broken");
  };
  int passes = 0;
  EXPECT_THROW(run(periodic::run_every(
                   "test", 1ms, {},
                   [&passes]() -> asio::awaitable<void> {
                     ++passes;
                     co_return;
                   },
                   options)),
               std::runtime_error);
  EXPECT_EQ(passes, 0);
}
