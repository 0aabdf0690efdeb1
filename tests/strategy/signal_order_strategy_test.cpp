#include "strategy/signal_order_strategy.h"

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
using strategy::signal_order_strategy::choose_class;
using strategy::signal_order_strategy::SignalOrderStrategy;

TEST(SignalOrderChoice, TradeTypeAndPairPickTheClass) {
  struct Case {
    std::string name;
    Json params;
    Json conf;
    std::optional<std::string> class_name;
  };
  const Json margin{{"trade_type", "margin"}};
  const std::vector<Case> cases = {
      {"spot", Json::object(), pair("SPOT", "BTC", "USDT", "BTC"), "SignalOrderSpot"},
      {"margin parameter wins", margin, pair("spot", "BTC", "USDT", "BTC"), std::nullopt},
      {"margin parameter, type not read", margin, Json::object(), std::nullopt},
      {"margin pair", Json::object(), pair("Margin", "BTC", "USDT", "BTC"), std::nullopt},
      {"other case of the parameter", Json{{"trade_type", "MARGIN"}}, pair("spot", "BTC", "USDT", "BTC"),
       "SignalOrderSpot"},
      {"swap in coins", Json::object(), pair("swap", "btc", "USDT", "BTC"), "SignalOrderUsdFutures"},
      {"future in currency", Json::object(), pair("future", "BTC", "usd", "USD"), "SignalOrderCoinFutures"},
      {"unit both coin and currency", Json::object(), pair("swap", "USD", "USD", "usd"), "SignalOrderUsdFutures"},
      {"swap in neither", Json::object(), pair("swap", "BTC", "USDT", "CONT"), std::nullopt},
      {"option", Json::object(), pair("option", "BTC", "USD", "BTC"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_class(c.params, c.conf), c.class_name) << c.name;
  EXPECT_THROW(choose_class(Json::object(), Json{{"type", "future"}, {"unit", "btc"}, {"coin", "btc"}}),
               std::invalid_argument);
}

class SignalOrderStrategyTest : public runner_fakes::RunnerTest {
 protected:
  SignalOrderStrategyTest() : RunnerTest({"SignalOrderSpot", "SignalOrderUsdFutures", "SignalOrderCoinFutures"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    runner_fakes::store_pair("btc_usdt_swap:okx", pair("swap", "BTC", "USDT", "BTC"));
  }
  std::shared_ptr<SignalOrderStrategy> make_runner(Json params) {
    return build_runner<SignalOrderStrategy>(21, "signal_order", std::move(params));
  }

  support::StepWait waits;
};

TEST_F(SignalOrderStrategyTest, InitRefusalsAndSignals) {
  for (const Json& params : {Json::object(), Json{{"identifier", "btc_usdt_swap:okx"}, {"trade_type", "margin"}}}) {
    channel->logs.clear();
    auto runner = make_runner(params);
    try {
      run(runner->init());
      ADD_FAILURE() << params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), params.empty() ? 10013 : 10015);
    }
    EXPECT_EQ(runner->process_status, "processError");
    EXPECT_EQ(channel->status_reports().size(), 1u);
  }

  auto runner = make_runner(Json{{"identifier", "btc_usdt_swap:okx"}});
  run(runner->init());
  ASSERT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->class_name, "SignalOrderUsdFutures");
  const Json signal{{"method", "signal"}, {"sign", "buy"}};
  run(runner->handler_other(signal));
  EXPECT_EQ(script->built[0]->signals, std::vector<Json>{signal});
  for (const Json& command : {Json::object(), Json{{"method", "Signal"}}, Json{{"method", ""}}}) {
    EXPECT_THROW(run(runner->handler_other(command)), CommonException) << command;
  }
}

}  // namespace
