// The hedge of a USDT-margined contract against a coin-margined one of the
// same coin, in either leg order: an opening sells one and buys the other
// for an equal quote value (whatever the parameter says), the higher-priced
// leg carrying the slice; the budget is the USDT-margined leg's alone, the
// coin-margined leg's figures stay 0. Nothing moves between the accounts.
// A policy of the pair template (common/pair_hedge), nothing more.
#pragma once

#include "dao_v2/strategy/common/hedge/pair_hedge.h"

namespace dao_v2::strategy::first_gen::hedging_usdt_coin {

common::pair_hedge::PairPolicy policy();

using HedgingUsdtCoin = common::pair_hedge::PolicyHedge<&policy>;

}  // namespace dao_v2::strategy::first_gen::hedging_usdt_coin
