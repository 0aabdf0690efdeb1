// The fill bookings of the futures spreads, and the two classes' construction.
#include "dao_v2/strategy/arbitrage/futures_spread.h"

#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/arbitrage/futures_coin.h"
#include "dao_v2/strategy/arbitrage/futures_usdt.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::futures_spread {

namespace f = positive_spot_future::figures;
using positive_spot_future::filled;

// ---- opening fills ----

asio::awaitable<void> FuturesSpread::primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                            Json primary_response) {
  if (!filled(primary_response)) co_return;
  const int ap = asset_precision;
  f::book_open_fill(primary_conf, primary_response, ap, sheet_places(primary_order, true),
                    f::price_places(primary_order, ap));
}

asio::awaitable<void> FuturesSpread::secondary_open_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                              Json secondary_response) {
  if (!filled(secondary_response)) co_return;
  const int ap = asset_precision;
  f::book_open_fill(secondary_conf, secondary_response, ap, sheet_places(secondary_order, false),
                    f::price_places(secondary_order, ap));
}

std::int64_t FuturesSpread::sheet_places(const OrderPtr& order, bool is_primary) const {
  return is_primary ? f::amount_places(order, asset_precision) : asset_precision;
}

void FuturesSpread::settle_capital(const OrderPtr& primary_order, const Json& primary_conf,
                                   const OrderPtr& secondary_order, const Json& secondary_conf) {
  static const Json none = Json::object();
  used_trade = f::capital_in_use(in_capital(primary_order) ? primary_conf : none,
                                 in_capital(secondary_order) ? secondary_conf : none, asset_precision,
                                 counts_in_coin() ? "amount" : "trade");
  hand_offs::send_info(*this);
}

asio::awaitable<void> FuturesSpread::high_open_finish(OrderPtr primary_order, Json& primary_conf,
                                                      OrderPtr secondary_order, Json& secondary_conf, Json, Json) {
  settle_capital(primary_order, primary_conf, secondary_order, secondary_conf);
  co_return;
}

// ---- closing fills ----

asio::awaitable<void> FuturesSpread::primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                             Json primary_response, double) {
  if (!filled(primary_response)) co_return;
  const int ap = asset_precision;
  f::book_close_fill(primary_conf, primary_response, ap, f::amount_places(primary_order, ap),
                     f::price_places(primary_order, ap));
}

asio::awaitable<void> FuturesSpread::secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                               Json secondary_response, double) {
  if (!filled(secondary_response)) co_return;
  const int ap = asset_precision;
  f::book_close_fill(secondary_conf, secondary_response, ap, f::amount_places(secondary_order, ap),
                     f::price_places(secondary_order, ap));
}

asio::awaitable<void> FuturesSpread::high_close_finish(OrderPtr primary_order, Json& primary_conf,
                                                       OrderPtr secondary_order, Json& secondary_conf, Json, Json,
                                                       bool is_last) {
  if (is_last && f::read(primary_conf, "sheet") == 0) {
    for (Json* conf : {&secondary_conf, &primary_conf}) {
      for (const char* key : cleared_when_flat()) (*conf)[key] = "0";
    }
  }
  settle_capital(primary_order, primary_conf, secondary_order, secondary_conf);
  co_return;
}

}  // namespace dao_v2::strategy::arbitrage::futures_spread

namespace dao_v2::strategy::arbitrage::futures_usdt {

FuturesUsdt::FuturesUsdt(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_, Json strategy_id_,
                         bool equal_amount)
    : FuturesSpread(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  is_equal_amount = equal_amount;
}

}  // namespace dao_v2::strategy::arbitrage::futures_usdt

namespace dao_v2::strategy::arbitrage::futures_coin {

FuturesCoin::FuturesCoin(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_, Json strategy_id_)
    : FuturesSpread(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  is_equal_amount = false;
}

}  // namespace dao_v2::strategy::arbitrage::futures_coin
