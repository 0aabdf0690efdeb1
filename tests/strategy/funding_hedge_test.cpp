// The second-generation funding hedge in the implementation registry: under
// its module name only, built with the runner's parameters, and seen by the
// funding report through its entry; any other object has no entry.
#include "strategy/funding_hedge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dao_v2/strategy/binance/auto_for_one/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/binance.h"
#include "strategy/impl_registry.h"

namespace {

using lib::Json;
using SpotSwap = dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;

constexpr const char* MODULE_NAME =
    "dao_v2.strategy.binance.auto_for_one.hedging_positive_spot_swap_usdt.HedgingPositiveSpotSwapUsdt";

TEST(FundingHedgeRegistry, TheSpotSwapHedgeIsRegisteredUnderItsModuleNameAndReportsItsFunding) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::funding_hedge::register_classes(classes);
  EXPECT_FALSE(classes.contains("HedgingPositiveSpotSwapUsdt"));
  ASSERT_TRUE(classes.contains(MODULE_NAME));
  strategy::impl_registry::ConstructionArgs args;
  args.params = Json{{"total_trade", 1000}};
  const auto made = classes.construct(MODULE_NAME, args);
  const auto hedge = std::dynamic_pointer_cast<SpotSwap>(made);
  ASSERT_TRUE(hedge);
  EXPECT_EQ(hedge->params, args.params);
  hedge->total_open_trade = 1000;
  hedge->fund_income_time = 1700006400;

  const auto entry = strategy::funding_hedge::funding_entry(made);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->total_open_trade(), 1000);
  EXPECT_EQ(entry->now_hour_fund_time(), 1700006400);
  EXPECT_FALSE(entry->run_state());

  const auto other = std::make_shared<dao_v2::strategy::binance::HedgingReverseMarginSwapUsdt>(
      Json::object(), std::weak_ptr<exceptions::strategy_contract::StrategyMaster>(), Json("usdt"));
  EXPECT_FALSE(strategy::funding_hedge::funding_entry(other));
}

}  // namespace
