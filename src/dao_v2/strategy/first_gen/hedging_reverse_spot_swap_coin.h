// The reverse spot hedge against a coin-margined contract: an opening sells
// coin the spot account holds and buys the contract for the value sold; the
// contract's share of the coin moves to its account at the start of an
// opening run. Budgets and slices are in coin. A policy of the pair template
// (common/pair_hedge), nothing more.
//
// Its twin on a coin-margined delivery contract, HedgingReverseSpotFutureCoin,
// is this very class: nothing differs.
#pragma once

#include <memory>

#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "exceptions/strategy_contract.h"
#include "lib/json.h"

namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin {

using lib::Json;

common::pair_hedge::PairPolicy policy();

class HedgingReverseSpotSwapCoin : public common::pair_hedge::PairHedge {
 public:
  HedgingReverseSpotSwapCoin(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master);
};

}  // namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin
