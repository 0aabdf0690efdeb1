#include "strategy/hedged_strategy.h"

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
using strategy::hedged_strategy::HedgedStrategy;
using strategy::hedged_strategy::legs_supported;

TEST(HedgedLegs, OnlySpotWithAUsdtMarginedSwap) {
  struct Case {
    Json spot;
    Json swap;
    bool supported;
  };
  const std::vector<Case> cases = {
      {pair("SPOT", "BTC", "USDT", "BTC"), pair("Swap", "BTC", "USDT", "btc"), true},
      // The coins of the two legs are not compared.
      {pair("spot", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC"), true},
      {pair("spot", "BTC", "USDT", "BTC"), pair("future", "BTC", "USDT", "BTC"), false},
      {pair("spot", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USD", "USD"), false},
      {pair("margin", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), false},
      // Unit and coin are read only when both types qualify.
      {pair("spot", "BTC", "USDT", "BTC"), Json{{"type", "spot"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(legs_supported(c.spot, c.swap), c.supported) << c.spot << c.swap;
  EXPECT_THROW(legs_supported(pair("spot", "BTC", "USDT", "BTC"), Json{{"type", "swap"}, {"unit", "btc"}}),
               std::invalid_argument);
}

class HedgedStrategyTest : public runner_fakes::RunnerTest {
 protected:
  HedgedStrategyTest() : RunnerTest({"HedgedUsdGrid"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    runner_fakes::store_pair("btc_usdt:binance", pair("spot", "BTC", "USDT", "BTC"));
    runner_fakes::store_pair("btc_usdt_swap:okx", pair("swap", "BTC", "USDT", "BTC"));
  }
  std::shared_ptr<HedgedStrategy> make_runner(Json params) {
    return build_runner<HedgedStrategy>(61, "hedgedGrid", std::move(params));
  }
  static Json legs(Json spot_identifier, Json future_identifier) {
    return Json{{"spot", Json{{"identifier", std::move(spot_identifier)}}},
                {"future", Json{{"identifier", std::move(future_identifier)}}}};
  }

  support::StepWait waits;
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
      support::run_on(loop, runner->init());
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
  support::run_on(loop, runner->init());
  ASSERT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->params, params);
}

}  // namespace
