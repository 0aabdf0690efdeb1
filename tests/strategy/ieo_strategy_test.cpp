#include "strategy/ieo_strategy.h"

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
using strategy::ieo_strategy::IeoStrategy;

class IeoStrategyTest : public runner_fakes::RunnerTest {
 protected:
  IeoStrategyTest() : RunnerTest({"SpotIeo"}) {}

  std::shared_ptr<IeoStrategy> make_runner(Json params) {
    return build_runner<IeoStrategy>(31, "ieo", std::move(params));
  }
};

TEST_F(IeoStrategyTest, AMissingIdentifierIsRefusedBeforeAnyRead) {
  auto runner = make_runner(Json::object());
  try {
    run(runner->init());
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_message(), "获取交易对None配置有误");
  }
  EXPECT_EQ(runner->process_status, "processPaused");
  ASSERT_EQ(channel->status_reports().size(), 1u);
  EXPECT_EQ(channel->status_reports()[0]["params"], (Json{{"trading", nullptr}}));
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(script->built.empty());
  // Later commands find no implementation.
  run(runner->handler_other(Json{{"method", "signal"}}));
  EXPECT_EQ(channel->log_keys().back(), "processNotExist");
}

TEST_F(IeoStrategyTest, ThePairIsReadButTheImplementationDecidesAboutIt) {
  for (const std::string identifier : {"new_usdt:binance", ""}) {
    channel->calls.clear();
    auto runner = make_runner(Json{{"identifier", identifier}});
    run(runner->init());
    EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, identifier));
    EXPECT_EQ(runner->strategy, script->built.back());
    EXPECT_EQ(script->built.back()->class_name, "SpotIeo");
  }
  auto runner = make_runner(Json{{"identifier", "new_usdt:binance"}});
  run(runner->init());
  const Json signal{{"method", "signal"}, {"sign", "buy"}};
  run(runner->handler_other(signal));
  EXPECT_EQ(script->built.back()->signals, std::vector<Json>{signal});
  EXPECT_THROW(run(runner->handler_other(Json{{"method", "Signal"}})), CommonException);
  EXPECT_THROW(run(runner->handler_other(Json::object())), CommonException);
}


TEST_F(IeoStrategyTest, ThePairIsReadOnTheHostConnectionAndTheImplementationBuilt) {
  store_pair("new_usdt:binance", runner_fakes::pair("spot", "NEW", "USDT", "NEW"));
  const Json params{{"identifier", "new_usdt:binance"}, {"takeProfit", "1.2"}};
  auto runner = make_runner(params);
  run(runner->init(true));
  const auto& made = *script->built.back();
  EXPECT_EQ(made.params, params);
  EXPECT_EQ(made.strategy_id, Json(31));
  EXPECT_EQ(made.conn_dao.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->calls.empty());

  // Uncached, the read goes out without the instance's id and type.
  auto uncached = make_runner(Json{{"identifier", "newer_usdt:binance"}});
  run(uncached->init());
  ASSERT_FALSE(channel->calls.empty());
  for (const auto& call : channel->calls) {
    EXPECT_FALSE(call.data.contains("strategy_id")) << call.data;
    EXPECT_FALSE(call.data.contains("strategy_type")) << call.data;
  }
}

TEST_F(IeoStrategyTest, TheImplementationsPairErrorLeavesTheRunnerPaused) {
  script->on_init = [](auto&) {
    throw CommonException({.message = "获取交易对gone:binance配置有误", .code = 10013, .log_key = "trading_conf_error",
                           .params = Json{{"trading", "gone:binance"}}, .process_status = "processPaused"});
  };
  auto runner = make_runner(Json{{"identifier", "gone:binance"}});
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_code(), 10013);
  EXPECT_EQ(runner->process_status, "processPaused");
  EXPECT_EQ(channel->status_reports(),
            std::vector<Json>{runner_fakes::status_report(31, "ieo", "processPaused", "trading_conf_error",
                                                          Json{{"trading", "gone:binance"}})});
  EXPECT_EQ(runner->strategy, script->built.back());
}

TEST_F(IeoStrategyTest, TheRunnersOwnMissingIdentifierError) {
  for (const Json& params : {Json::object(), Json{{"identifier", nullptr}}}) {
    channel->logs.clear();
    auto runner = make_runner(params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_message(), "获取交易对None配置有误");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("trading_conf_error"));
    EXPECT_EQ(e.get_params(), (Json{{"trading", nullptr}}));
    EXPECT_EQ(e.get_process_status(), "processPaused");
    EXPECT_EQ(channel->status_reports(),
              std::vector<Json>{runner_fakes::status_report(31, "ieo", "processPaused", "trading_conf_error",
                                                            Json{{"trading", nullptr}})});
  }
}

TEST_F(IeoStrategyTest, RefusedMethodsAndTheirError) {
  store_pair("new_usdt:binance", runner_fakes::pair("spot", "NEW", "USDT", "NEW"));
  auto runner = make_runner(Json{{"identifier", "new_usdt:binance"}});
  run(runner->init());
  for (const Json& command : {Json{{"method", nullptr}}, Json{{"method", ""}}, Json{{"method", "closePosition"}},
                              Json{{"method", "signals"}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  }
  EXPECT_TRUE(script->built.back()->signals.empty());
  EXPECT_EQ(runner->process_status, "starting");
}

}  // namespace
