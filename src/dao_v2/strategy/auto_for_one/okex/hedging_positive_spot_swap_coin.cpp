/*
 * Starts from the shared coin-margined rules, changes the cross-margin switch, the raise's
 * rounding and the fill booking, and passes the result by value to the spot-swap body, which takes
 * all its behaviour here from those rules, the exchange name and the margin kind.
 */
#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_coin.h"

#include <utility>

namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_coin {

namespace hedge = common::spot_swap_hedge;

hedge::ClassRules class_rules() {
  hedge::ClassRules rules = hedge::coin_class_rules();
  // One trading account: its mode checked, no cross-margin switch.
  rules.set_up.switches_to_cross = false;
  rules.raise.rounding = common::one_click_accounts::Rounding::half_up;
  rules.booking = common::spot_swap_booking::OKEX_COIN_BOOKING;
  return rules;
}

HedgingPositiveSpotSwapCoin::HedgingPositiveSpotSwapCoin(lib::Json params,
                                                         std::weak_ptr<hedge::StrategyMaster> master)
    : SpotSwapHedge(std::move(params), std::move(master), "okex", hedge::COIN_MARGIN, class_rules()) {}

}  // namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_coin
