// The positive spot hedge against a coin-margined contract, flow-funded: an
// opening buys the coin on spot, moves it (its fee counted in) to the COIN-M
// account and sells the contract for the value bought; a closing buys the
// contract back, moves the coin back and sells it on spot, the coin left
// unsold carried into the next closing. A policy of the pair template
// (common/pair_hedge), nothing more.
//
// Its twin on a coin-margined delivery contract, HedgingPositiveSpotFutureCoin,
// is this very class: nothing differs.
#pragma once

#include "dao_v2/strategy/common/hedge/pair_hedge.h"

namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin {

common::pair_hedge::PairPolicy policy();

using HedgingPositiveSpotSwapCoin = common::pair_hedge::PolicyHedge<&policy>;

}  // namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin
