// The loops the runtime owns for a strategy: the period and the opening
// passes, a stop that ends a pause at once, the registry entry held for the
// loop's life and removed on every way out, the polls of the run's end and
// the bounded retries.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/periodic.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/manual_clock.h"

namespace {

namespace owner = dao_v2::strategy::runtime::loop_owner;
using dao_v2::strategy::runtime::core::RunState;
using namespace std::chrono_literals;

constexpr double T0 = 1000;

class LoopOwner : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~LoopOwner() override { lib::time_util::reset_for_tests(); }

  // Starts a loop named "pass" in the background over `processes`; each pass
  // records its time (seconds from T0) and may throw.
  void start(owner::Loop loop, std::set<std::string>& processes) {
    loop.name = "pass";
    owner::Hold hold = owner::enter(processes, "pass");
    asio::co_spawn(*io, run_loop(std::move(hold), std::move(loop)), asio::detached);
  }

  asio::awaitable<void> run_loop(owner::Hold hold, owner::Loop loop) {
    const lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
      times.push_back(clock.steady() - T0);
      if (fail_next) {
        fail_next = false;
        throw std::runtime_error("pass failed");
      }
      co_return;
    };
    try {
      co_await owner::run(std::move(hold), std::move(loop), owner::watch(run_state), pass);
    } catch (const std::exception& e) {
      error = e.what();
    }
    ended_at = clock.steady() - T0;
  }

  void advance(double seconds) { clock.advance(*io, std::chrono::milliseconds(std::llround(seconds * 1000))); }

  conf::loop_config::Loop io = conf::loop_config::get_event_loop();
  support::ManualClock clock{T0, T0};
  RunState run_state;
  std::set<std::string> processes;
  std::vector<double> times;
  bool fail_next = false;
  std::string error;
  double ended_at = -1;
};

TEST_F(LoopOwner, PassesComeEveryPeriodAfterTheOpeningOnes) {
  struct Case {
    int first_passes;
    std::vector<double> times;  // within the first 25 s, period 10 s
  };
  const std::vector<Case> cases = {{0, {10, 20}}, {1, {0, 10, 20}}, {2, {0, 0, 10, 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_passes);
    times.clear();
    ended_at = -1;
    const double began = clock.steady() - T0;
    run_state = true;
    owner::Loop loop;
    loop.period = 10s;
    loop.first_passes = c.first_passes;
    start(loop, processes);
    advance(25);
    std::vector<double> relative;
    for (double t : times) relative.push_back(t - began);
    EXPECT_EQ(relative, c.times);
    EXPECT_TRUE(processes.contains("pass"));
    run_state = false;
    advance(0);
    EXPECT_EQ(ended_at, began + 25) << "a stop ends the pause at once";
    EXPECT_FALSE(processes.contains("pass"));
  }
}

// A period read before each pause follows what the passes found: here it
// shortens once three passes have run, and the fixed period is not read.
TEST_F(LoopOwner, APeriodReadBeforeEachPauseFollowsThePasses) {
  run_state = true;
  const double began = clock.steady() - T0;
  owner::Loop loop;
  loop.period = 1h;
  loop.period_of = [this]() -> std::chrono::milliseconds { return times.size() < 3 ? 10s : 2s; };
  start(loop, processes);
  advance(35);
  std::vector<double> relative;
  for (double t : times) relative.push_back(t - began);
  EXPECT_EQ(relative, (std::vector<double>{10, 20, 30, 32, 34}));
  run_state = false;
  advance(0);
  EXPECT_FALSE(processes.contains("pass"));
}

TEST_F(LoopOwner, OneLoopPerNameAndTheEntryGoesOnEveryWayOut) {
  run_state = true;
  owner::Loop loop;
  loop.period = 1s;
  start(loop, processes);
  // A second loop of the name gets no entry and returns at once.
  owner::Hold second = owner::enter(processes, "pass");
  EXPECT_FALSE(second);

  // A pass's error without a handler leaves the loop and removes the entry.
  fail_next = true;
  advance(1.5);
  EXPECT_EQ(error, "pass failed");
  EXPECT_FALSE(processes.contains("pass"));

  // With a handler the loop goes on past the error.
  error.clear();
  times.clear();
  std::vector<std::string> handled;
  loop.on_error = [&handled](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      handled.push_back(ex.what());
    }
  };
  fail_next = true;
  start(loop, processes);
  advance(3.5);
  EXPECT_EQ(handled, std::vector<std::string>{"pass failed"});
  EXPECT_EQ(times.size(), 3u);
  EXPECT_TRUE(processes.contains("pass"));
  run_state = false;
  advance(0);
  EXPECT_FALSE(processes.contains("pass"));
  EXPECT_TRUE(error.empty());
}

TEST_F(LoopOwner, ALoopThatStartsStoppedRunsNothing) {
  owner::Loop loop;
  loop.period = 1s;
  loop.first_passes = 1;
  start(loop, processes);
  advance(5);
  EXPECT_TRUE(times.empty());
  EXPECT_EQ(ended_at, 0);
  EXPECT_FALSE(processes.contains("pass"));
}

TEST_F(LoopOwner, AFlagSetAgainKeepsTheLoopGoing) {
  run_state = true;
  owner::Loop loop;
  loop.period = 10s;
  start(loop, processes);
  advance(4);
  // A pause and a start before the loop looks again: the flag is on, under a fresh token.
  run_state = false;
  run_state = true;
  advance(15);
  EXPECT_EQ(times, std::vector<double>{14});
  EXPECT_TRUE(processes.contains("pass"));
  run_state = false;
  advance(0);
  EXPECT_FALSE(processes.contains("pass"));
}

TEST_F(LoopOwner, TheBaseRegistryHoldsItsMarkerForTheLoopsLife) {
  lib::periodic::Registry registry;
  run_state = true;
  owner::Hold hold = owner::enter(registry, "pass", true);
  ASSERT_TRUE(hold);
  EXPECT_EQ(registry.marker("pass"), true);
  EXPECT_FALSE(owner::enter(registry, "pass", true));
  owner::Loop loop;
  loop.name = "pass";
  loop.period = 1s;
  asio::co_spawn(*io, run_loop(std::move(hold), loop), asio::detached);
  advance(2.5);
  EXPECT_EQ(times.size(), 2u);
  EXPECT_TRUE(registry.contains("pass"));
  run_state = false;
  advance(0);
  EXPECT_FALSE(registry.contains("pass"));
}

TEST_F(LoopOwner, PollsAndWaitsForTheRunsEnd) {
  struct Case {
    bool look_first;
    double limit;        // seconds
    double ends_at;      // when `ended` turns true; < 0: never
    bool result;
    double took;
  };
  const std::vector<Case> cases = {
      {false, 1e9, 0, true, 2},   // looks only after a step
      {true, 1e9, 0, true, 0},    // looks at once
      {true, 60, -1, false, 60},  // gives up at the limit
      {false, 1e9, 5, true, 6},
  };
  for (const Case& c : cases) {
    const double began = clock.steady();
    const std::function<bool()> ended = [&] { return c.ends_at >= 0 && clock.steady() - began >= c.ends_at; };
    const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(c.limit * 1000));
    EXPECT_EQ(clock.drive(io, owner::poll_until(ended, 2s, c.look_first, limit)), c.result);
    EXPECT_DOUBLE_EQ(clock.steady() - began, c.took);
  }

  // The wait on the run's end wakes with the stop, not at its next look.
  run_state = true;
  bool woke = false;
  asio::co_spawn(
      *io,
      [](RunState& state, bool& done) -> asio::awaitable<void> {
        co_await owner::until_stopped(owner::watch(state), 2s);
        done = true;
      }(run_state, woke),
      asio::detached);
  advance(5.5);
  EXPECT_FALSE(woke);
  const double stopped = clock.steady();
  run_state = false;
  advance(0);
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.steady(), stopped);
}

// A cancellation ends the loop and passes on to its caller, whether a pass
// raised it or the caller cancelled the loop during a pause: the loop's
// handler of pass errors never sees it, and the entry goes. Both on the fine
// grain and on the coarse one with quiet passes, where the pauses are turned
// in the beat's own turn; those take the shared grain, so this runs in real
// time, in steps of 10 ms.
TEST(LoopOwnerCancellation, ACancellationEndsTheLoopAndIsNoPassError) {
  struct Case {
    const char* name;
    owner::Grain grain;
    bool quiet;      // every third pause ends in a full pass, the others are quiet
    bool by_caller;  // else the second full pass raises it
  };
  const std::vector<Case> cases = {
      {"raised by a pass", owner::Grain::fine, false, false},
      {"raised by a full pass between quiet ones", owner::Grain::coarse, true, false},
      {"the caller's, during a pause", owner::Grain::fine, false, true},
      {"the caller's, while quiet passes stand in for the pauses", owner::Grain::coarse, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const conf::loop_config::Loop io = std::make_shared<asio::io_context>();
    RunState run_state;
    run_state = true;
    std::set<std::string> processes;
    int passes = 0;
    int quiet_asks = 0;
    std::vector<std::string> handled;
    owner::Loop loop;
    loop.name = "pass";
    loop.period = 10ms;
    loop.grain = c.grain;
    loop.on_error = [&handled](std::exception_ptr e) { handled.push_back(lib::exception_util::get_msg(e)); };
    if (c.quiet) loop.quiet = [&quiet_asks] { return ++quiet_asks % 3 != 0; };
    const lib::periodic::Pass pass = [&passes, by_caller = c.by_caller]() -> asio::awaitable<void> {
      ++passes;
      if (!by_caller && passes == 2) throw boost::system::system_error(asio::error::operation_aborted);
      co_return;
    };
    bool ended = false;
    bool aborted = false;
    std::string other_error;
    const auto body = [&]() -> asio::awaitable<void> {
      try {
        co_await owner::run(owner::enter(processes, "pass"), loop, owner::watch(run_state), pass);
      } catch (const boost::system::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
      } catch (const std::exception& e) {
        other_error = e.what();
      }
      ended = true;
    };
    asio::cancellation_signal cancel;
    asio::co_spawn(*io, body(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    int passes_at_cancel = -1;
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!ended && std::chrono::steady_clock::now() < limit) {
      io->run_one_for(10ms);
      const bool due = passes >= 2 && (!c.quiet || quiet_asks >= 4);
      if (c.by_caller && passes_at_cancel < 0 && due) {
        passes_at_cancel = passes;
        cancel.emit(asio::cancellation_type::terminal);
      }
    }
    const bool ended_by_itself = ended;
    if (!ended) {
      // Ended here, so nothing of the case outlives it.
      run_state = false;
      while (!ended && io->run_one_for(1s) > 0) {
      }
    }
    ASSERT_TRUE(ended_by_itself) << "the loop went on; passes " << passes;
    EXPECT_TRUE(aborted) << other_error;
    EXPECT_TRUE(handled.empty()) << handled.front();
    EXPECT_FALSE(processes.contains("pass"));
    if (c.by_caller) {
      // A pause that ended just before the cancellation came may still let its pass run.
      EXPECT_LE(passes, passes_at_cancel + 1);
    } else {
      EXPECT_EQ(passes, 2);
    }
    if (c.quiet) {
      EXPECT_GE(quiet_asks, 2) << "no pause was turned quietly";
    }
  }
}

// A retry ends at the first try that is done, at a stop, or once the bound of
// failed tries is reached; tries that only waited do not count.
TEST_F(LoopOwner, RetriesUntilDoneStoppedOrOutOfTries) {
  using owner::Retried;
  using owner::Try;
  struct Case {
    const char* name;
    std::vector<Try> outcomes;  // of the tries in turn; past the end every try fails
    std::int64_t tries;
    std::chrono::milliseconds pause;
    int stop_after = 0;  // the flag goes down during this try (1-based); 0: never
    Retried ended;
    std::size_t tried;
    double took;
  };
  const std::vector<Case> cases = {
      {"done at the third try", {Try::failed, Try::failed, Try::done}, 5, 1s, 0, Retried::done, 3, 2},
      // No pause follows the last failed try: three pauses between four tries.
      {"only failed tries count", {Try::waited, Try::failed, Try::waited}, 2, 1s, 0, Retried::exhausted, 4, 3},
      {"no pause between tries", {}, 3, 0s, 0, Retried::exhausted, 3, 0},
      {"unbounded: waits until done", {Try::waited, Try::waited, Try::waited, Try::done}, owner::UNBOUNDED, 2s, 0,
       Retried::done, 4, 6},
      {"a stop ends the pause and the retry", {}, 10, 5s, 2, Retried::stopped, 2, 5},
      {"a bound the stopped try reaches still counts", {}, 2, 5s, 2, Retried::exhausted, 2, 5},
      {"a flag down from the start tries nothing", {}, 3, 1s, -1, Retried::stopped, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_state = c.stop_after >= 0;
    std::size_t tried = 0;
    const std::function<asio::awaitable<Try>()> attempt = [&]() -> asio::awaitable<Try> {
      ++tried;
      if (static_cast<int>(tried) == c.stop_after) run_state = false;
      co_return tried <= c.outcomes.size() ? c.outcomes[tried - 1] : Try::failed;
    };
    const double began = clock.steady();
    EXPECT_EQ(clock.drive(io, owner::retry(owner::watch(run_state), c.tries, c.pause, attempt)), c.ended);
    EXPECT_EQ(tried, c.tried);
    EXPECT_DOUBLE_EQ(clock.steady() - began, c.took);
  }
}

// On a strategy core's flag the pauses are the core's sleep on its clocks: a
// stop during a pause ends it, and the retry, at that instant.
TEST(LoopOwnerOnCore, APauseIsTheCoresSleepAndAStopEndsItAtOnce) {
  using owner::Retried;
  using owner::Try;
  conf::loop_config::Loop io = conf::loop_config::get_event_loop();
  lib::engine_context::EngineContextPtr engine = support::fresh_engine();
  support::ManualClock clock{engine};
  dao_v2::strategy::runtime::core::Core core{engine, {}};
  struct Case {
    const char* name;
    std::int64_t stop_at;  // ms after the start; -1: never
    Retried ended;
    std::size_t tried;
    std::int64_t ends_at;
  };
  const std::vector<Case> cases = {
      {"every pause taken, none after the last try", -1, Retried::exhausted, 3, 4000},
      {"a stop in the second pause", 2500, Retried::stopped, 2, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core.run_state = true;
    std::size_t tried = 0;
    const std::function<asio::awaitable<Try>()> attempt = [&tried]() -> asio::awaitable<Try> {
      ++tried;
      co_return Try::failed;
    };
    const std::int64_t began = clock.elapsed().count();
    std::int64_t ended_at = -1;
    Retried ended = Retried::done;
    const auto body = [&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      const auto retrying = [&]() -> asio::awaitable<void> {
        ended = co_await owner::retry(core.flag(), 3, 2s, attempt);
        ended_at = clock.elapsed().count() - began;
      };
      asio::co_spawn(ex, retrying(), asio::detached);
      if (c.stop_at >= 0) {
        co_await clock.advance(std::chrono::milliseconds(c.stop_at));
        core.run_state = false;
      }
      co_await clock.advance(30s);
    };
    clock.run(io, body());
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(ended_at, c.ends_at);
  }
}

}  // namespace
