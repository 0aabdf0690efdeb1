#include "strategy/spread_strategy.h"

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
using runner_fakes::pair;
using strategy::spread_strategy::SpreadStrategy;

class SpreadStrategyTest : public runner_fakes::RunnerTest {
 protected:
  SpreadStrategyTest() : RunnerTest({"SpotSpread"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    runner_fakes::store_pair("btc_usdt:binance", pair("Spot", "BTC", "USDT", "BTC"));
    runner_fakes::store_pair("btc_usdt_swap:binance", pair("swap", "BTC", "USDT", "BTC"));
  }
  std::shared_ptr<SpreadStrategy> make_runner(Json params) {
    return build_runner<SpreadStrategy>(42, "spread", std::move(params));
  }
  static Json secondary(Json identifier) { return Json{{"secondary", Json{{"identifier", std::move(identifier)}}}}; }

  support::StepWait waits;
};

TEST_F(SpreadStrategyTest, TheImplementationIsKeyedByTheStrategyKey) {
  for (const auto& [params, key] : std::vector<std::pair<Json, Json>>{
           {secondary("btc_usdt:binance"), "spread:42"},
           {Json{{"secondary", Json{{"identifier", "btc_usdt:binance"}}}, {"strategy_key", "k9"}}, "k9"},
       }) {
    auto runner = make_runner(params);
    support::run_on(loop, runner->init());
    EXPECT_EQ(script->built.back()->strategy_id, key);
    EXPECT_EQ(script->built.back()->params, params);
  }
}

TEST_F(SpreadStrategyTest, OnlyASpotSecondaryLegIsAccepted) {
  struct Case {
    Json params;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {secondary(nullptr), 10013, "获取交易对None配置有误"},
      {secondary("nope:binance"), 10013, "获取交易对nope:binance配置有误"},
      {secondary("btc_usdt_swap:binance"), 10015, "暂不支持该类型策略"},
  };
  for (const auto& c : cases) {
    auto runner = make_runner(c.params);
    try {
      support::run_on(loop, runner->init());
      ADD_FAILURE() << c.params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code);
      EXPECT_EQ(e.get_message(), c.message);
    }
    EXPECT_EQ(runner->process_status, "processError");
  }
  EXPECT_EQ(channel->status_reports().size(), cases.size());

  channel->logs.clear();
  auto runner = make_runner(Json{{"primary", Json::object()}});
  EXPECT_THROW(support::run_on(loop, runner->init()), std::invalid_argument);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(script->built.empty());
}

}  // namespace
