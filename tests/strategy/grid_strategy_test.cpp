#include "strategy/grid_strategy.h"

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
using runner_fakes::pair;
using strategy::grid_strategy::choose_class;
using strategy::grid_strategy::GridStrategy;

Json on_market(Json record, Json market) {
  record["market"] = std::move(market);
  return record;
}

TEST(GridChoice, TradeTypeAndPairPickTheGrid) {
  struct Case {
    std::string name;
    Json params;
    Json conf;
    std::optional<std::string> class_name;
  };
  const Json margin{{"trade_type", "margin"}};
  const std::vector<Case> cases = {
      {"spot on any market", Json::object(), on_market(pair("SPOT", "BTC", "USDT", "BTC"), "okex"), "SpotGrid"},
      {"margin parameter on a spot pair", margin, pair("spot", "BTC", "USDT", "BTC"), "MarginGrid"},
      // The parameter wins and the pair's type is not read.
      {"margin parameter on a swap pair", margin, Json{{"market", "binance"}}, "MarginGrid"},
      {"other letter case of the parameter", Json{{"trade_type", "MARGIN"}}, pair("spot", "BTC", "USDT", "BTC"),
       "SpotGrid"},
      {"margin pair", Json{{"trade_type", "spot"}}, pair("Margin", "BTC", "USDT", "BTC"), "MarginGrid"},
      {"margin elsewhere", Json::object(), on_market(pair("margin", "BTC", "USDT", "BTC"), "okex"), std::nullopt},
      {"margin without market", Json::object(), on_market(pair("margin", "BTC", "USDT", "BTC"), nullptr),
       std::nullopt},
      {"margin market in other case", margin, Json{{"market", "Binance"}}, std::nullopt},
      {"swap in coins", Json::object(), pair("swap", "btc", "USDT", "BTC"), "FutureUsdGrid"},
      {"swap in currency", Json::object(), pair("swap", "BTC", "usd", "USD"), "FutureCoinGrid"},
      {"unit both coin and currency", Json::object(), pair("future", "USD", "USD", "usd"), "FutureUsdGrid"},
      {"future in neither", Json::object(), pair("future", "BTC", "USDT", "CONT"), std::nullopt},
      {"option", Json::object(), pair("option", "BTC", "USD", "BTC"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_class(c.params, c.conf), c.class_name) << c.name;
  EXPECT_THROW(choose_class(Json::object(), Json{{"market", "binance"}}), std::invalid_argument);
  EXPECT_THROW(choose_class(Json::object(), Json{{"type", "swap"}, {"currency", "usdt"}, {"coin", "btc"}}),
               std::invalid_argument);
}

class GridStrategyTest : public runner_fakes::RunnerTest {
 protected:
  GridStrategyTest() : RunnerTest({"SpotGrid", "MarginGrid", "FutureUsdGrid", "FutureCoinGrid"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    runner_fakes::store_pair("btc_usd_swap:binance", pair("swap", "BTC", "USD", "USD"));
    runner_fakes::store_pair("btc_call:deribit", pair("option", "BTC", "USD", "BTC"));
  }
  std::shared_ptr<GridStrategy> make_runner(Json params) {
    return build_runner<GridStrategy>(11, "gridOpen", std::move(params));
  }

  support::StepWait waits;
};

TEST_F(GridStrategyTest, BuildsTheChosenGridWithTheUnchangedParams) {
  const Json params{{"identifier", "btc_usd_swap:binance"}, {"trade_type", "swap"}, {"grid_num", 10}};
  auto runner = make_runner(params);
  support::run_on(loop, runner->init(true));
  ASSERT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->class_name, "FutureCoinGrid");
  EXPECT_EQ(script->built[0]->params, params);
  EXPECT_EQ(script->built[0]->conn_dao.lock(), runner);
}

TEST_F(GridStrategyTest, RefusalsKeepTheDefaultProcessStatus) {
  struct Case {
    Json identifier;
    int code;
    std::string msg_key;
    Json params;
  };
  const std::vector<Case> cases = {
      {nullptr, 10013, "trading_conf_error", Json{{"trading", nullptr}}},
      {"nope:binance", 10013, "trading_conf_error", Json{{"trading", "nope:binance"}}},
      {"btc_call:deribit", 10015, "strategy_not_support", Json::object()},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    auto runner = make_runner(Json{{"identifier", c.identifier}});
    try {
      support::run_on(loop, runner->init());
      ADD_FAILURE() << c.identifier;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code);
      EXPECT_EQ(e.get_process_status(), "processError");
    }
    EXPECT_EQ(runner->process_status, "processError");
    ASSERT_EQ(channel->status_reports().size(), 1u);
    EXPECT_EQ(channel->status_reports()[0]["status"], "processError");
    EXPECT_EQ(channel->status_reports()[0]["msg_key"], c.msg_key);
    EXPECT_EQ(channel->status_reports()[0]["params"], c.params);
  }
  EXPECT_TRUE(script->built.empty());
}

}  // namespace
