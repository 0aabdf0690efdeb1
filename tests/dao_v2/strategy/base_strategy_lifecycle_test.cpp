// The run of a strategy from its start command to its close report, on the
// manual clock, which moves to the next wait's end whenever the loop is idle:
// the order of the steps, the pause, the stop, the finish, init-and-stop, a
// second start, the drain of the registered processes, a failure at any step,
// and the last status record of every way a run ends.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/log_dir_test.h"
#include "support/test_strategy.h"

namespace {

namespace asio = boost::asio;
using conf::loop_config::Coroutine;
using lib::Json;
using support::test_strategy::RecordingMaster;
using support::test_strategy::TestOrder;
using support::test_strategy::TestStrategy;
using dao_v2::strategy::base_strategy::BaseStrategy;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// Built outside the coroutines: GCC 12 rejects initializer lists inside coroutine lambdas.
Json stop_command() { return Json{{"method", "stop"}}; }
Json waiting_answer() { return Json{{"strategy_status", "waitTrigger"}}; }

class StrategyRunTest : public support::LogDirTest {
 protected:
  void SetUp() override {
    LogDirTest::SetUp();
    strategy = std::make_shared<TestStrategy>(support::test_strategy::ready_params(master->engine), master, "s-1");
    strategy->share_events(*master);
    strategy->one_order = order;
    clock.drive(loop, strategy->init());
    master->events->clear();
  }

  // Runs the strategy's start beside `driver`, begun in turn, until both have ended.
  void run_start(Json params, Coroutine driver) {
    using namespace boost::asio::experimental::awaitable_operators;
    clock.drive(loop, strategy->start(std::move(params)) && std::move(driver));
  }
  // The start alone, for runs that end by themselves.
  void run_start(Json params = nullptr) { clock.drive(loop, strategy->start(std::move(params))); }

  static asio::awaitable<void> after(std::chrono::milliseconds delay) { co_await lib::time_util::wait_for(delay); }

  std::vector<std::string> log_lines(const std::string& file) {
    lib::log_util::flush_for(5s);
    std::ifstream in(temp_.path() / "korvalin_log" / file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<RecordingMaster> master = std::make_shared<RecordingMaster>();
  // The clock of the master's context, declared after the loop so that it goes first.
  support::ManualClock clock{master->engine, 1700000000.0};
  std::shared_ptr<TestOrder> order = std::make_shared<TestOrder>();
  std::shared_ptr<TestStrategy> strategy;
};

TEST_F(StrategyRunTest, ANormalStartRunsUntilAPauseAndReportsAPause) {
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s, std::shared_ptr<RecordingMaster> m) -> Coroutine {
    co_await after(5s);
    // The answer came after the subscriptions and their second.
    EXPECT_EQ(m->start_responses, std::vector<Json>(1, waiting_answer()));
    EXPECT_TRUE(m->closes.empty());
    EXPECT_TRUE(s->core.run_state);
    EXPECT_TRUE(s->process_is_running);
    co_await s->pause();
  }(strategy, master));
  EXPECT_EQ(strategy.use_count(), 1);
  EXPECT_EQ(*master->events, (Events{"sub", "start", "start_async", "check_ratio", "unsub", "close"}));
  EXPECT_EQ(clock.waits().front(), 1000ms);
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_FALSE(master->closes[0].is_stop);
  EXPECT_EQ(master->closes[0].stop_params, Json::parse(R"({"error": false, "strategy_status": null, "params": {}})"));
  EXPECT_FALSE(strategy->finish_time.has_value());
  EXPECT_FALSE(strategy->stop_time.has_value());
  EXPECT_TRUE(strategy->end);
  EXPECT_FALSE(strategy->process_is_running);
  EXPECT_EQ(order->closes, 1);
  EXPECT_EQ(strategy->get_run_state_info(), "pause");
}

TEST_F(StrategyRunTest, InitAndStopRunsTheExitWorkWithoutAStartAnswer) {
  run_start(Json{{"method", "init_and_stop"}});
  EXPECT_EQ(strategy.use_count(), 1);
  EXPECT_EQ(*master->events, (Events{"sub", "check_ratio", "exit_sync", "unsub", "close", "exit_async"}));
  EXPECT_TRUE(master->start_responses.empty());
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->closes[0].is_stop);
  EXPECT_EQ(strategy->last_method, "init_and_stop");
  EXPECT_EQ(strategy->strategy_status, "cancelSuccess");
  EXPECT_TRUE(strategy->finish_time.has_value());
  EXPECT_TRUE(strategy->stop_time.has_value());
  EXPECT_TRUE(strategy->end);
  EXPECT_FALSE(strategy->process_is_running);
}

TEST_F(StrategyRunTest, AStopAndAFinishEndForGoodWithTheExitWork) {
  // The user's stop.
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s) -> Coroutine {
    co_await after(3s);
    co_await s->close_process(stop_command());
  }(strategy));
  EXPECT_EQ(*master->events,
            (Events{"sub", "start", "start_async", "check_ratio", "exit_sync", "unsub", "close", "exit_async"}));
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->closes[0].is_stop);
  EXPECT_FALSE(master->closes[0].stop_params["error"]);
  EXPECT_TRUE(strategy->finish_time.has_value());

  // A finish by the strategy itself, from its main check.
  auto finishing = std::make_shared<TestStrategy>(support::test_strategy::ready_params(master->engine), master, "s-2");
  clock.drive(loop, finishing->init());
  finishing->on_check_ratio = [](TestStrategy& s) { s.stop_process_by_finish(); };
  master->closes.clear();
  clock.drive(loop, finishing->start());
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->closes[0].is_stop);
  EXPECT_TRUE(finishing->finish_time.has_value());
  EXPECT_TRUE(finishing->stop_time.has_value());
  EXPECT_EQ(finishing->strategy_status, "finished");
}

TEST_F(StrategyRunTest, ASecondStartRepeatsTheAnswerAndLeavesTheRunAlone) {
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s, std::shared_ptr<RecordingMaster> m) -> Coroutine {
    co_await after(3s);
    co_await s->start();
    EXPECT_EQ(m->start_responses.size(), 2u);
    EXPECT_TRUE(s->core.run_state);
    EXPECT_TRUE(s->process_is_running);
    co_await after(3s);
    co_await s->pause();
  }(strategy, master));
  EXPECT_EQ(master->closes.size(), 1u);
  EXPECT_EQ(order->closes, 1);
  EXPECT_FALSE(strategy->process_is_running);
}

TEST_F(StrategyRunTest, TheCloseReportWaitsForTheRegisteredProcesses) {
  auto entry = std::make_shared<lib::periodic::Entry>(strategy->all_process.enter("refresh", true));
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s, std::shared_ptr<RecordingMaster> m,
                        std::shared_ptr<lib::periodic::Entry> process) -> Coroutine {
    co_await after(3s);
    co_await s->close_process(stop_command());
    co_await after(20s);
    EXPECT_TRUE(m->closes.empty());
    process->release();
  }(strategy, master, entry));
  EXPECT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(log_lines("process.log").empty());
}

// A hand-off with a request in flight when the strategy stops: it notes how
// many close reports the master had at its end.
Coroutine in_flight(std::shared_ptr<RecordingMaster> m, std::shared_ptr<std::optional<std::size_t>> seen) {
  co_await lib::time_util::wait_for(30s);
  *seen = m->closes.size();
}

TEST_F(StrategyRunTest, TheCloseReportAwaitsTheHandOffsAndNothingStartsAfterIt) {
  auto seen = std::make_shared<std::optional<std::size_t>>();
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s, std::shared_ptr<RecordingMaster> m,
                        std::shared_ptr<std::optional<std::size_t>> seen) -> Coroutine {
    co_await after(3s);
    if (!dao_v2::strategy::runtime::run_steps::hand_off(s->core.tasks, in_flight(m, seen), "test")) {
      ADD_FAILURE() << "the running strategy refused a hand-off";
      co_return;
    }
    co_await s->close_process(stop_command());
  }(strategy, master, seen));
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_EQ(*seen, std::optional<std::size_t>(0));
  EXPECT_EQ(strategy->core.tasks.size(), 0u);
  // Behind the close report the strategy hands nothing off.
  auto late = std::make_shared<std::optional<std::size_t>>();
  EXPECT_FALSE(dao_v2::strategy::runtime::run_steps::hand_off(strategy->core.tasks, in_flight(master, late), "test"));
  clock.drive(loop, after(60s));
  EXPECT_FALSE(late->has_value());

  // The next run hands off again.
  master->closes.clear();
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s) -> Coroutine {
    co_await after(3s);
    EXPECT_FALSE(s->core.tasks.stop_requested());
    co_await s->pause();
  }(strategy));
  EXPECT_EQ(master->closes.size(), 1u);
}

TEST_F(StrategyRunTest, AProcessThatNeverEndsIsNamedAndLeftBehindAfterTheDrainLimit) {
  const lib::periodic::Entry entry = strategy->all_process.enter("stuck_loop", true);
  run_start(nullptr, [](std::shared_ptr<TestStrategy> s) -> Coroutine {
    co_await after(3s);
    co_await s->close_process(stop_command());
  }(strategy));
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->closes[0].is_stop);
  const std::vector<std::string> lines = log_lines("process.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("stuck_loop"), std::string::npos);
  // Two-second looks, within the limit: about 60 s passed, not more.
  std::chrono::milliseconds drained{0};
  for (const auto wait : clock.waits()) {
    if (wait == 2000ms) drained += wait;
  }
  EXPECT_GE(drained, 60s);
  EXPECT_LE(drained, 66s);
}

TEST_F(StrategyRunTest, AFailureAtAnyStepStillEndsInOneErrorStopAndClosesEveryOrderObject) {
  struct Case {
    std::string fail_at;
    bool error_record;  // the report is the failure's (not the run's own)
    // A failing start step skips the rest of the start; the exit runs whole
    // after it, and after a failing exit step the rest of the exit runs.
    Events events;
  };
  const std::vector<Case> cases = {
      {"sub", true, {"sub", "exit_sync", "unsub", "close", "exit_async"}},
      {"start_async", true, {"sub", "start", "start_async", "exit_sync", "unsub", "close", "exit_async"}},
      {"exit_sync", true, {"sub", "start", "start_async", "check_ratio", "exit_sync", "unsub", "close", "exit_async"}},
      {"unsub", true, {"sub", "start", "start_async", "check_ratio", "exit_sync", "unsub", "close", "exit_async"}},
      {"exit_async", false, {"sub", "start", "start_async", "check_ratio", "exit_sync", "unsub", "close", "exit_async"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    auto run_master = std::make_shared<RecordingMaster>();
    auto s =
        std::make_shared<TestStrategy>(support::test_strategy::ready_params(run_master->engine), run_master, "s-3");
    clock.drive(loop, s->init());
    s->share_events(*run_master);
    auto one = std::make_shared<TestOrder>();
    auto primary = std::make_shared<TestOrder>();
    auto secondary = std::make_shared<TestOrder>();
    s->one_order = one;
    s->primary_order = primary;
    s->secondary_order = secondary;
    s->fail_at = c.fail_at;
    // Stopped from the start so that every step comes.
    s->on_check_ratio = [](TestStrategy& self) { self.stop_process_by_finish(); };
    clock.drive(loop, s->start());
    EXPECT_EQ(*run_master->events, c.events);
    ASSERT_EQ(run_master->closes.size(), 1u);
    EXPECT_TRUE(run_master->closes[0].is_stop);
    const Json& record = run_master->closes[0].stop_params;
    if (c.error_record) {
      EXPECT_EQ(record["error"], true);
      EXPECT_EQ(record["strategy_status"], "processError");
      EXPECT_NE(record["params"]["error"].get<std::string>().find(c.fail_at + " failed"), std::string::npos);
      EXPECT_EQ(s->strategy_status, "processError");
    }
    EXPECT_TRUE(s->end);
    EXPECT_FALSE(s->process_is_running);
    EXPECT_EQ(one->closes, 1);
    EXPECT_EQ(primary->closes, 1);
    EXPECT_EQ(secondary->closes, 1);
  }
}

TEST_F(StrategyRunTest, AFailingCloseReportIsLoggedAndNotRepeated) {
  master->fail_close = true;
  strategy->on_check_ratio = [](TestStrategy& s) { s.stop_process_by_finish(); };
  run_start();
  EXPECT_EQ(master->closes.size(), 1u);
  EXPECT_FALSE(strategy->process_is_running);
  EXPECT_EQ(order->closes, 1);
}

TEST_F(StrategyRunTest, WithoutAMasterTheWholeSequenceRuns) {
  // The context is the process's, not the master's: the orphan is handed one.
  const auto engine = std::make_shared<lib::engine_context::EngineContext>();
  auto orphan = std::make_shared<TestStrategy>(support::test_strategy::ready_params(engine),
                                               std::weak_ptr<RecordingMaster>(), "s-4");
  EXPECT_EQ(orphan->engine_context, nullptr);
  orphan->engine_context = engine;
  clock.drive(loop, orphan->init());
  orphan->on_check_ratio = [](TestStrategy& s) { s.stop_process_by_finish(); };
  clock.drive(loop, orphan->start());
  EXPECT_EQ(*orphan->events, (Events{"init_conf", "sub", "start_async", "check_ratio", "exit_sync", "unsub",
                                     "exit_async"}));
  EXPECT_TRUE(orphan->end);
}

// A kind with a status record: the record notes itself among the hooks as it
// is built, and carries the status and, once stamped, the finish.
class ReportingStrategy : public TestStrategy {
 public:
  using TestStrategy::TestStrategy;
  asio::awaitable<Json> get_info() override {
    events->push_back("info");
    Json record = Json::object();
    record["status"] = strategy_status;
    if (finish_time) record["finishTime"] = std::to_string(*finish_time);
    co_return record;
  }
};

Json loss_exit_command() { return Json{{"method", "loss_exit"}}; }

// A loss exit as a kind may hand it off: the run stops at once, and its end for
// good is decided a second later, by a process (registered as `entry`) that the
// exit's drain awaits.
asio::awaitable<void> handed_off_loss_exit(std::shared_ptr<BaseStrategy> s, lib::periodic::Entry entry) {
  const lib::periodic::Entry held = std::move(entry);
  co_await s->core.clocks.wait(1s);
  co_await s->close_process(loss_exit_command());
  s->strategy_status = "lossSuccess";
}

TEST_F(StrategyRunTest, EveryWayARunEndsSendsItsLastRecordForcedAfterTheExitWorkWithItsFinish) {
  struct Case {
    std::string way;
    // What the main check does; none: the host ends the run after 3 s.
    std::function<void(TestStrategy&)> check;
    bool host_pause = false;
    std::string fail_at;
    std::string status;
    // The run ended for good or by itself: its last record carries the finish.
    bool finished = true;
  };
  const std::vector<Case> cases = {
      {"a host stop", nullptr, false, "", "cancelSuccess"},
      {"a host pause", nullptr, true, "", "waitTrigger", false},
      {"a finish by itself", [](TestStrategy& s) { s.stop_process_by_finish(); }, false, "", "finished"},
      {"a take-profit",
       [](TestStrategy& s) {
         s.stop_process_by_finish();
         s.strategy_status = "profitSuccess";
       },
       false, "", "profitSuccess"},
      {"a loss exit decided by a hand-off",
       [](TestStrategy& s) {
         s.core.run_state = false;
         s.is_exit = true;
         dao_v2::strategy::runtime::run_steps::hand_off(
             s.core.tasks, handed_off_loss_exit(s.shared_from_this(), s.all_process.enter("loss exit", true)),
             "loss exit");
       },
       false, "", "lossSuccess"},
      {"a failing main check", [](TestStrategy&) { throw std::runtime_error("check failed"); }, false, "",
       "processError"},
      {"a failing exit step", [](TestStrategy& s) { s.stop_process_by_finish(); }, false, "exit_sync",
       "processError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    auto run_master = std::make_shared<RecordingMaster>();
    auto s = std::make_shared<ReportingStrategy>(support::test_strategy::ready_params(run_master->engine),
                                                 run_master, "s-5");
    clock.drive(loop, s->init());
    s->share_events(*run_master);
    auto channel = std::make_shared<support::ReportChannel>();
    s->conn_dao = channel;
    s->fail_at = c.fail_at;
    s->on_check_ratio = c.check;
    if (c.check) {
      clock.drive(loop, s->start());
    } else {
      using namespace boost::asio::experimental::awaitable_operators;
      const bool pause = c.host_pause;
      clock.drive(loop, s->start() && [](std::shared_ptr<ReportingStrategy> s, bool pause) -> Coroutine {
        co_await after(3s);
        if (pause) {
          co_await s->pause();
        } else {
          co_await s->close_process(stop_command());
        }
      }(s, pause));
    }
    const std::vector<std::string>& events = *run_master->events;
    // One record, the run's last, built after the exit work and before the unsubscription.
    ASSERT_EQ(std::count(events.begin(), events.end(), "info"), 1) << testing::PrintToString(events);
    const auto info = std::find(events.begin(), events.end(), "info");
    const auto exit_work = std::find(events.begin(), events.end(), "exit_sync");
    EXPECT_EQ(exit_work == events.end(), c.host_pause) << testing::PrintToString(events);
    if (exit_work != events.end()) EXPECT_LT(exit_work - events.begin(), info - events.begin());
    EXPECT_LT(info - events.begin(), std::find(events.begin(), events.end(), "unsub") - events.begin());
    EXPECT_LT(info - events.begin(), std::find(events.begin(), events.end(), "close") - events.begin());
    // Sent by a stopped strategy, which sends nothing but a forced record.
    ASSERT_EQ(channel->infos.size(), 1u);
    const Json& last = channel->infos[0].data;
    EXPECT_EQ(channel->infos[0].type, "testInfo");
    EXPECT_EQ(last.value("status", Json()), c.status) << last.dump();
    EXPECT_EQ(s->finish_time.has_value(), c.finished);
    if (c.finished) {
      ASSERT_TRUE(last.contains("finishTime")) << last.dump();
      EXPECT_EQ(last["finishTime"], std::to_string(*s->finish_time));
    } else {
      EXPECT_FALSE(last.contains("finishTime")) << last.dump();
    }
  }
}

}  // namespace
