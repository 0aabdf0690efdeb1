// The hedge of two coin-margined contracts of one coin: an opening sells one
// and buys the other for an equal quote value (whatever the parameter says),
// the lower-priced leg carrying the slice; "trade", the budgets and what an
// opening may still take are coin. Nothing moves between the accounts; the
// legs are balanced. A policy of the pair template (common/pair_hedge),
// nothing more.
#pragma once

#include "dao_v2/strategy/common/hedge/pair_hedge.h"

namespace dao_v2::strategy::first_gen::hedging_futures_coin {

common::pair_hedge::PairPolicy policy();

using HedgingFuturesCoin = common::pair_hedge::PolicyHedge<&policy>;

}  // namespace dao_v2::strategy::first_gen::hedging_futures_coin
