// The Binance one-click funding hedge, USDT-margined: spot coin bought
// against the coin's USDT perpetual sold short on USD-M, the swap's share of
// the investment moved to the futures account as margin. The spot-swap body
// (common/spot_swap_hedge) with the USDT margin and this class's values: its
// init error, a balancing tolerance of 0.3 %, the preparation (position
// mode, cross margin, the split rounded ties to even, the swap share moved
// and confirmed by the spot total), the raise that moves the swap's share of
// the addition, and the return of funds at the end of a close-and-exit.
#pragma once

#include <memory>

#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt {

// The class's values.
common::spot_swap_hedge::ClassRules class_rules();

class HedgingPositiveSpotSwapUsdt : public common::spot_swap_hedge::SpotSwapHedge {
 public:
  HedgingPositiveSpotSwapUsdt(lib::Json params, std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master);
};

}  // namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt
