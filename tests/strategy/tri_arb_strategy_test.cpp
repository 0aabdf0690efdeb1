#include "strategy/tri_arb_strategy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <tuple>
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
using strategy::tri_arb_strategy::coins_form_triangle;
using strategy::tri_arb_strategy::TriArbStrategy;
using strategy::tri_arb_strategy::types_supported;

TEST(TriArbChoice, OneSpotTwoContractsAndATriangleOfCoins) {
  const Json spot = pair("SPOT", "ETH", "BTC", "ETH");
  EXPECT_TRUE(types_supported(spot, pair("Swap", "ETH", "USDT", "ETH"), pair("FUTURE", "BTC", "USDT", "BTC")));
  for (const auto& [p, s, t] : std::vector<std::tuple<Json, Json, Json>>{
           {spot, pair("spot", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")},
           {spot, pair("margin", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")},
           {spot, pair("swap", "ETH", "USDT", "ETH"), pair("option", "BTC", "USDT", "BTC")},
           {pair("swap", "ETH", "BTC", "ETH"), pair("swap", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")},
       }) {
    EXPECT_FALSE(types_supported(p, s, t)) << p << s << t;
  }
  EXPECT_TRUE(coins_form_triangle(spot, pair("swap", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")));
  EXPECT_TRUE(coins_form_triangle(spot, pair("swap", "BTC", "USDT", "BTC"), pair("swap", "ETH", "USDT", "ETH")));
  // Coins are compared as stored.
  EXPECT_FALSE(coins_form_triangle(spot, pair("swap", "eth", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")));
  EXPECT_THROW(coins_form_triangle(Json{{"coin", "ETH"}}, spot, spot), std::invalid_argument);
}

class TriArbStrategyTest : public runner_fakes::RunnerTest {
 protected:
  TriArbStrategyTest() : RunnerTest({"SpotFutureTriArb"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    runner_fakes::store_pair("eth_btc:binance", pair("spot", "ETH", "BTC", "ETH"));
    runner_fakes::store_pair("eth_usdt_swap:binance", pair("swap", "ETH", "USDT", "ETH"));
    runner_fakes::store_pair("btc_usdt_swap:binance", pair("swap", "BTC", "USDT", "BTC"));
    runner_fakes::store_pair("ltc_usdt_swap:binance", pair("swap", "LTC", "USDT", "LTC"));
  }
  static Json legs(Json third = "btc_usdt_swap:binance", Json primary_side = "bid") {
    return Json{{"primary", Json{{"identifier", "eth_btc:binance"}, {"side", std::move(primary_side)}}},
                {"secondary", Json{{"identifier", "eth_usdt_swap:binance"}, {"side", "ask"}}},
                {"tertiary", Json{{"identifier", std::move(third)}, {"side", "ask"}}}};
  }
  std::shared_ptr<TriArbStrategy> make_runner(Json params) {
    return build_runner<TriArbStrategy>(71, "triArb", std::move(params));
  }

  support::StepWait waits;
};

TEST_F(TriArbStrategyTest, LegErrorsInTheirOrder) {
  Json no_legs = legs();
  no_legs.erase("primary");
  no_legs.erase("secondary");
  Json identifier_and_side = legs(nullptr, "BID");
  struct Case {
    Json params;
    std::string param;
  };
  const std::vector<Case> cases = {
      {no_legs, "primary"},
      {identifier_and_side, "tertiary.identifier"},
      {legs("btc_usdt_swap:binance", "BID"), "primary.side"},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    auto runner = make_runner(c.params);
    try {
      run(runner->init());
      ADD_FAILURE() << c.param;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016);
      EXPECT_EQ(e.get_params(), (Json{{"param", c.param}}));
    }
    EXPECT_EQ(runner->process_status, "processError");
    EXPECT_EQ(channel->status_reports().size(), 1u);
  }
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(TriArbStrategyTest, AllThreePairsAreReadBeforeTheirTest) {
  auto runner = make_runner(legs("nope:binance"));
  try {
    run(runner->init());
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_params(), (Json{{"trading", "nope:binance"}}));
  }
  EXPECT_EQ(runner->process_status, "processPaused");
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, "nope:binance"));
}

TEST_F(TriArbStrategyTest, LegsWithoutATriangleAreRefusedAtInit) {
  auto runner = make_runner(legs("ltc_usdt_swap:binance"));
  try {
    run(runner->init());
    FAIL() << "legs without a triangle were accepted";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_log_key(), Json("params_error"));
    EXPECT_EQ(e.get_params(), (Json{{"param", "identifier"}}));
  }
  EXPECT_EQ(runner->strategy, nullptr);
  EXPECT_TRUE(script->built.empty());
  EXPECT_EQ(runner->process_status, "processError");
}

asio::awaitable<void> check_into(std::shared_ptr<TriArbStrategy> runner, std::vector<bool>* answers) {
  answers->push_back(co_await runner->check_strategy());
}

TEST_F(TriArbStrategyTest, CommandsArrivingTogetherShareOneInit) {
  // The tertiary pair is not cached yet: its request answers slowly.
  channel->reply(Json{{"slow_swap:binance",
                       Json{{"trade_type", "swap"}, {"base_id", "BTC"}, {"quote_id", "USDT"}, {"unit", "BTC"}}}},
                 std::chrono::milliseconds(500));
  auto runner = make_runner(legs("slow_swap:binance"));
  std::vector<bool> answers;
  std::vector<conf::loop_config::TaskItem> tasks;
  tasks.emplace_back(check_into(runner, &answers));
  tasks.emplace_back(check_into(runner, &answers));
  conf::loop_config::LoopConfig::run_until_complete(std::move(tasks), loop);
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>{"slow_swap:binance"});
  EXPECT_EQ(script->built.size(), 1u);
}

}  // namespace
