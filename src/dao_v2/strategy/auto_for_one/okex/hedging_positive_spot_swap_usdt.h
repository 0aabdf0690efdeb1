// The OKX one-click funding hedge, USDT-margined: spot coin bought against
// the coin's USDT perpetual swap sold short, both in the key's one trading
// account, so no money ever moves between accounts. The spot-swap body
// (common/spot_swap_hedge) with the USDT margin and this class's values: its
// init error, a balancing tolerance of 0.3 % (in direction low the excess
// must reach `min_multiple` minimum orders and is sized to the nearest
// sheet), the preparation (the account mode, no cross-margin switch, the
// split rounded half up, nothing moved, a swap position told through the
// primary leg), the raise that credits the addition to spot against both
// legs' unopened money (a refusal is the command's failed answer, not a
// line), the fill booking that takes the answer's fee at once
// in accounting "v1", and the figures cleared at the end of a close-and-exit
// once the swap reads flat.
#pragma once

#include <memory>

#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_usdt {

// The class's values.
common::spot_swap_hedge::ClassRules class_rules();

class HedgingPositiveSpotSwapUsdt : public common::spot_swap_hedge::SpotSwapHedge {
 public:
  HedgingPositiveSpotSwapUsdt(lib::Json params, std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master);
};

}  // namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_usdt
