#include "strategy/twap_strategy.h"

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
using strategy::twap_strategy::TwapStrategy;

class TwapStrategyTest : public runner_fakes::RunnerTest {
 protected:
  TwapStrategyTest() : RunnerTest({"Twap"}) {}
  std::shared_ptr<TwapStrategy> make_runner(Json params = Json{{"identifier", "btc_usdt:binance"}}) {
    return build_runner<TwapStrategy>(65, "twap", std::move(params));
  }
};

TEST_F(TwapStrategyTest, TheOneClassIsBuiltWithTheRunnersValues) {
  const Json params{{"identifier", "btc_usdt:binance"}, {"totalSheet", 10}};
  auto runner = make_runner(params);
  run(runner->init(true));
  const auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "Twap");
  EXPECT_EQ(made.params, params);
  EXPECT_EQ(made.strategy_id, Json(65));
  EXPECT_EQ(made.conn_dao.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(TwapStrategyTest, InitFailuresOfTheImplementation) {
  struct Case {
    std::string name;
    CommonException error;
    std::vector<Json> reports;
  };
  const std::vector<Case> cases = {
      {"generic failure", CommonException({.message = "初始化失败"}), {}},
      {"parameter error",
       CommonException({.message = "参数triggerPrice有误", .code = 10016, .log_key = "params_error",
                        .params = Json{{"param", "triggerPrice"}}}),
       {runner_fakes::status_report(65, "twap", "processError", "params_error", Json{{"param", "triggerPrice"}})}},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    script->on_init = [error = c.error](auto&) { throw error; };
    auto runner = make_runner();
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_message(), c.error.get_message()) << c.name;
    EXPECT_EQ(e.get_log_key(), c.error.get_log_key());
    EXPECT_EQ(runner->process_status, "processError");
    EXPECT_EQ(channel->status_reports(), c.reports) << c.name;
  }
}

TEST_F(TwapStrategyTest, EveryOtherMethodIsRefusedWithOrWithoutAnImplementation) {
  auto runner = make_runner();
  auto expect_refused = [&](const Json& command) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  };
  expect_refused(Json{{"method", "signal"}, {"sign", "buy"}});
  run(runner->init());
  for (const Json& command : {Json{{"method", "signal"}, {"sign", "buy"}}, Json::object(), Json{{"method", "x"}}}) {
    expect_refused(command);
  }
  EXPECT_TRUE(script->built.back()->signals.empty());
  // No "processNotExist" either: the refusal comes first.
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(TwapStrategyTest, TheSecondGenerationCommandsReachTheImplementation) {
  auto runner = make_runner();
  run(runner->init());
  auto& made = *script->built.back();
  EXPECT_TRUE(run(runner->support_init_and_stop()));
  run(runner->reset_strategy_conf(Json{{"triggerPrice", 2}}));
  run(runner->stop_check(Json{{"s", 1}}, false));
  EXPECT_EQ(made.resets, std::vector<Json>{(Json{{"triggerPrice", 2}})});
  EXPECT_EQ(made.stop_checks, std::vector<Json>{(Json{{"s", 1}})});
  for (auto refused : {&TwapStrategy::add_assets, &TwapStrategy::close_exit, &TwapStrategy::cancel_close_exit,
                       &TwapStrategy::quick_close}) {
    EXPECT_EQ(run_raising(((*runner).*refused)(Json::object(), true)).get_code(), 10030);
  }
}

}  // namespace
