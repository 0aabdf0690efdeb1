// The capital in use of the positive USDT-margined arbitrage; its fills are
// booked as every positive spot-to-contract arbitrage books them
// (positive_spot_future.cpp).
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"

#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

namespace f = positive_spot_future::figures;

void PositiveSpotFutureUsdt::settle_used_trade(const Json& primary_conf, const Json& secondary_conf) {
  used_trade = f::capital_in_use(primary_conf, secondary_conf, asset_precision);
  hand_offs::send_info(*this);
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
