#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"

#include <utility>

namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin {

namespace hedge = common::spot_swap_hedge;

hedge::ClassRules class_rules() {
  hedge::ClassRules rules = hedge::coin_class_rules();
  // No coin on the contract account at the set-up.
  rules.set_up.refuses_contract_coin = true;
  rules.booking = common::spot_swap_booking::BINANCE_COIN_BOOKING;
  // Its funding passes ask as they begin, the first one at the start.
  rules.funding->waits_first = false;
  return rules;
}

HedgingPositiveSpotSwapCoin::HedgingPositiveSpotSwapCoin(lib::Json params,
                                                         std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master)
    : SpotSwapHedge(std::move(params), std::move(master), "binance", hedge::COIN_MARGIN, class_rules()) {}

}  // namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin
