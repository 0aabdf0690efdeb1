// The capital in use of the positive USDT-margined arbitrage; its fills are
// booked as every positive spot-to-contract arbitrage books them
// (positive_spot_future.cpp).
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"

#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

namespace f = positive_spot_future::figures;

void PositiveSpotFutureUsdt::settle_used_trade(const Json& primary_conf, const Json& secondary_conf) {
  const double primary_leverage = f::read(primary_conf, "leverage", 1);
  const double secondary_leverage = f::read(secondary_conf, "leverage", 1);
  const double primary_currency = f::read(primary_conf, "trade");
  const double secondary_currency = f::read(secondary_conf, "trade");
  used_trade = f::round_to(primary_currency / primary_leverage + secondary_currency / secondary_leverage,
                           asset_precision);
  hand_offs::send_info(*this);
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
