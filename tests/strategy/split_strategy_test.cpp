#include "strategy/split_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::split_strategy::SplitStrategy;

class SplitStrategyTest : public runner_fakes::RunnerTest {
 protected:
  SplitStrategyTest() : RunnerTest({"Split"}, runner_fakes::Runs::settled) {}
  void SetUp() override {
    RunnerTest::SetUp();
    script->plain_end = true;
  }
  std::shared_ptr<SplitStrategy> make_runner() {
    auto made = build_runner<SplitStrategy>(51, "split_order", Json{{"amount", 3}});
    master->enter(made);
    return made;
  }
  void init(const std::shared_ptr<SplitStrategy>& runner) {
    clock.drive(loop, runner->init());
  }
};

TEST_F(SplitStrategyTest, InitFailuresPassUnreported) {
  script->on_init = [](auto&) {
    throw CommonException({.message = "参数amount有误", .code = 10016, .log_key = "params_error"});
  };
  auto runner = make_runner();
  EXPECT_THROW(init(runner), CommonException);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_NE(runner->strategy, nullptr);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(SplitStrategyTest, CommandsOfThePlainBaseAndTheSignals) {
  auto runner = make_runner();
  run(runner->handler_other(Json{{"method", "signal"}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  init(runner);
  auto& made = *script->built.back();
  EXPECT_EQ(made.strategy_id, Json(51));
  const Json signal{{"method", "signal"}, {"sign", "buy"}};
  run(runner->handler_other(signal));
  run(runner->reset_strategy_conf(Json{{"amount", 4}}));
  run(runner->stop_check(Json::object(), false));
  EXPECT_EQ(made.signals, std::vector<Json>{signal});
  EXPECT_EQ(made.resets.size(), 1u);
  EXPECT_EQ(made.stop_checks.size(), 1u);
  EXPECT_THROW(run(runner->handler_other(Json{{"method", "close"}})), CommonException);
  EXPECT_THROW(run(runner->trigger(Json::object())), CommonException);
  EXPECT_THROW(run(runner->start(Json{{"method", "init_and_stop"}})), CommonException);
  EXPECT_TRUE(made.starts.empty());
  EXPECT_EQ(runner->process_status, "starting");

  // Its run reports with the plain base's fixed lines; a pause reaches the
  // implementation as a pause and keeps it registered.
  channel->logs.clear();
  run(runner->start());
  run(runner->pause());
  EXPECT_EQ(made.pauses.size(), 1u);
  EXPECT_TRUE(made.close_processes.empty());
  EXPECT_TRUE(master->holds(runner));
  run(runner->close());
  EXPECT_FALSE(master->holds(runner));
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"processStart", "receivePause", "status", "processPause",
                                                           "receiveStop", "status", "processStop"}));
}


TEST_F(SplitStrategyTest, TheImplementationGetsTheRunnersValuesAndOnlySignals) {
  auto runner = make_runner();
  run(runner->init(true));
  auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "Split");
  EXPECT_EQ(made.params, (Json{{"amount", 3}}));
  EXPECT_EQ(made.conn_dao.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);

  // The signal travels whole; one without "sign" is the implementation's to ignore.
  const Json bare{{"method", "signal"}};
  run(runner->handler_other(bare));
  EXPECT_EQ(made.signals, std::vector<Json>{bare});
  for (const Json& command : {Json::object(), Json{{"method", nullptr}}, Json{{"method", "Signal"}},
                              Json{{"method", ""}}, Json{{"method", "closePosition"}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  }
  for (auto refused : {&SplitStrategy::add_assets, &SplitStrategy::close_exit, &SplitStrategy::cancel_close_exit,
                       &SplitStrategy::quick_close}) {
    EXPECT_EQ(run_raising(((*runner).*refused)(Json::object(), true)).get_code(), 10030);
  }
  EXPECT_EQ(made.signals.size(), 1u);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(SplitStrategyTest, ResetAndStopCheckWithoutAnImplementationOnlyReportItsAbsence) {
  auto runner = make_runner();
  run(runner->reset_strategy_conf(Json{{"amount", 4}}));
  run(runner->stop_check(Json::object()));
  EXPECT_EQ(channel->log_keys(), (std::vector<std::string>{"processNotExist", "processNotExist"}));
}

}  // namespace
