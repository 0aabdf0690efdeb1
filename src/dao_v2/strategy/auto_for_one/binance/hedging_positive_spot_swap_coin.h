// The Binance one-click funding hedge, coin-margined: spot coin bought
// against the coin's USD perpetual sold short on COIN-M, the coin itself the
// short's margin. The spot-swap body (common/spot_swap_hedge) with the coin
// margin and this class's values: its init error, the engine's balancing
// tolerance, the preparation (position mode, cross margin, no coin on the
// contract account, the whole investment on spot and nothing moved), a
// raise on spot alone, funding by the hour in coin, and the figures cleared
// at the end of a close-and-exit once the swap is flat.
#pragma once

#include <memory>

#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin {

// The class's values.
common::spot_swap_hedge::ClassRules class_rules();

class HedgingPositiveSpotSwapCoin : public common::spot_swap_hedge::SpotSwapHedge {
 public:
  HedgingPositiveSpotSwapCoin(lib::Json params, std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master);
};

}  // namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin
