#include "strategy/spread_strategy.h"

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
using strategy::spread_strategy::choose_class;
using strategy::spread_strategy::SpreadStrategy;

class SpreadStrategyTest : public runner_fakes::RunnerTest {
 protected:
  SpreadStrategyTest() : RunnerTest({"SpotSpread"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("btc_usdt:binance", pair("Spot", "BTC", "USDT", "BTC"));
    store_pair("btc_usdt_swap:binance", pair("swap", "BTC", "USDT", "BTC"));
  }
  std::shared_ptr<SpreadStrategy> make_runner(Json params) {
    return build_runner<SpreadStrategy>(42, "spread", std::move(params));
  }
  static Json secondary(Json identifier) { return Json{{"secondary", Json{{"identifier", std::move(identifier)}}}}; }
};

TEST_F(SpreadStrategyTest, TheImplementationIsKeyedByTheStrategyKey) {
  for (const auto& [params, key] : std::vector<std::pair<Json, Json>>{
           {secondary("btc_usdt:binance"), "spread:42"},
           {Json{{"secondary", Json{{"identifier", "btc_usdt:binance"}}}, {"strategy_key", "k9"}}, "k9"},
       }) {
    auto runner = make_runner(params);
    clock.drive(loop, runner->init());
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
      clock.drive(loop, runner->init());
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
  EXPECT_THROW(clock.drive(loop, runner->init()), std::invalid_argument);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(script->built.empty());
}


TEST(SpreadChoice, OnlyASpotPairIsServed) {
  for (const auto& [type, class_name] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"spot", "SpotSpread"},
           {"Spot", "SpotSpread"},
           {"SPOT", "SpotSpread"},
           {"margin", std::nullopt},
           {"swap", std::nullopt},
           {"future", std::nullopt},
           {"spot ", std::nullopt},
       }) {
    EXPECT_EQ(choose_class(pair(type, "BTC", "USDT", "BTC")), class_name) << type;
  }
  EXPECT_THROW(choose_class(Json{{"coin", "BTC"}}), std::invalid_argument);
}

TEST_F(SpreadStrategyTest, TheSecondaryLegAloneDecides) {
  store_pair("btc_usdt_margin:binance", pair("margin", "BTC", "USDT", "BTC"));
  store_pair("btc_usdt_future:binance", pair("FUTURE", "BTC", "USDT", "BTC"));
  // The primary leg is not looked at, not even for its presence.
  auto runner = make_runner(secondary("btc_usdt:binance"));
  run(runner->init(true));
  const auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "SpotSpread");
  EXPECT_EQ(made.conn_dao.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());

  for (const char* identifier : {"btc_usdt_margin:binance", "btc_usdt_future:binance"}) {
    channel->logs.clear();
    auto refused = make_runner(Json{{"primary", Json{{"identifier", "btc_usdt:binance"}}},
                                    {"secondary", Json{{"identifier", identifier}}}});
    const CommonException e = init_error(refused);
    EXPECT_EQ(e.get_code(), 10015);
    EXPECT_EQ(e.get_message(), "暂不支持该类型策略");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("strategy_not_support"));
    EXPECT_EQ(e.get_params(), Json::object());
    EXPECT_EQ(channel->status_reports(),
              std::vector<Json>{runner_fakes::status_report(42, "spread", "processError", "strategy_not_support",
                                                            Json::object())});
    EXPECT_EQ(refused->strategy, nullptr);
  }
  EXPECT_EQ(script->built.size(), 1u);
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(SpreadStrategyTest, PairConfigurationErrorsAndTheirReports) {
  struct Case {
    Json params;
    Json trading;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {Json{{"secondary", Json::object()}}, nullptr, 0},
      {secondary("gone:binance"), "gone:binance", 5},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    channel->calls.clear();
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("trading_conf_error"));
    EXPECT_EQ(e.get_params(), (Json{{"trading", c.trading}}));
    EXPECT_EQ(e.get_process_status(), "processError");
    EXPECT_EQ(channel->status_reports(),
              std::vector<Json>{runner_fakes::status_report(42, "spread", "processError", "trading_conf_error",
                                                            Json{{"trading", c.trading}})});
    EXPECT_EQ(channel->conf_requests().size(), c.requests);
  }
  // A secondary leg that is no map is no pair error.
  channel->logs.clear();
  for (const Json& params : {Json{{"secondary", nullptr}}, Json{{"secondary", "btc_usdt:binance"}}}) {
    auto runner = make_runner(params);
    EXPECT_THROW(run(runner->init()), std::invalid_argument);
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(script->built.empty());
}

TEST_F(SpreadStrategyTest, AnImplementationErrorWithoutLogKeyIsNotReported) {
  script->on_init = [](auto&) { throw CommonException({.message = "参数openRatio有误", .code = 10016}); };
  auto runner = make_runner(secondary("btc_usdt:binance"));
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_message(), "参数openRatio有误");
  EXPECT_EQ(runner->process_status, "processError");
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_EQ(runner->strategy, script->built.back());
}

}  // namespace
