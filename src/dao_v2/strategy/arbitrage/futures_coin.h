// The spread arbitrage between two coin-margined contracts (swaps or dated
// futures counted in the quote currency, margined in the coin): rounds in
// coin, both legs sized to one quote value, the capital in use counted in
// coin (futures_spread.h).
#pragma once

#include <memory>

#include "dao_v2/strategy/arbitrage/futures_spread.h"
#include "lib/json.h"

namespace dao_v2::strategy::arbitrage::futures_coin {

using lib::Json;

class FuturesCoin : public futures_spread::FuturesSpread {
 public:
  FuturesCoin(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr);

 protected:
  bool counts_in_coin() const override { return true; }
};

}  // namespace dao_v2::strategy::arbitrage::futures_coin
