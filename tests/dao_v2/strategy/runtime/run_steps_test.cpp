// The start and exit tables of a run: a failing step in every position, the
// error-stop rules that follow it, the run's claim and the one close report.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/task_group.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"

namespace {

namespace steps = dao_v2::strategy::runtime::run_steps;

constexpr const char* CLOSE_REPORT = "close report";

// A run of three start steps and four exit steps (the close report third, the
// end last) that records what ran, and fails where it is told.
struct Recorder {
  std::vector<std::string> ran;
  std::optional<std::string> failing;
  bool cancel = false;
  bool admit = true;
  bool admit_fails = false;
  std::vector<std::string> failures;
  int settles = 0;
  int close_reports = 0;
  std::vector<std::size_t> exits;
  bool claimed = false;
  // Whether the run held its claim during the close report.
  std::optional<bool> claimed_at_report;

  steps::Body body(std::string name) {
    return [this, name]() -> asio::awaitable<void> {
      ran.push_back(name);
      if (name == CLOSE_REPORT) {
        ++close_reports;
        claimed_at_report = claimed;
      }
      if (failing == name) {
        if (cancel) throw boost::system::system_error(asio::error::operation_aborted);
        throw std::runtime_error(name + " failed");
      }
      co_return;
    };
  }

  steps::Sequence sequence() {
    steps::Sequence s;
    s.log_tag = "test run";
    s.admit = [this]() -> asio::awaitable<bool> {
      if (admit_fails) throw std::runtime_error("admit failed");
      co_return admit;
    };
    for (const char* name : {"subscribe", "answer", "loops"}) s.start.push_back({name, body(name)});
    for (const char* name : {"cancel", "release", CLOSE_REPORT, "end"}) s.exit.push_back({name, body(name)});
    s.fail = [this](const std::string& text) { failures.push_back(text); };
    s.settle = [this]() -> asio::awaitable<void> {
      ++settles;
      co_return;
    };
    s.enter_exit = [this](std::size_t first) { exits.push_back(first); };
    return s;
  }
};

class RunSteps : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~RunSteps() override { lib::time_util::reset_for_tests(); }

  // Runs the sequence; false when it left with an error.
  bool run(Recorder& r) {
    steps::Sequence s = r.sequence();
    bool threw = false;
    clock.drive(loop, [](Recorder& rec, steps::Sequence& seq, bool& error) -> asio::awaitable<void> {
      try {
        co_await steps::run(rec.claimed, seq);
      } catch (...) {
        error = true;
      }
    }(r, s, threw));
    return !threw;
  }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  support::ManualClock clock{1000, 1000};
};

const std::vector<std::string> ALL = {"subscribe", "answer", "loops", "cancel", "release", CLOSE_REPORT, "end"};

TEST_F(RunSteps, AFailingStepInEachPositionEndsTheRunAsAnErrorStopWithOneCloseReport) {
  struct Case {
    std::string failing;
    std::vector<std::string> ran;
    bool settled;
    std::vector<std::size_t> exits;
  };
  const std::vector<Case> cases = {
      {"subscribe", {"subscribe", "cancel", "release", CLOSE_REPORT, "end"}, true, {0}},
      {"answer", {"subscribe", "answer", "cancel", "release", CLOSE_REPORT, "end"}, true, {0}},
      {"loops", {"subscribe", "answer", "loops", "cancel", "release", CLOSE_REPORT, "end"}, true, {0}},
      {"cancel", ALL, false, {0, 1}},
      {"release", ALL, false, {0, 2}},
      // A failed close report is not tried again.
      {CLOSE_REPORT, ALL, false, {0, 3}},
      {"end", ALL, false, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Recorder r;
    r.failing = c.failing;
    EXPECT_TRUE(run(r));
    EXPECT_EQ(r.ran, c.ran);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].rfind(c.failing + " failed", 0), 0u) << r.failures[0];
    EXPECT_EQ(r.settles, c.settled ? 1 : 0);
    EXPECT_EQ(r.exits, c.exits);
    EXPECT_EQ(r.close_reports, 1);
    EXPECT_EQ(r.claimed_at_report, std::optional<bool>(true));
    EXPECT_FALSE(r.claimed);
  }
}

TEST_F(RunSteps, ACleanRunGoesThroughBothTablesOnce) {
  Recorder r;
  EXPECT_TRUE(run(r));
  EXPECT_EQ(r.ran, ALL);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(r.settles, 0);
  EXPECT_EQ(r.exits, std::vector<std::size_t>{0});
  EXPECT_EQ(r.claimed_at_report, std::optional<bool>(true));
  EXPECT_FALSE(r.claimed);
}

TEST_F(RunSteps, TheBestEffortExitCarriesOnPastFurtherFailures) {
  Recorder r;
  steps::Sequence s = r.sequence();
  // The release fails in the best-effort exit too: the rest still runs.
  s.start[1].body = []() -> asio::awaitable<void> { throw std::runtime_error("answer failed"); };
  s.exit[1].body = [&r]() -> asio::awaitable<void> {
    r.ran.push_back("release");
    throw std::runtime_error("release failed");
  };
  clock.drive(loop, steps::run(r.claimed, s));
  EXPECT_EQ(r.ran, (std::vector<std::string>{"subscribe", "cancel", "release", CLOSE_REPORT, "end"}));
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].rfind("answer failed", 0), 0u) << r.failures[0];
  EXPECT_EQ(r.close_reports, 1);
  EXPECT_FALSE(r.claimed);
}

TEST_F(RunSteps, TheAdmissionDecidesWhoOwnsTheRun) {
  struct Case {
    std::string name;
    bool admit;
    bool admit_fails;
    bool claimed_before;  // another run owns the strategy
    std::vector<std::string> ran;
    std::size_t failures;
    bool claimed_after;
  };
  const std::vector<Case> cases = {
      // A repeated start was answered: nothing runs, the owner keeps its claim.
      {"answered", false, false, true, {}, 0, true},
      {"stop beside a run", false, false, false, {}, 0, false},
      // A failed admission beside a run leaves that run alone.
      {"failure beside a run", true, true, true, {}, 0, true},
      // A failed admission with no run owns the wind-down: the runner hears of the end.
      {"failure with no run", true, true, false, {"cancel", "release", CLOSE_REPORT, "end"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.admit = c.admit;
    r.admit_fails = c.admit_fails;
    r.claimed = c.claimed_before;
    EXPECT_TRUE(run(r));
    EXPECT_EQ(r.ran, c.ran);
    EXPECT_EQ(r.failures.size(), c.failures);
    EXPECT_EQ(r.claimed, c.claimed_after);
    if (!c.ran.empty()) {
      EXPECT_EQ(r.close_reports, 1);
      EXPECT_EQ(r.claimed_at_report, std::optional<bool>(true));
      EXPECT_EQ(r.settles, 1);
    }
  }
}

asio::awaitable<void> request_for(std::chrono::seconds duration, bool& answered) {
  co_await lib::time_util::wait_for(duration);
  answered = true;
}

TEST_F(RunSteps, TheEndOfTheHandOffsStopsTheGroupAndAwaitsItsTasksWithinTheLimit) {
  lib::task_group::TaskGroup tasks;
  bool quick = false;
  bool slow = false;
  steps::hand_off(tasks, request_for(std::chrono::seconds(10), quick), "quick");
  steps::hand_off(tasks, request_for(std::chrono::seconds(90), slow), "slow");
  const double started = clock.steady();
  clock.drive(loop, steps::end_hand_offs(tasks, "test run"));
  // The stop ends no request in flight; the wait gives up at the limit.
  EXPECT_DOUBLE_EQ(clock.steady() - started, 60);
  EXPECT_TRUE(quick);
  EXPECT_FALSE(slow);
  bool late = false;
  EXPECT_FALSE(steps::hand_off(tasks, request_for(std::chrono::seconds(1), late), "late"));
  clock.advance(*loop, std::chrono::seconds(40));
  EXPECT_TRUE(slow);
  EXPECT_FALSE(late);
  EXPECT_EQ(tasks.size(), 0u);

  // With every task ended it returns at once.
  tasks.reopen();
  bool again = false;
  steps::hand_off(tasks, request_for(std::chrono::seconds(5), again), "again");
  const double second = clock.steady();
  clock.drive(loop, steps::end_hand_offs(tasks, "test run"));
  EXPECT_DOUBLE_EQ(clock.steady() - second, 5);
  EXPECT_TRUE(again);
}

TEST_F(RunSteps, ACancellationLeavesWithoutReportOrExit) {
  for (const std::string failing : {"answer", "release"}) {
    SCOPED_TRACE(failing);
    Recorder r;
    r.failing = failing;
    r.cancel = true;
    EXPECT_FALSE(run(r));
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(r.ran.back(), failing);
    EXPECT_EQ(r.close_reports, 0);
    EXPECT_FALSE(r.claimed);
  }
}

}  // namespace
