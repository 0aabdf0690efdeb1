// The hedge of two USDT-margined contracts of one coin: an opening sells one
// and buys the other for as many coins (whatever the parameter says), the
// higher-priced leg carrying the slice's value; each leg's budget is its
// investment times its leverage. Nothing moves between the accounts. A
// policy of the pair template (common/pair_hedge), nothing more.
#pragma once

#include "dao_v2/strategy/common/hedge/pair_hedge.h"

namespace dao_v2::strategy::first_gen::hedging_futures_usdt {

common::pair_hedge::PairPolicy policy();

using HedgingFuturesUsdt = common::pair_hedge::PolicyHedge<&policy>;

}  // namespace dao_v2::strategy::first_gen::hedging_futures_usdt
