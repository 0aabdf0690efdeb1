// The spot-to-spot spread of the engine binary against the simulated
// exchange: one coin on two spot pairs of accounts of their own, quoted in
// USDT and in USDC. The dearer pair's account holds the coins and sells
// them to open; the other buys the same coins with the budget. When the
// spread comes back the closing rounds buy the coins back and sell what was
// bought.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbSpotSpot : public ArbEndToEnd {
 protected:
  std::vector<std::string> orders_of(const Market& m) { return filled_orders(m); }
};

TEST_F(ArbSpotSpot, ARoundSellsHeldCoinsBuysThemOnTheOtherPairAndClosingRoundsComeBack) {
  // The selling pair: SSA against USDT at 102 on an account holding 10 SSA.
  const Market sold = open_market(exchange(), *publisher_, "ssa", 102, 10000, ID_PREFIX);
  exchange().set_balance("SSA", 10, sold.key);
  // The buying pair: the same coin against USDC at 100 on an account of its own.
  const Market bought = spot_pair_like(sold, "ssb", "SSA", "USDC", 100, 10000);
  // The selling pair primary, the buying one secondary (the legs' perpetual
  // and spot places of arb_params); a budget of one round: 100 USDC buys one
  // coin at 100, and as many are sold.
  const Legs l{bought, sold};
  const Json params =
      arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", 0.005}, {"totalTrade", 100}, {"oneTrade", 100}});
  const std::size_t from = host().frame_count();
  start(l, params);
  ASSERT_TRUE(eventually([&] { return orders_of(sold).size() == 1 && orders_of(bought).size() == 1; }, 60000ms))
      << told(l, from);
  ASSERT_TRUE(eventually([&] { return states_of(l, from) == std::vector<std::string>{"start", "finish"}; }, 30000ms))
      << text(Json(states_of(l, from)));
  EXPECT_EQ(orders_of(sold), std::vector<std::string>{"sell 1.0"});
  EXPECT_EQ(orders_of(bought), std::vector<std::string>{"buy 1.0"});
  EXPECT_EQ(logs(l, "openStart", from).size(), 1u) << told(l, from);
  EXPECT_EQ(logs(l, "openFinish", from).size(), 1u) << told(l, from);

  // The spread returns. A closing round is oneTrade valued at the opening
  // price, 100 at 102: 0.98 coin bought back, and the same share of the
  // 0.999 coins bought net of their fee sold; the next round takes the rest.
  const std::size_t closing_from = host().frame_count();
  exchange().set_price(sold.identifier, 100);
  EXPECT_TRUE(eventually([&] { return orders_of(sold).size() == 3 && orders_of(bought).size() == 3; }, 60000ms))
      << told(l, closing_from);
  // Both rounds' starts, and the phase told finished after the last.
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<Json> reports = state_reports(l, closing_from);
        const std::vector<std::string> states = phase_states(reports);
        return std::count(states.begin(), states.end(), "start") == 2 &&
               phases_told_whole(reports, engine_time(PHASE_QUIET));
      },
      30000ms))
      << text(Json(state_reports(l, closing_from)));
  EXPECT_EQ(orders_of(sold), (std::vector<std::string>{"sell 1.0", "buy 0.98", "buy 0.02"}));
  EXPECT_EQ(orders_of(bought), (std::vector<std::string>{"buy 1.0", "sell 0.979", "sell 0.02"}));
  EXPECT_EQ(logs(l, "closeStart", closing_from).size(), 2u) << told(l, closing_from);
  EXPECT_EQ(logs(l, "closeFinish", closing_from).size(), 2u) << told(l, closing_from);
  stop(l);
}

}  // namespace
