/*
 * Runs the strategy base's periodic processes and its main ratio check on a hand-moved clock. The
 * fixture spawns run_continuous_process on the event loop, notes the steady time of each call
 * relative to T0 and raises a flag once the process has returned. Tests advance the clock, compare
 * the noted times and look in all_process for the name. A loop that is still going is ended by
 * lowering core.run_state and then advancing the clock, since its coroutine needs that turn to
 * finish.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "conf/loop_config.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

using dao_v2::strategy::base_strategy::BaseStrategy;
using lib::Json;

constexpr double T0 = 1700000000.0;

// Replaces the ratio check with one that counts its runs and can fail on demand, so a test sees
// whether check_ratio reached the hook and what a throw from it does.
class CheckingStrategy : public BaseStrategy {
 public:
  using BaseStrategy::BaseStrategy;
  int checks = 0;
  bool fail = false;
  asio::awaitable<void> _check_ratio() override {
    ++checks;
    if (fail) throw std::runtime_error("boom");
    co_return;
  }
};

class Processes : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~Processes() override { lib::time_util::reset_for_tests(); }

  void SetUp() override {
    strategy = std::make_shared<CheckingStrategy>(Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(), "sid");
    strategy->core.run_state = true;
  }
  // Starts a periodic process that records the time of each call.
  std::shared_ptr<bool> start(const std::string& name, double total_time, bool first_run, int fail_on = 0) {
    auto done = std::make_shared<bool>(false);
    // The strategy and the call list are shared with the coroutine, but the clock and call_ms are
    // reached through the raw fixture pointer, so no process may be resumed after the fixture is
    // gone.
    auto s = strategy;
    auto calls = this->calls;
    BaseStrategy::ProcessFunction f = [calls, fail_on, this, s]() -> asio::awaitable<void> {
      calls->push_back(clock.steady() - T0);
      // Calls are counted from 1 and 0 turns the failure off. The time is noted first, so failing
      // on call 3 leaves three entries.
      if (fail_on && static_cast<int>(calls->size()) == fail_on) throw std::runtime_error("third");
      // A call made slow by the exchange's answers.
      if (call_ms > 0) co_await s->core.clocks.wait(std::chrono::milliseconds(call_ms));
    };
    // The lambda takes everything as parameters and captures nothing: parameters live in the
    // coroutine's frame, while captures would go with the temporary closure at the end of this
    // statement.
    asio::co_spawn(*loop,
                   [](std::shared_ptr<CheckingStrategy> s, BaseStrategy::ProcessFunction f, std::string name,
                      double total, bool first, std::shared_ptr<bool> flag) -> asio::awaitable<void> {
                     // Without the catch a failing process would skip the flag, and a test could
                     // not tell that it had ended.
                     try {
                       co_await s->run_continuous_process(std::move(f), std::move(name), total, first);
                     } catch (const std::exception&) {
                     }
                     *flag = true;
                   }(s, f, name, total_time, first_run, done),
                   asio::detached);
    return done;
  }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  support::ManualClock clock{T0, T0};
  std::shared_ptr<CheckingStrategy> strategy;
  std::shared_ptr<std::vector<double>> calls = std::make_shared<std::vector<double>>();
  std::int64_t call_ms = 0;
};

// An interval of 2.5 s is checked at whole steps: 2 s is too early and 3 s is enough, so the calls
// fall 3 s apart.
TEST_F(Processes, OneLoopPerNameAndTheRhythmOfTheInterval) {
  auto first = start("push", 2.5, false);
  auto second = start("push", 2.5, false);
  clock.advance(*loop, 100ms);
  EXPECT_TRUE(*second);  // the name runs already
  EXPECT_TRUE(strategy->all_process.contains("push"));
  clock.advance(*loop, 9500ms);
  // Every third 1-s step: at 3, 6 and 9 s.
  EXPECT_EQ(*calls, (std::vector<double>{3, 6, 9}));
  strategy->core.run_state = false;
  clock.advance(*loop, 100ms);
  EXPECT_TRUE(*first);  // the stop ends the step at once
  EXPECT_FALSE(strategy->all_process.contains("push"));
  EXPECT_EQ(calls->size(), 3u);
}

// Calls that take 2 s keep the 3 s interval of steady time: counting the
// 1-s steps instead would call at 3, 8 and 13 s.
TEST_F(Processes, SlowCallsKeepTheIntervalOfSteadyTime) {
  // The call at 3 s ends at 5 s and the next is due at 6 s, because the interval runs from start
  // to start.
  call_ms = 2000;
  auto done = start("slow", 3, false);
  clock.advance(*loop, 9500ms);
  EXPECT_EQ(*calls, (std::vector<double>{3, 6, 9}));
  strategy->core.run_state = false;
  // The call begun at 9 s lasts until 11 s, so the clock has to move well past that before the
  // loop can see the stop.
  clock.advance(*loop, 3000ms);
  EXPECT_TRUE(*done);
}

TEST_F(Processes, FirstRunAndHalfSecondSteps) {
  auto a = start("a", 5, true);
  clock.advance(*loop, 5500ms);
  EXPECT_EQ(*calls, (std::vector<double>{0, 5}));
  calls->clear();
  // Process b starts at 5.5 s and steps by its own half second, which gives 6, 6.5 and 7. Process
  // a is not due again before 10 s and adds nothing to the cleared list.
  auto b = start("b", 0.5, false);
  clock.advance(*loop, 1600ms);
  EXPECT_EQ(*calls, (std::vector<double>{6, 6.5, 7}));
  strategy->core.run_state = false;
  clock.advance(*loop, 100ms);
  EXPECT_TRUE(*a && *b);
  EXPECT_TRUE(strategy->all_process.empty());
}

TEST_F(Processes, NotRunningRegistersAndLeaves) {
  strategy->core.run_state = false;
  auto p = start("p", 1, true);
  clock.advance(*loop, 100ms);
  EXPECT_TRUE(*p);
  EXPECT_TRUE(calls->empty());
  EXPECT_FALSE(strategy->all_process.contains("p"));
}

TEST_F(Processes, HeldDuringASwitchOnTwoLegs) {
  auto p = start("p", 2, false);
  clock.advance(*loop, 500ms);
  strategy->change_primary_order = true;
  strategy->change_secondary_order = true;
  clock.advance(*loop, 3s);
  // Each leg's switch has its own list of held processes, so one process held by two switches must
  // be entered in both.
  EXPECT_EQ(strategy->change_primary_process_list, (std::map<std::string, bool>{{"p", true}}));
  EXPECT_EQ(strategy->change_secondary_process_list, (std::map<std::string, bool>{{"p", true}}));
  EXPECT_TRUE(calls->empty());
  strategy->change_primary_order = false;
  strategy->change_secondary_order = false;
  clock.advance(*loop, 1600ms);
  // The interval ran out while held: called at the end of the first normal step.
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_NEAR(calls->front(), 5, 0.01);
  strategy->core.run_state = false;
  clock.advance(*loop, 100ms);
  EXPECT_TRUE(*p);
}

TEST_F(Processes, AFailingCallEndsOnlyItsProcess) {
  auto p = start("p", 1, false, 3);
  clock.advance(*loop, 6s);
  EXPECT_EQ(calls->size(), 3u);
  EXPECT_TRUE(*p);
  EXPECT_FALSE(strategy->all_process.contains("p"));
  EXPECT_TRUE(strategy->core.run_state);
}

TEST_F(Processes, MainCheckRunsOnceAndItsFailureStopsTheStrategy) {
  {
    // While this entry lives the name counts as taken and check_ratio returns without reaching the
    // hook. The end of the block releases it.
    auto entry = strategy->all_process.enter("check_ratio", "on");
    clock.drive(loop, strategy->check_ratio());
    EXPECT_EQ(strategy->checks, 0);
  }
  clock.drive(loop, strategy->check_ratio());
  EXPECT_EQ(strategy->checks, 1);
  EXPECT_TRUE(strategy->core.run_state);

  strategy->fail = true;
  // The throw does not come out of check_ratio: it turns into a processError stop of the whole
  // strategy, unlike a failure in a periodic process.
  clock.drive(loop, strategy->check_ratio());
  EXPECT_EQ(strategy->checks, 2);
  EXPECT_FALSE(strategy->all_process.contains("check_ratio"));
  EXPECT_FALSE(strategy->core.run_state);
  EXPECT_EQ(strategy->strategy_status, "processError");
  EXPECT_TRUE(strategy->is_exit);
}

}  // namespace
