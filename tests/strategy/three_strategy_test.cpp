#include "strategy/three_strategy.h"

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
using strategy::three_strategy::choose_class;
using strategy::three_strategy::ThreeStrategy;

Json legs(const std::string& primary_side, const std::string& secondary_side, Json spot_trade_type = nullptr) {
  Json params{{"primary", Json{{"identifier", "p"}, {"side", primary_side}}},
              {"secondary", Json{{"identifier", "s"}, {"side", secondary_side}}}};
  if (!spot_trade_type.is_null()) params["primary"]["trade_type"] = spot_trade_type;
  return params;
}
Json on_market(Json record, const std::string& market) {
  record["market"] = market;
  return record;
}

TEST(ThreeChoice, SpotAgainstContract) {
  const Json spot = on_market(pair("spot", "BTC", "USDT", "BTC", "btc"), "binance");
  const Json usdc_spot = pair("spot", "BTC", "USDC", "BTC", "btc");
  const Json swap = on_market(pair("swap", "BTC", "USDT", "BTC", "btc"), "binance");
  const Json coin_swap = pair("swap", "BTC", "USD", "USD", "btc");
  const Json future = pair("future", "BTC", "USDT", "BTC", "btc");
  struct Case {
    std::string name;
    Json params;
    Json primary;
    Json secondary;
    std::string class_name;
    Json options = Json::object();
  };
  const std::vector<Case> cases = {
      {"positive swap", legs("bid", "ask"), spot, swap, "HedgingPositiveSpotSwapUsdt"},
      {"reverse swap", legs("ask", "bid"), spot, swap, "HedgingReverseSpotSwapUsdt"},
      {"spot as secondary buys", legs("ask", "bid"), swap, spot, "HedgingPositiveSpotSwapUsdt"},
      {"both spot", legs("bid", "ask"), spot, spot, ""},
      {"reverse swap, usd quotes differ", legs("ask", "bid"), usdc_spot, swap, ""},
      {"positive swap, usd quotes differ", legs("bid", "ask"), usdc_spot, swap, "HedgingPositiveSpotSwapUsdt"},
      {"reverse future, usd quotes differ", legs("ask", "bid"), usdc_spot, future, "HedgingReverseSpotFutureUsdt"},
      {"margin on binance", legs("ask", "bid", "margin"), spot, swap,
       "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt", Json{{"spot_currency", "usdt"}}},
      {"margin on okex", legs("ask", "bid", "margin"), on_market(spot, "okex"), on_market(swap, "okex"),
       "dao_v2.strategy.okex.HedgingReverseMarginSwapUsdt", Json{{"spot_currency", "usdt"}}},
      {"margin across markets", legs("ask", "bid", "margin"), spot, on_market(swap, "okex"), ""},
      {"margin elsewhere", legs("ask", "bid", "margin"), on_market(spot, "gate"), on_market(swap, "gate"), ""},
      {"margin markets as stored", legs("ask", "bid", "margin"), on_market(spot, "OKEX"), on_market(swap, "OKEX"), ""},
      {"other case of margin", legs("ask", "bid", "Margin"), spot, swap, "HedgingReverseSpotSwapUsdt"},
      {"margin ignored when positive", legs("bid", "ask", "margin"), spot, swap, "HedgingPositiveSpotSwapUsdt"},
      {"no base type", legs("bid", "ask"), pair("spot", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), ""},
      {"coin-margined swap", legs("bid", "ask"), pair("spot", "BTC", "EUR", "BTC", "btc"), coin_swap,
       "HedgingPositiveSpotSwapCoin"},
      {"coin-margined swap, reverse", legs("ask", "bid"), spot, coin_swap, "HedgingReverseSpotSwapCoin"},
      {"coin-margined future", legs("bid", "ask"), spot, pair("future", "BTC", "USD", "usd", "btc"),
       "HedgingPositiveSpotFutureCoin"},
      {"contract in neither", legs("bid", "ask"), spot, pair("swap", "BTC", "USDT", "CONT", "btc"), ""},
  };
  for (const auto& c : cases) {
    const auto choice = choose_class(c.params, c.primary, c.secondary);
    EXPECT_EQ(choice.class_name, c.class_name) << c.name;
    EXPECT_EQ(choice.options, c.options) << c.name;
  }
}

TEST(ThreeChoice, SidesOfASpotLegMustBeOpposite) {
  const Json spot = pair("spot", "BTC", "USDT", "BTC", "btc");
  for (const Json& params : {legs("bid", "bid"), legs("BID", "ask")}) {
    try {
      choose_class(params, spot, Json{{"type", "option"}});
      ADD_FAILURE() << params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10014);
      EXPECT_EQ(e.get_log_key(), "the_same_order_side");
    }
  }
}

TEST(ThreeChoice, ContractAgainstContract) {
  const Json in_coins = pair("swap", "BTC", "USDT", "BTC", "btc");
  const Json in_currency = pair("swap", "BTC", "USD", "USD", "btc");
  struct Case {
    Json primary;
    Json secondary;
    std::string class_name;
  };
  const std::vector<Case> cases = {
      {in_currency, pair("future", "BTC", "USD", "usd", "btc"), "HedgingFuturesCoin"},
      {in_coins, in_coins, "HedgingFuturesUsdt"},
      {in_coins, in_currency, "HedgingUsdtCoin"},
      {in_currency, in_coins, "HedgingUsdtCoin"},
      {in_coins, pair("swap", "BTC", "USDT", "BTC", "eth"), ""},
      {pair("swap", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), ""},
  };
  // Sides are the implementation's business here.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_class(legs("bid", "bid"), c.primary, c.secondary).class_name, c.class_name);
  }
}

class ThreeStrategyTest : public runner_fakes::RunnerTest {
 protected:
  ThreeStrategyTest()
      : RunnerTest({"HedgingPositiveSpotSwapUsdt", "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    runner_fakes::store_pair("p", pair("spot", "BTC", "USDT", "BTC", "btc"));
    runner_fakes::store_pair("s", pair("swap", "BTC", "USDT", "BTC", "btc"));
  }
  std::shared_ptr<ThreeStrategy> make_runner(Json params) {
    return build_runner<ThreeStrategy>(81, "3step", std::move(params));
  }

  support::StepWait waits;
};

TEST_F(ThreeStrategyTest, NothingOfTheInitIsCaughtOrReported) {
  Json no_side = legs("bid", "ask");
  no_side["secondary"].erase("side");
  struct Case {
    Json params;
    int code;
  };
  const std::vector<Case> cases = {
      {Json::object(), 10016},
      {no_side, 10016},
      {Json{{"primary", Json{{"identifier", "nope"}, {"side", "bid"}}},
            {"secondary", Json{{"identifier", "s"}, {"side", "ask"}}}},
       10013},
      {legs("bid", "bid"), 10014},
  };
  for (const auto& c : cases) {
    auto runner = make_runner(c.params);
    try {
      support::run_on(loop, runner->init());
      ADD_FAILURE() << c.params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code) << c.params;
    }
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
  // The secondary pair is not asked for once the primary one is missing.
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, "nope"));
}

TEST_F(ThreeStrategyTest, BuildsWithoutIdAndPassesTheContinuation) {
  auto runner = make_runner(legs("bid", "ask"));
  support::run_on(loop, runner->init(true));
  auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "HedgingPositiveSpotSwapUsdt");
  EXPECT_EQ(made.strategy_id, std::nullopt);
  EXPECT_TRUE(made.init_continue);
  EXPECT_EQ(made.conn_dao.lock(), runner);

  auto margin = make_runner(legs("ask", "bid", "margin"));
  runner_fakes::store_pair("p", on_market(pair("spot", "BTC", "USDT", "BTC", "btc"), "binance"));
  runner_fakes::store_pair("s", on_market(pair("swap", "BTC", "USDT", "BTC", "btc"), "binance"));
  support::run_on(loop, margin->init());
  EXPECT_EQ(script->built.back()->options, (Json{{"spot_currency", "usdt"}}));

  support::run_on(loop, margin->reset_strategy_conf(Json{{"open_ratio", 1}}));
  EXPECT_EQ(script->built.back()->resets.size(), 1u);
}

}  // namespace
