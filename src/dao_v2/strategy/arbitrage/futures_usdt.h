// The spread arbitrage between two USDT-margined contracts (swaps or dated
// futures, both counted in their coin): rounds in quote value, both legs
// sized to one coin amount (the default) or to one quote value, as the
// runner builds it (futures_spread.h).
#pragma once

#include <memory>

#include "dao_v2/strategy/arbitrage/futures_spread.h"
#include "lib/json.h"

namespace dao_v2::strategy::arbitrage::futures_usdt {

using lib::Json;

class FuturesUsdt : public futures_spread::FuturesSpread {
 public:
  FuturesUsdt(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr,
              bool equal_amount = true);

 protected:
  bool counts_in_coin() const override { return false; }
};

}  // namespace dao_v2::strategy::arbitrage::futures_usdt
