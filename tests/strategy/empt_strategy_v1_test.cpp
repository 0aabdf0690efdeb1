#include "strategy/empt_strategy_v1.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::FakeImplementation;
using strategy::empt_strategy_v1::SingleClassRunner;

Json status(const std::string& process_status, const std::string& msg_key = "", Json params = Json::object()) {
  return runner_fakes::status_report(7, "orderMonitor", process_status, msg_key, std::move(params));
}

class EmptyStrategyV1Test : public runner_fakes::RunnerTest {
 protected:
  EmptyStrategyV1Test() : RunnerTest({"Fake"}, runner_fakes::Runs::settled) {}

  std::shared_ptr<SingleClassRunner> make_runner(const std::string& class_name = "Fake", bool with_id = true) {
    using strategy::impl_registry::IdArgument;
    auto made = build_runner<SingleClassRunner>(7, "orderMonitor", Json{{"identifier", "x"}}, class_name,
                                                with_id ? IdArgument::strategy_id : IdArgument::none);
    master->enter(made);
    return made;
  }
  // A runner whose implementation is built.
  std::shared_ptr<SingleClassRunner> ready_runner() {
    auto made = make_runner();
    run(made->init());
    return made;
  }
  FakeImplementation& implementation() { return *script->built.back(); }
};

void expect_refusal(const CommonException& e) {
  EXPECT_EQ(e.get_message(), "不支持该操作");
  EXPECT_EQ(e.get_code(), 10030);
  EXPECT_EQ(e.get_log_key(), "notSupportMethod");
}

// ---- the initialisation sequence

TEST_F(EmptyStrategyV1Test, InitBuildsTheClassWithTheRunnerAsMasterAndChannel) {
  for (const bool with_id : {true, false}) {
    auto runner = make_runner("Fake", with_id);
    run(runner->init(true));
    ASSERT_EQ(runner->strategy, script->built.back());
    FakeImplementation& made = implementation();
    EXPECT_EQ(made.params, runner->params);
    EXPECT_EQ(made.master.lock(), runner);
    EXPECT_EQ(made.conn_dao.lock(), runner);
    EXPECT_EQ(made.strategy_id, with_id ? std::optional<Json>(7) : std::nullopt);
    EXPECT_EQ(made.init_calls, 1);
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(EmptyStrategyV1Test, InitFailuresAreReportedWhenTheyCarryALogKey) {
  struct Case {
    std::string name;
    bool in_constructor;
    CommonException error;
    std::vector<Json> reports;
    std::string process_status;
  };
  const std::vector<Case> cases = {
      {"parameter error in the constructor", true,
       CommonException({.message = "参数x有误", .code = 10016, .log_key = "params_error", .params = Json{{"param", "x"}}}),
       {status("processError", "params_error", Json{{"param", "x"}})}, "processError"},
      {"empty log key, null params", false,
       CommonException({.message = "m", .log_key = "", .params = nullptr, .process_status = "processPaused"}),
       {status("processPaused", "")}, "processPaused"},
      {"no log key", false, CommonException({.message = "m", .process_status = "processPaused"}), {}, "processPaused"},
      {"defaults only", false, CommonException(), {}, "processError"},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    script->on_construct = nullptr;
    script->on_init = nullptr;
    const CommonException error = c.error;
    if (c.in_constructor) {
      script->on_construct = [error](const auto&) { throw error; };
    } else {
      script->on_init = [error](FakeImplementation&) { throw error; };
    }
    auto runner = make_runner();
    const std::size_t built_before = script->built.size();
    try {
      run(runner->init());
      ADD_FAILURE() << c.name;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_message(), c.error.get_message()) << c.name;
      EXPECT_EQ(e.get_code(), c.error.get_code()) << c.name;
      EXPECT_EQ(e.get_log_key(), c.error.get_log_key()) << c.name;
    }
    EXPECT_EQ(channel->logs, c.reports) << c.name;
    EXPECT_EQ(runner->process_status, c.process_status) << c.name;
    // A failed construction leaves no object; a failed init keeps the built one.
    EXPECT_EQ(runner->strategy == nullptr, c.in_constructor) << c.name;
    EXPECT_EQ(script->built.size(), built_before + (c.in_constructor ? 0 : 1)) << c.name;
  }
}

TEST_F(EmptyStrategyV1Test, OtherInitErrorsPassUntouched) {
  script->on_init = [](FakeImplementation&) { throw std::runtime_error("broken"); };
  auto runner = make_runner();
  EXPECT_THROW(run(runner->init()), std::runtime_error);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_NE(runner->strategy, nullptr);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(EmptyStrategyV1Test, AClassNotBuiltYetIsRefusedWithItsReport) {
  auto runner = make_runner("NotBuiltYet");
  expect_refusal(run_raising(runner->init()));
  EXPECT_EQ(runner->strategy, nullptr);
  EXPECT_EQ(channel->logs, (std::vector<Json>{status("processError", "notSupportMethod")}));
}

// ---- forwarded commands

TEST_F(EmptyStrategyV1Test, ResetTriggerAndStopCheckReachTheImplementationWithTheSameParams) {
  auto runner = ready_runner();
  const Json command{{"method", "x"}, {"grid", Json::array({1, 2})}};
  run(runner->reset_strategy_conf(command));
  run(runner->trigger(command));
  run(runner->stop_check(command, false));
  run(runner->stop_check(command));
  FakeImplementation& made = implementation();
  EXPECT_EQ(made.resets, std::vector<Json>{command});
  EXPECT_EQ(made.triggers, std::vector<Json>{command});
  EXPECT_EQ(made.stop_checks, (std::vector<Json>{command, command}));
  EXPECT_FALSE(made.is_check_state);
  // The trigger started the waiting strategy: its start report went out.
  EXPECT_EQ(channel->status_reports(), std::vector<Json>{status("starting", "running")});
}

TEST_F(EmptyStrategyV1Test, ForwardingWithoutAnImplementationOnlyReportsItsAbsence) {
  auto runner = make_runner();
  run(runner->reset_strategy_conf(Json::object()));
  run(runner->trigger(Json::object()));
  run(runner->stop_check(Json::object(), false));
  const Json absent{{"log_type", "error"},
                    {"log_key", "processNotExist"},
                    {"trading_name", ""},
                    {"strategy_id", 7},
                    {"strategy_type", "orderMonitor"}};
  EXPECT_EQ(channel->logs, (std::vector<Json>{absent, absent, absent}));
}

TEST_F(EmptyStrategyV1Test, OptionalOperationsTheClassLacksAreRefused) {
  classes.add("Bare", [](const auto&) { return std::make_shared<runner_fakes::BareImplementation>(); });
  auto runner = make_runner("Bare");
  run(runner->init());
  expect_refusal(run_raising(runner->trigger(Json::object())));
  expect_refusal(run_raising(runner->reset_strategy_conf(Json::object())));
  expect_refusal(run_raising(runner->stop_check(Json::object())));
  expect_refusal(run_raising(runner->handler_other(Json{{"method", "signal"}})));
  expect_refusal(run_raising(runner->add_assets(Json::object())));
  // The pause is refused by the class after the runner announced it.
  expect_refusal(run_raising(runner->pause(Json::object())));
  EXPECT_EQ(runner->process_status, "processPausing");
}

TEST_F(EmptyStrategyV1Test, InitAndStopIsAccepted) {
  auto runner = ready_runner();
  run(runner->start(Json{{"method", "init_and_stop"}}));
  EXPECT_EQ(implementation().starts, std::vector<Json>{(Json{{"method", "init_and_stop"}})});
  EXPECT_EQ(runner->process_status, "processRunning");
}

// ---- reports

TEST_F(EmptyStrategyV1Test, StartResponseCarriesTheGivenStatusAndParams) {
  struct Case {
    Json params;
    std::string msg_key;
    Json report_params;
  };
  const std::vector<Case> cases = {
      {nullptr, "", Json::object()},
      {Json{{"strategy_status", "waitTrigger"}}, "waitTrigger", Json::object()},
      {Json{{"strategy_status", ""}, {"params", Json::object()}}, "", Json::object()},
      {Json{{"strategy_status", nullptr}, {"params", nullptr}}, "", Json::object()},
      {Json{{"strategy_status", "running"}, {"params", Json{{"a", 1}}}}, "running", Json{{"a", 1}}},
  };
  auto runner = ready_runner();
  runner->process_status = "processRunning";
  for (const auto& c : cases) {
    channel->logs.clear();
    run(runner->start_response(c.params));
    EXPECT_EQ(channel->logs, std::vector<Json>{status("processRunning", c.msg_key, c.report_params)}) << c.params;
    EXPECT_EQ(runner->process_status, "processRunning");
  }
}

TEST_F(EmptyStrategyV1Test, CloseResponseEndsOrKeepsTheRunner) {
  struct Case {
    std::string name;
    std::optional<bool> is_stop;
    bool runner_is_stop;
    Json stop_params;
    Json report;
    bool registered_after;
  };
  const std::vector<Case> cases = {
      {"failed stop", true, false,
       Json{{"error", true}, {"strategy_status", "keyError"}, {"params", Json{{"api", "k1"}}}},
       status("processError", "keyError", Json{{"api", "k1"}}), false},
      {"finished", true, false, Json{{"error", false}, {"strategy_status", "finished"}},
       status("processStop", "finished"), false},
      {"pause with an error", false, true, Json{{"error", true}, {"strategy_status", "keyError"}},
       status("processPaused", "keyError"), true},
      {"stop taken from the runner", std::nullopt, true, nullptr, status("processStop"), false},
      {"pause taken from the runner", std::nullopt, false, nullptr, status("processPaused"), true},
      {"error given as a number", true, false, Json{{"error", 1}}, status("processError"), false},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    auto runner = ready_runner();
    runner->is_stop = c.runner_is_stop;
    run(runner->close_response(c.is_stop, c.stop_params));
    EXPECT_EQ(channel->logs, std::vector<Json>{c.report}) << c.name;
    EXPECT_EQ(master->holds(runner), c.registered_after) << c.name;
    if (!c.registered_after) {
      EXPECT_FALSE(runner->is_stop) << c.name;
    }
  }
}

// ---- a whole life

TEST_F(EmptyStrategyV1Test, LifecycleReportsGoOutInOrder) {
  auto runner = ready_runner();
  FakeImplementation& made = implementation();

  run(runner->start());
  EXPECT_TRUE(made.run_state());
  run(runner->pause(Json{{"method", "pause"}}));
  EXPECT_EQ(made.pauses.size(), 1u);
  EXPECT_TRUE(master->holds(runner));

  // A later start resumes the same object.
  run(runner->start(Json{{"method", "start"}}));
  EXPECT_EQ(script->built.size(), 1u);
  EXPECT_EQ(made.starts, (std::vector<Json>{nullptr, Json{{"method", "start"}}}));

  run(runner->close(Json{{"sellWhenStopped", false}}));
  EXPECT_EQ(made.close_processes, std::vector<Json>{(Json{{"sellWhenStopped", false}})});
  EXPECT_FALSE(master->holds(runner));
  EXPECT_EQ(master->closed, std::vector<std::string>{"7:orderMonitor"});

  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"status", "receivePause", "status", "status", "status",
                                                           "receiveStop", "status", "status"}));
  EXPECT_EQ(channel->status_reports(), (std::vector<Json>{
                                           status("processRunning", "running"),
                                           status("processPausing"),
                                           status("processPaused"),
                                           status("processRunning", "running"),
                                           status("processStopping"),
                                           status("processStop"),
                                       }));
}

TEST_F(EmptyStrategyV1Test, AFailedRunEndsInProcessErrorAndDeregisters) {
  script->initial_status = "waitTrigger";
  auto runner = ready_runner();
  run(runner->start());
  implementation().stop_itself("keyError", Json{{"api_key_id", "k"}});
  run(runner_fakes::yield_turns());
  EXPECT_EQ(channel->status_reports(), (std::vector<Json>{
                                           status("processRunning", "waitTrigger"),
                                           status("processError", "keyError", Json{{"api_key_id", "k"}}),
                                       }));
  EXPECT_FALSE(master->holds(runner));
  EXPECT_EQ(runner->process_status, "processError");
}

TEST_F(EmptyStrategyV1Test, StopOfAStrategyThatIsNotRunningEndsAtOnce) {
  auto runner = ready_runner();
  run(runner->close());
  EXPECT_TRUE(implementation().close_processes.empty());
  EXPECT_EQ(channel->status_reports(), (std::vector<Json>{status("processStopping"), status("processStop")}));
  EXPECT_FALSE(master->holds(runner));
  EXPECT_FALSE(runner->is_stop);
}

}  // namespace
