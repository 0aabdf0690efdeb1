// The reverse spot hedge against a USDT-margined contract, flow-funded: an
// opening sells coin the spot account holds, moves the USDT proceeds to the
// USD-M account and buys the contract; a closing sells the contract, moves
// the USDT back and buys the coin back on spot, the USDT missing carried into
// the next closing. Budgets and slices are in coin. A policy of the pair
// template (common/pair_hedge), nothing more.
//
// Its twin on a USDT-margined delivery contract, HedgingReverseSpotFutureUsdt,
// is this very class: nothing differs.
#pragma once

#include "dao_v2/strategy/common/hedge/pair_hedge.h"

namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt {

common::pair_hedge::PairPolicy policy();

using HedgingReverseSpotSwapUsdt = common::pair_hedge::PolicyHedge<&policy>;

}  // namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt
