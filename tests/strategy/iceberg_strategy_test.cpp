#include "strategy/iceberg_strategy.h"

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
using strategy::iceberg_strategy::IcebergStrategy;

class IcebergStrategyTest : public runner_fakes::RunnerTest {
 protected:
  IcebergStrategyTest() : RunnerTest({"Iceberg"}) {}
  std::shared_ptr<IcebergStrategy> make_runner(Json params = Json{{"identifier", "btc_usdt:binance"}}) {
    return build_runner<IcebergStrategy>(66, "iceberg", std::move(params));
  }
};

TEST_F(IcebergStrategyTest, TheOneClassIsBuiltWithTheRunnersValues) {
  const Json params{{"identifier", "btc_usdt:binance"}, {"orderNumber", 3}};
  auto runner = make_runner(params);
  run(runner->init(true));
  const auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "Iceberg");
  EXPECT_EQ(made.params, params);
  EXPECT_EQ(made.strategy_id, Json(66));
  EXPECT_EQ(made.conn_dao.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(IcebergStrategyTest, InitFailuresOfTheImplementation) {
  struct Case {
    std::string name;
    CommonException error;
    std::vector<Json> reports;
  };
  const std::vector<Case> cases = {
      {"generic failure", CommonException({.message = "初始化失败"}), {}},
      {"parameter error",
       CommonException({.message = "参数orderNumber有误", .code = 10016, .log_key = "params_error",
                        .params = Json{{"param", "orderNumber"}}}),
       {runner_fakes::status_report(66, "iceberg", "processError", "params_error", Json{{"param", "orderNumber"}})}},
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

TEST_F(IcebergStrategyTest, EveryOtherMethodIsRefusedWithOrWithoutAnImplementation) {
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

TEST_F(IcebergStrategyTest, TheSecondGenerationCommandsReachTheImplementation) {
  auto runner = make_runner();
  run(runner->init());
  auto& made = *script->built.back();
  EXPECT_TRUE(run(runner->support_init_and_stop()));
  run(runner->reset_strategy_conf(Json{{"orderNumber", 2}}));
  run(runner->stop_check(Json{{"s", 1}}, false));
  EXPECT_EQ(made.resets, std::vector<Json>{(Json{{"orderNumber", 2}})});
  EXPECT_EQ(made.stop_checks, std::vector<Json>{(Json{{"s", 1}})});
  for (auto refused : {&IcebergStrategy::add_assets, &IcebergStrategy::close_exit, &IcebergStrategy::cancel_close_exit,
                       &IcebergStrategy::quick_close}) {
    EXPECT_EQ(run_raising(((*runner).*refused)(Json::object(), true)).get_code(), 10030);
  }
}

}  // namespace
