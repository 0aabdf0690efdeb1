// A strategy on the strategy base driven by a real runner: the host hears
// each stage of its life in order (start, pause, resume, stop, error stop,
// init-and-stop) through the runner's status reports.
#include "strategy/base_strategy_link.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/periodic.h"
#include "lib/time_util.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/runner_fakes.h"
#include "support/fake_channel.h"
#include "support/test_strategy.h"

namespace {

namespace asio = boost::asio;
using conf::loop_config::Coroutine;
using lib::Json;
using strategy::empt_strategy_v1::SingleClassRunner;
using support::test_strategy::TestStrategy;
using namespace std::chrono_literals;

// The master's closed list names a runner by id and type joined with a colon, so these two values
// appear there as "s9:dca".
constexpr const char* STRATEGY_ID = "s9";
constexpr const char* TYPE = "dca";

Json command(const std::string& method) { return Json{{"method", method}}; }

class LinkedStrategyTest : public runner_fakes::RunnerTest {
 protected:
  // The base fixture gets an empty class list because SetUp registers a real class on the strategy
  // base instead of scripted ones.
  LinkedStrategyTest() : RunnerTest({}) {}

  void SetUp() override {
    RunnerTest::SetUp();
    // The class has to be registered before init, which builds it by name, and the name must equal
    // the last argument of build_runner.
    strategy::base_strategy_link::add_kind<TestStrategy>(classes, "TestStrategy");
    runner = build_runner<SingleClassRunner>(STRATEGY_ID, TYPE, support::test_strategy::ready_params(master->engine),
                                             std::string("TestStrategy"));
    master->enter(runner);
    run(runner->init());
  }

  // Valid only after init, which SetUp has run. The runner holds a link object rather than the
  // strategy itself, so the cast goes to the link first. The second cast is unchecked and relies
  // on TestStrategy being the registered class.
  TestStrategy& built() {
    auto link = std::dynamic_pointer_cast<strategy::base_strategy_link::StrategyContractLink>(runner->strategy);
    return static_cast<TestStrategy&>(*link->strategy);
  }

  // Lets the queued run go until it has ended (a run once begun, or the first run).
  static asio::awaitable<void> until_ended(std::shared_ptr<SingleClassRunner> runner) {
    auto link = std::dynamic_pointer_cast<strategy::base_strategy_link::StrategyContractLink>(runner->strategy);
    // The lambda below holds its own shared pointer, so the strategy stays alive while it is
    // polled. Both flags are needed: end alone may be set while the run is still finishing its
    // work.
    std::shared_ptr<dao_v2::strategy::base_strategy::BaseStrategy> strategy = link->strategy;
    // A named function: GCC 12 destroys a converted temporary of a co_await operand twice.
    const std::function<bool()> ended_run = [strategy] { return strategy->end && !strategy->process_is_running; };
    const bool ended = co_await lib::periodic::wait_until(ended_run, 100ms, 2000);
    // EXPECT rather than ASSERT, because an ASSERT macro leaves through a plain return, which a
    // coroutine may not contain.
    EXPECT_TRUE(ended);
  }

  static Json status(const std::string& process_status, const std::string& msg_key = "",
                     Json params = Json::object()) {
    return runner_fakes::status_report(STRATEGY_ID, TYPE, process_status, msg_key, std::move(params));
  }

  std::shared_ptr<SingleClassRunner> runner;
};

TEST_F(LinkedStrategyTest, TheHostHearsStartPauseResumeAndStopInOrder) {
  // The runner is a parameter, not a capture, so the coroutine frame keeps its own copy across
  // suspensions.
  run([](std::shared_ptr<SingleClassRunner> r) -> Coroutine {
    co_await r->start(command("start"));
    co_await lib::time_util::wait_for(5s);
    co_await r->pause(command("pause"));
    // Pause only asks the run to end. Starting again before it has ended would mix the reports of
    // two runs.
    co_await until_ended(r);
    co_await r->start(command("start"));
    co_await lib::time_util::wait_for(5s);
    co_await r->close(command("stop"));
    co_await until_ended(r);
  }(runner));
  // The whole list is compared, so an extra or missing report fails too. A resume is a second
  // start command and is answered with the same running report as the first.
  EXPECT_EQ(channel->status_reports(), (std::vector<Json>{
                                           status("processRunning", "waitTrigger"),
                                           status("processPausing"),
                                           status("processPaused"),
                                           status("processRunning", "waitTrigger"),
                                           status("processStopping"),
                                           status("processStop"),
                                       }));
  // The run ended twice, but only the stop closes the runner: the pause adds no entry.
  EXPECT_EQ(master->closed, std::vector<std::string>{std::string(STRATEGY_ID) + ":" + TYPE});
  EXPECT_EQ(built().strategy_status, "cancelSuccess");
}

TEST_F(LinkedStrategyTest, AStopOfAPausedStrategyIsAnsweredByTheRunnerAlone) {
  run([](std::shared_ptr<SingleClassRunner> r) -> Coroutine {
    co_await r->start(command("start"));
    co_await lib::time_util::wait_for(5s);
    co_await r->pause(command("pause"));
    co_await until_ended(r);
    // No wait follows this close, since the run already ended with the pause and the stop report
    // is there once close returns.
    co_await r->close(command("stop"));
  }(runner));
  // The strategy was not asked to stop: its status and stop options are as the pause left them.
  EXPECT_EQ(built().strategy_status, "waitTrigger");
  EXPECT_FALSE(built().exit_state);
  EXPECT_EQ(channel->status_reports().back()["status"], "processStop");
  EXPECT_EQ(master->closed.size(), 1u);
}

TEST_F(LinkedStrategyTest, AFailureInTheMainCheckIsAnErrorStop) {
  // SetUp has already built the strategy, so the hook can be set before the run starts.
  built().on_check_ratio = [](TestStrategy&) { throw std::runtime_error("check broke"); };
  run([](std::shared_ptr<SingleClassRunner> r) -> Coroutine {
    co_await r->start(command("start"));
    co_await until_ended(r);
  }(runner));
  const std::vector<Json> reports = channel->status_reports();
  ASSERT_FALSE(reports.empty());
  const Json& last = reports.back();
  EXPECT_EQ(last["status"], "processError");
  EXPECT_EQ(last["msg_key"], "processError");
  // Only part of the text is matched, so the report may wrap the exception's message in more
  // words.
  EXPECT_NE(last["params"]["error"].get<std::string>().find("check broke"), std::string::npos);
  EXPECT_EQ(master->closed.size(), 1u);
}

TEST_F(LinkedStrategyTest, InitAndStopEndsWithAStopReportAndNoStartAnswer) {
  run([](std::shared_ptr<SingleClassRunner> r) -> Coroutine {
    // The command goes through the same start call; its method alone makes the run end after
    // initialising.
    co_await r->start(command("init_and_stop"));
    co_await until_ended(r);
  }(runner));
  const std::vector<Json> reports = channel->status_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), status("processStop"));
  for (const Json& report : reports) EXPECT_NE(report["status"], "processRunning");
  EXPECT_EQ(master->closed.size(), 1u);
}

}  // namespace
