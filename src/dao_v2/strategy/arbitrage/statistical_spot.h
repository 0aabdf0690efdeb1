// The statistical spread between two spot pairs of different coins against
// one kind of quote currency: an opening round sells the coin of the dearer
// leg out of the account's holdings and buys the other leg's coin with the
// budget; a closing round buys the first coin back and sells the second.
// The legs trade one quote value, not one coin amount, since their coins
// differ. It is the spot-to-spot round (SpotSpotHedge: the budget on the
// buying leg, the buying leg catching up on the value it lags, the capital
// in use what it spent) with value sizing and these rules of its own:
//   - a closing round's value becomes the buy-back size at the first leg's
//     price now, not at its opening price (the coins differ, so the opening
//     price of one says nothing of a round's value in the other);
//   - the fresh free balances cut down only the budget's last round; any
//     other round they show short waits for a later pass.
// Value sizing of a spot selling leg (the USDT class's opening round) also
// rounds both legs' sizes down and sells the value's coins at the round's
// price, never more coins than the value or the free balance holds.
//
// Inside every member the first leg (primary_*) is the selling leg and the
// second (secondary_*) the buying leg, as the engine hands them over.
#pragma once

#include <memory>

#include "dao_v2/strategy/arbitrage/spot_spot_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::arbitrage::statistical_spot {

using lib::Json;

class StatisticalSpot : public spot_spot_hedge::SpotSpotHedge {
 public:
  // Both legs trade one quote value.
  StatisticalSpot(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr);

 protected:
  bool shrinks_only_a_last_round() const override { return true; }
  double close_sizing_price(double primary_price, double /*primary_cache_price*/) const override {
    return primary_price;
  }
};

}  // namespace dao_v2::strategy::arbitrage::statistical_spot
