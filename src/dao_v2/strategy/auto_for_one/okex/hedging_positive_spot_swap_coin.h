// The OKX one-click funding hedge, coin-margined: spot coin bought against
// the coin's USD perpetual swap sold short, the coin itself the short's
// margin, both in the key's one trading account, so no coin ever moves
// between accounts: an opening buys the coin and sells the swap for the
// value it filled, a closing buys the swap back and sells the coin it
// freed, and the funding coin is sold where it lies. The spot-swap body
// (common/spot_swap_hedge) with the coin margin and this class's values:
// its init error, the engine's balancing tolerance, the preparation (the
// account mode, no cross-margin switch, the whole investment on spot and
// nothing moved), a raise on spot alone, funding by the hour in coin, the
// fill booking that takes the answer's fee at once in accounting "v1", and
// the figures cleared at the end of a close-and-exit once the swap is flat.
#pragma once

#include <memory>

#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_coin {

// The class's values.
common::spot_swap_hedge::ClassRules class_rules();

class HedgingPositiveSpotSwapCoin : public common::spot_swap_hedge::SpotSwapHedge {
 public:
  HedgingPositiveSpotSwapCoin(lib::Json params, std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master);
};

}  // namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_coin
