#include "strategy/multi_dca_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::multi_dca_strategy::MultiDcaStrategy;

class MultiDcaStrategyTest : public runner_fakes::RunnerTest {
 protected:
  MultiDcaStrategyTest() : RunnerTest({"MultiDcaDao"}) {}
  std::shared_ptr<MultiDcaStrategy> make_runner(Json params = Json{{"identifier", "btc_usdt:binance"}}) {
    return build_runner<MultiDcaStrategy>(63, "multiDca", std::move(params));
  }
};

TEST_F(MultiDcaStrategyTest, TheOneClassIsBuiltWithoutReadingAnyParameter) {
  for (const bool is_continue : {false, true}) {
    const Json params{{"coins", Json::array({"BTC", "ETH"})}};
    auto runner = make_runner(params);
    run(runner->init(is_continue));
    const auto& made = *script->built.back();
    EXPECT_EQ(made.class_name, "MultiDcaDao");
    EXPECT_EQ(made.params, params);
    EXPECT_EQ(made.strategy_id, Json(63));
    EXPECT_EQ(made.conn_dao.lock(), runner);
    EXPECT_EQ(made.init_calls, 1);
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(MultiDcaStrategyTest, InitFailuresTakeTheGuardedPath) {
  struct Case {
    CommonException error;
    std::string process_status;
    std::vector<Json> reports;
  };
  const std::vector<Case> cases = {
      {CommonException({.message = "获取交易对x配置有误", .code = 10013, .log_key = "trading_conf_error",
                        .params = Json{{"trading", "x"}}, .process_status = "processPaused"}),
       "processPaused",
       {runner_fakes::status_report(63, "multiDca", "processPaused", "trading_conf_error",
                                    Json{{"trading", "x"}})}},
      {CommonException({.message = "初始化失败"}), "processError", {}},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    script->on_init = [error = c.error](auto&) { throw error; };
    auto runner = make_runner();
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_message(), c.error.get_message());
    EXPECT_EQ(runner->process_status, c.process_status);
    EXPECT_EQ(channel->status_reports(), c.reports);
    EXPECT_EQ(runner->strategy, script->built.back());
  }
  // Other errors pass untouched.
  channel->logs.clear();
  script->on_init = [](auto&) { throw std::runtime_error("broken"); };
  auto runner = make_runner();
  EXPECT_THROW(run(runner->init()), std::runtime_error);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(MultiDcaStrategyTest, OnlySignalsArePassedOn) {
  auto runner = make_runner();
  run(runner->handler_other(Json{{"method", "closePosition"}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  run(runner->init());
  auto& made = *script->built.back();
  const Json signal{{"method", "signal"}, {"sign", Json{{"side", "bid"}}}};
  run(runner->handler_other(signal));
  EXPECT_EQ(made.signals, std::vector<Json>{signal});
  for (const Json& command : {Json{{"method", "closePosition"}, {"side", "bid"}}, Json{{"method", "closeAllPosition"}},
                              Json{{"method", "Signal"}}, Json{{"method", ""}}, Json::object(),
                              Json{{"method", nullptr}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  }
  EXPECT_EQ(made.signals.size(), 1u);
  EXPECT_TRUE(made.close_positions.empty());
  EXPECT_TRUE(made.close_all_positions.empty());
  EXPECT_EQ(runner->process_status, "starting");
}

TEST_F(MultiDcaStrategyTest, TheSecondGenerationCommandsReachTheImplementation) {
  auto runner = make_runner();
  run(runner->init());
  auto& made = *script->built.back();
  EXPECT_TRUE(run(runner->support_init_and_stop()));
  run(runner->reset_strategy_conf(Json{{"price", 2}}));
  run(runner->trigger(Json{{"t", 1}}));
  run(runner->stop_check(Json{{"s", 1}}, false));
  EXPECT_EQ(made.resets, std::vector<Json>{(Json{{"price", 2}})});
  EXPECT_EQ(made.triggers, std::vector<Json>{(Json{{"t", 1}})});
  EXPECT_EQ(made.stop_checks, std::vector<Json>{(Json{{"s", 1}})});
}

}  // namespace
