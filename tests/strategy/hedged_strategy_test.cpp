#include "strategy/hedged_strategy.h"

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
using strategy::hedged_strategy::choose_class;
using strategy::hedged_strategy::HedgedStrategy;

struct LegCase {
  std::string name;
  Json spot;
  Json swap;
  bool supported;
};

std::vector<LegCase> leg_cases() {
  return {
      {"types in any case", pair("SPOT", "BTC", "USDT", "BTC"), pair("Swap", "BTC", "USDT", "btc"), true},
      // The coins and the markets of the two legs are not compared.
      {"other coin", pair("spot", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC"), true},
      {"other exchange", pair("spot", "BTC", "USDT", "BTC"),
       Json{{"type", "swap"}, {"unit", "BTC"}, {"coin", "BTC"}, {"market", "okex"}}, true},
      {"delivery future", pair("spot", "BTC", "USDT", "BTC"), pair("future", "BTC", "USDT", "BTC"), false},
      {"coin-margined swap", pair("spot", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USD", "USD"), false},
      {"margin spot leg", pair("margin", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), false},
      {"swap as spot leg", pair("swap", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), false},
      {"option as swap leg", pair("spot", "BTC", "USDT", "BTC"), pair("option", "BTC", "USDT", "BTC"), false},
      // Unit and coin are read only when both types qualify.
      {"spot as swap leg", pair("spot", "BTC", "USDT", "BTC"), Json{{"type", "spot"}}, false},
  };
}

TEST(HedgedLegs, OnlySpotWithAUsdtMarginedSwap) {
  for (const auto& c : leg_cases()) {
    const std::optional<std::string> expected =
        c.supported ? std::optional<std::string>("HedgedUsdGrid") : std::nullopt;
    EXPECT_EQ(choose_class(c.spot, c.swap), expected) << c.name;
  }
  EXPECT_THROW(choose_class(pair("spot", "BTC", "USDT", "BTC"), Json{{"type", "swap"}, {"unit", "btc"}}),
               std::invalid_argument);
  EXPECT_THROW(choose_class(Json{{"coin", "btc"}}, pair("swap", "BTC", "USDT", "BTC")), std::invalid_argument);
}

class HedgedStrategyTest : public runner_fakes::RunnerTest {
 protected:
  HedgedStrategyTest() : RunnerTest({"HedgedUsdGrid"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC"));
    store_pair("btc_usdt_swap:okx", pair("swap", "BTC", "USDT", "BTC"));
  }
  std::shared_ptr<HedgedStrategy> make_runner(Json params) {
    return build_runner<HedgedStrategy>(61, "hedgedGrid", std::move(params));
  }
  static Json legs(Json spot_identifier, Json future_identifier) {
    return Json{{"spot", Json{{"identifier", std::move(spot_identifier)}}},
                {"future", Json{{"identifier", std::move(future_identifier)}}}};
  }
};

TEST_F(HedgedStrategyTest, LegChecksPairsAndTheBuild) {
  struct Case {
    Json params;
    int code;
    Json report_params;
    std::vector<std::string> requested;
  };
  const std::vector<Case> cases = {
      {Json::object(), 10016, Json{{"param", "spot"}}, {}},
      {Json{{"spot", Json::array()}, {"future", Json::object()}}, 10016, Json{{"param", "spot"}}, {}},
      {Json{{"spot", Json::object()}, {"future", "x"}}, 10016, Json{{"param", "future"}}, {}},
      {Json{{"spot", Json::object()}, {"future", Json::object()}}, 10016, Json{{"param", "spot.identifier"}}, {}},
      {legs("btc_usdt:binance", nullptr), 10016, Json{{"param", "future.identifier"}}, {}},
      {legs("nope:binance", "btc_usdt_swap:okx"), 10013, Json{{"trading", "nope:binance"}},
       std::vector<std::string>(5, "nope:binance")},
      {legs("btc_usdt_swap:okx", "btc_usdt:binance"), 10015, Json::object(), {}},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    channel->calls.clear();
    auto runner = make_runner(c.params);
    try {
      clock.drive(loop, runner->init());
      ADD_FAILURE() << c.params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code) << c.params;
    }
    EXPECT_EQ(runner->process_status, "processError") << c.params;
    ASSERT_EQ(channel->status_reports().size(), 1u);
    EXPECT_EQ(channel->status_reports()[0]["params"], c.report_params) << c.params;
    EXPECT_EQ(channel->conf_requests(), c.requested) << c.params;
  }
  EXPECT_TRUE(script->built.empty());

  const Json params = legs("btc_usdt:binance", "btc_usdt_swap:okx");
  auto runner = make_runner(params);
  clock.drive(loop, runner->init());
  ASSERT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->params, params);
}

TEST_F(HedgedStrategyTest, TheCachedPairsPickTheClass) {
  int n = 0;
  for (const auto& c : leg_cases()) {
    const std::string spot_id = "spot" + std::to_string(++n);
    const std::string swap_id = "swap" + std::to_string(n);
    store_pair(spot_id, c.spot);
    store_pair(swap_id, c.swap);
    auto runner = make_runner(legs(spot_id, swap_id));
    const std::size_t built = script->built.size();
    if (c.supported) {
      clock.drive(loop, runner->init(true));
      ASSERT_EQ(script->built.size(), built + 1) << c.name;
      auto& made = *script->built.back();
      EXPECT_EQ(made.class_name, "HedgedUsdGrid") << c.name;
      EXPECT_EQ(made.params, legs(spot_id, swap_id)) << c.name;
      EXPECT_EQ(made.strategy_id, Json(61)) << c.name;
      EXPECT_EQ(made.master.lock(), runner) << c.name;
      EXPECT_EQ(made.conn_dao.lock(), runner) << c.name;
      EXPECT_FALSE(made.init_continue) << c.name;
      EXPECT_EQ(runner->strategy, script->built.back()) << c.name;
    } else {
      const CommonException e = init_error(runner);
      EXPECT_EQ(e.get_message(), "暂不支持该类型套利策略") << c.name;
      EXPECT_EQ(e.get_code(), 10015) << c.name;
      EXPECT_EQ(e.get_log_key(), "strategy_not_support") << c.name;
      EXPECT_EQ(script->built.size(), built) << c.name;
      EXPECT_EQ(runner->strategy, nullptr) << c.name;
    }
  }
  EXPECT_TRUE(channel->conf_requests().empty());
}

TEST_F(HedgedStrategyTest, ErrorTextsAndTheOrderOfTheChecks) {
  struct Case {
    Json params;
    std::string message;
    std::string log_key;
  };
  const std::vector<Case> cases = {
      // Without either leg only the spot leg is named.
      {Json::object(), "参数spot有误", "params_error"},
      {Json{{"spot", 3}, {"future", Json::object()}}, "参数spot有误", "params_error"},
      {Json{{"spot", "btc"}, {"future", Json::object()}}, "参数spot有误", "params_error"},
      {Json{{"spot", Json::object()}}, "参数future有误", "params_error"},
      // Both identifiers are read before either is tested; the spot leg's is named first.
      {Json{{"spot", Json::object()}, {"future", Json::object()}}, "参数spot.identifier有误", "params_error"},
      {legs("btc_usdt:binance", nullptr), "参数future.identifier有误", "params_error"},
      {legs("btc_usdt:binance", "nope_swap:okx"), "获取交易对nope_swap:okx配置有误", "trading_conf_error"},
  };
  for (const auto& c : cases) {
    const CommonException e = init_error(make_runner(c.params));
    EXPECT_EQ(e.get_message(), c.message) << c.params;
    EXPECT_EQ(e.get_log_key(), c.log_key) << c.params;
    EXPECT_EQ(e.get_process_status(), "processError") << c.params;
  }
  // The swap leg is asked for once the spot leg's pair was found; an empty identifier is asked for too.
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, "nope_swap:okx"));
  channel->calls.clear();
  EXPECT_EQ(init_error(make_runner(legs("", "btc_usdt_swap:okx"))).get_params(), (Json{{"trading", ""}}));
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, ""));
}

TEST_F(HedgedStrategyTest, FailuresOfTheHedgedGridsInit) {
  script->on_init = [](auto&) {
    throw CommonException({.message = "可用资金不足，投入资金为 %s, 当前可用 %s",
                           .code = 10019,
                           .log_key = "insufficient_assets",
                           .params = Json{{"need", 5}},
                           .process_status = "processPaused"});
  };
  auto runner = make_runner(legs("btc_usdt:binance", "btc_usdt_swap:okx"));
  EXPECT_EQ(init_error(runner).get_code(), 10019);
  EXPECT_EQ(runner->process_status, "processPaused");
  ASSERT_EQ(channel->status_reports().size(), 1u);
  EXPECT_EQ(channel->status_reports()[0]["msg_key"], "insufficient_assets");
  EXPECT_EQ(channel->status_reports()[0]["params"], (Json{{"need", 5}}));
  EXPECT_EQ(runner->strategy, script->built.back());

  // A record without a type is no CommonException: nothing is set or reported.
  channel->logs.clear();
  store_pair("typeless", Json{{"market", "binance"}});
  auto typeless = make_runner(legs("btc_usdt:binance", "typeless"));
  EXPECT_THROW(clock.drive(loop, typeless->init()), std::invalid_argument);
  EXPECT_EQ(typeless->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

// Live changes reach the implementation; commands of other methods are refused.
TEST_F(HedgedStrategyTest, HostCommandsAfterTheStart) {
  auto runner = make_runner(legs("btc_usdt:binance", "btc_usdt_swap:okx"));
  clock.drive(loop, runner->init());
  runner_fakes::expect_live_commands_reach_the_class(clock, loop, *runner, *script->built.back());
}

}  // namespace
