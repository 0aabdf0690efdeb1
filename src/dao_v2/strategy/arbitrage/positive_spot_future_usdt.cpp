// The capital in use of the positive USDT-margined arbitrage; its fills are
// booked as every positive spot-to-contract arbitrage books them
// (positive_spot_future.cpp).
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

namespace f = positive_spot_future::figures;

void PositiveSpotFutureUsdt::settle_used_trade(const Json& primary_conf, const Json& secondary_conf) {
  used_trade = f::capital_in_use(primary_conf, secondary_conf, asset_precision);
  hand_offs::send_info(*this);
}

asio::awaitable<std::optional<double>> PositiveSpotFutureUsdt::primary_free_value(const OrderPtr& primary_order,
                                                                                  double price, bool is_update) {
  if (!primary_is_spot()) co_return f::number(co_await primary_order->get_margin_free_balance(is_update));
  const std::optional<double> coins = f::number(co_await primary_order->dao->get_coin_free_balance(is_update));
  if (!coins) co_return std::nullopt;
  co_return f::number(primary_order->cal_trade(price, nullptr, *coins));
}

asio::awaitable<std::optional<double>> PositiveSpotFutureUsdt::primary_free_sheet(const OrderPtr& primary_order,
                                                                                  double price, bool is_update) {
  if (!primary_is_spot()) co_return f::number(co_await primary_order->dao->get_short_free_position(is_update));
  const std::optional<double> quote = f::number(co_await primary_order->dao->get_currency_free_balance(is_update));
  if (!quote) co_return std::nullopt;
  co_return f::number(primary_order->cal_sheet(price, nullptr, *quote, true));
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
