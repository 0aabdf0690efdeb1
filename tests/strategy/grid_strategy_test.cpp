#include "strategy/grid_strategy.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "dao_v2/strategy/grid/future_coin_grid.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "strategy/runner_fakes.h"
#include "support/fake_channel.h"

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

struct GridCase {
  std::string name;
  Json params;
  Json conf;
  std::optional<std::string> class_name;
};

std::vector<GridCase> grid_cases() {
  const Json margin{{"trade_type", "margin"}};
  return {
      {"spot on any market", Json::object(), on_market(pair("SPOT", "BTC", "USDT", "BTC"), "okex"), "SpotGrid"},
      {"spot without market", Json::object(), on_market(pair("spot", "BTC", "USDT", "BTC"), nullptr), "SpotGrid"},
      {"margin parameter on a spot pair", margin, pair("spot", "BTC", "USDT", "BTC"), "MarginGrid"},
      // The parameter wins and the pair's type is not read.
      {"margin parameter on a swap pair", margin, Json{{"market", "binance"}}, "MarginGrid"},
      {"other letter case of the parameter", Json{{"trade_type", "MARGIN"}}, pair("spot", "BTC", "USDT", "BTC"),
       "SpotGrid"},
      {"spot parameter on a swap pair", Json{{"trade_type", "spot"}}, pair("swap", "BTC", "USDT", "BTC"),
       "FutureUsdGrid"},
      {"margin pair", Json{{"trade_type", "spot"}}, pair("Margin", "BTC", "USDT", "BTC"), "MarginGrid"},
      {"margin elsewhere", Json::object(), on_market(pair("margin", "BTC", "USDT", "BTC"), "okex"), std::nullopt},
      {"margin without market", Json::object(), on_market(pair("margin", "BTC", "USDT", "BTC"), nullptr), std::nullopt},
      {"margin market in other case", margin, Json{{"market", "Binance"}}, std::nullopt},
      {"swap in coins", Json::object(), pair("swap", "btc", "USDT", "BTC"), "FutureUsdGrid"},
      {"swap in currency", Json::object(), pair("swap", "BTC", "usd", "USD"), "FutureCoinGrid"},
      {"future in coins", Json::object(), pair("FUTURE", "ETH", "USDT", "eth"), "FutureUsdGrid"},
      {"future in currency", Json::object(), pair("future", "ETH", "USD", "usd"), "FutureCoinGrid"},
      {"unit both coin and currency", Json::object(), pair("future", "USD", "USD", "usd"), "FutureUsdGrid"},
      {"future in neither", Json::object(), pair("future", "BTC", "USDT", "CONT"), std::nullopt},
      {"option", Json::object(), pair("option", "BTC", "USD", "BTC"), std::nullopt},
  };
}

TEST(GridChoice, TradeTypeAndPairPickTheGrid) {
  for (const auto& c : grid_cases()) EXPECT_EQ(choose_class(c.params, c.conf), c.class_name) << c.name;
  EXPECT_THROW(choose_class(Json::object(), Json{{"market", "binance"}}), std::invalid_argument);
  EXPECT_THROW(choose_class(Json::object(), Json{{"type", "swap"}, {"currency", "usdt"}, {"coin", "btc"}}),
               std::invalid_argument);
}

class GridStrategyTest : public runner_fakes::RunnerTest {
 protected:
  GridStrategyTest() : RunnerTest({"SpotGrid", "MarginGrid", "FutureUsdGrid", "FutureCoinGrid"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("btc_usd_swap:binance", pair("swap", "BTC", "USD", "USD"));
    store_pair("btc_call:deribit", pair("option", "BTC", "USD", "BTC"));
  }
  std::shared_ptr<GridStrategy> make_runner(Json params) {
    return build_runner<GridStrategy>(11, "gridOpen", std::move(params));
  }
};

TEST_F(GridStrategyTest, BuildsTheChosenGridWithTheUnchangedParams) {
  const Json params{{"identifier", "btc_usd_swap:binance"}, {"trade_type", "swap"}, {"grid_num", 10}};
  auto runner = make_runner(params);
  clock.drive(loop, runner->init(true));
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
      clock.drive(loop, runner->init());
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

// The pair the runner is given is the one the cache holds under the identifier.
TEST_F(GridStrategyTest, TheCachedPairPicksTheGrid) {
  int n = 0;
  for (const auto& c : grid_cases()) {
    const std::string identifier = "pair" + std::to_string(++n);
    store_pair(identifier, c.conf);
    Json params = c.params;
    params["identifier"] = identifier;
    auto runner = make_runner(params);
    const std::size_t built = script->built.size();
    if (c.class_name) {
      clock.drive(loop, runner->init());
      ASSERT_EQ(script->built.size(), built + 1) << c.name;
      EXPECT_EQ(script->built.back()->class_name, *c.class_name) << c.name;
      EXPECT_EQ(runner->strategy, script->built.back()) << c.name;
    } else {
      const CommonException e = init_error(runner);
      EXPECT_EQ(e.get_message(), "暂不支持该类型套利策略") << c.name;
      EXPECT_EQ(e.get_code(), 10015) << c.name;
      EXPECT_EQ(e.get_log_key(), "strategy_not_support") << c.name;
      EXPECT_EQ(e.get_params(), Json::object()) << c.name;
      EXPECT_EQ(script->built.size(), built) << c.name;
      EXPECT_EQ(runner->strategy, nullptr) << c.name;
    }
  }
  EXPECT_TRUE(channel->conf_requests().empty());
}

TEST_F(GridStrategyTest, PassesTheIdAndTheRunnerButNotTheContinuation) {
  auto runner = make_runner(Json{{"identifier", "btc_usd_swap:binance"}});
  clock.drive(loop, runner->init(true));
  auto& made = *script->built.back();
  EXPECT_EQ(made.strategy_id, Json(11));
  EXPECT_EQ(made.master.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);
  EXPECT_FALSE(made.init_continue);
  EXPECT_EQ(made.options, Json::object());
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(GridStrategyTest, IdentifierTextsAndMessages) {
  // Absent: refused before anything is asked of the host, written as None.
  auto absent = make_runner(Json::object());
  const CommonException e = init_error(absent);
  EXPECT_EQ(e.get_message(), "获取交易对None配置有误");
  EXPECT_EQ(e.get_log_key(), "trading_conf_error");
  EXPECT_EQ(e.get_params(), (Json{{"trading", nullptr}}));
  EXPECT_TRUE(channel->calls.empty());

  // An empty identifier is asked for like any other.
  auto empty = make_runner(Json{{"identifier", ""}});
  const CommonException missing = init_error(empty);
  EXPECT_EQ(missing.get_message(), "获取交易对配置有误");
  EXPECT_EQ(missing.get_params(), (Json{{"trading", ""}}));
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, ""));
}

TEST_F(GridStrategyTest, FailuresOfTheGridsInit) {
  struct Case {
    std::string name;
    std::function<void(runner_fakes::FakeImplementation&)> on_init;
    std::string process_status;
    std::vector<Json> reports;  // the msg_key and params of each status report
  };
  const std::vector<Case> cases = {
      {"with log key",
       [](auto&) {
         throw CommonException({.message = "网格最大价格需要大于最小价格",
                                .code = 10040,
                                .log_key = "grid_price_limit_error",
                                .params = Json{{"max", 1}},
                                .process_status = "processPaused"});
       },
       "processPaused",
       {Json{{"status", "processPaused"}, {"msg_key", "grid_price_limit_error"}, {"params", Json{{"max", 1}}}}}},
      {"without log key", [](auto&) { throw CommonException({.message = "初始化失败"}); }, "processError", {}},
      {"no CommonException", [](auto&) { throw std::runtime_error("broken"); }, "starting", {}},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    script->on_init = c.on_init;
    auto runner = make_runner(Json{{"identifier", "btc_usd_swap:binance"}});
    EXPECT_ANY_THROW(clock.drive(loop, runner->init())) << c.name;
    EXPECT_EQ(runner->process_status, c.process_status) << c.name;
    std::vector<Json> reports;
    for (const Json& r : channel->status_reports()) {
      reports.push_back(Json{{"status", r["status"]}, {"msg_key", r["msg_key"]}, {"params", r["params"]}});
    }
    EXPECT_EQ(reports, c.reports) << c.name;
    // The grid that failed stays the runner's.
    EXPECT_EQ(runner->strategy, script->built.back()) << c.name;
  }
  // A record without the fields the choice reads is no CommonException either.
  script->on_init = nullptr;
  store_pair("typeless", Json{{"market", "binance"}});
  auto runner = make_runner(Json{{"identifier", "typeless"}});
  EXPECT_THROW(clock.drive(loop, runner->init()), std::invalid_argument);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->status_reports().empty());
}

// Live changes reach the implementation; commands of other methods are refused.
TEST_F(GridStrategyTest, HostCommandsAfterTheStart) {
  auto runner = make_runner(Json{{"identifier", "btc_usd_swap:binance"}});
  clock.drive(loop, runner->init());
  runner_fakes::expect_live_commands_reach_the_class(clock, loop, *runner, *script->built.back());
}

}  // namespace

namespace {

TEST(GridRegistration, TheSpotGridIsBuiltWithItsRunnerAsChannel) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::grid_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains("SpotGrid"));
  EXPECT_FALSE(classes.contains("MarginGrid"));
  const Json params{{"identifier", "btcusdt:binance"}};
  auto built = classes.construct("SpotGrid", {.params = params, .master = nullptr, .strategy_id = Json("grid-7")});
  auto* grid = dynamic_cast<dao_v2::strategy::grid::spot_grid::SpotGrid*>(built.get());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->params, params);
  EXPECT_EQ(grid->strategy_id, "grid-7");
  EXPECT_FALSE(built->run_state());
  auto channel = std::make_shared<support::FakeChannel>();
  classes.bind_channel("SpotGrid", *built, channel);
  EXPECT_EQ(grid->conn_dao.lock(), channel);
  EXPECT_TRUE(grid->master.expired());
}

// A grid knows its runner only as its master: the runner's own link, gone with the runner.
template <class Grid>
void expect_the_runner_as_master(const char* class_name) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::grid_strategy::register_classes(classes);
  const Json params{{"identifier", "btcusdt:binance"}};
  auto runner = std::make_shared<GridStrategy>(std::make_shared<support::FakeChannel>(), Json(11), "gridOpen",
                                               params, std::make_shared<runner_fakes::FakeMaster>());
  auto built = classes.construct(class_name, {.params = params, .master = runner, .strategy_id = Json("grid-7")});
  auto* grid = dynamic_cast<Grid*>(built.get());
  ASSERT_NE(grid, nullptr) << class_name;
  EXPECT_EQ(grid->master.lock(), runner->strategy_master()) << class_name;
  runner.reset();
  EXPECT_TRUE(grid->master.expired()) << class_name;
}

TEST(GridRegistration, TheCoinMarginedGridIsBuiltUnderItsNameWithItsRunnerAsMaster) {
  expect_the_runner_as_master<dao_v2::strategy::grid::future_coin_grid::FutureCoinGrid>("FutureCoinGrid");
}

TEST(GridRegistration, BothGridsHoldTheRunnerAsTheirMaster) {
  expect_the_runner_as_master<dao_v2::strategy::grid::spot_grid::SpotGrid>("SpotGrid");
  expect_the_runner_as_master<dao_v2::strategy::grid::future_usd_grid::FutureUsdGrid>("FutureUsdGrid");
}

}  // namespace
