// The opening and the closing round of the futures spreads.
#include <algorithm>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/futures_spread.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"

namespace dao_v2::strategy::arbitrage::futures_spread {

namespace f = positive_spot_future::figures;
using arbitrage_base::LegSizingRequest;
using arbitrage_base::LegSizingResult;
using positive_spot_future::contract_size;

namespace {

// What a leg still takes: its allotment times its leverage less its booked
// figure in the round's unit (`key`), cut toward zero.
double left_of(const Json& conf, const char* key, int places) {
  return f::toward_zero(f::read(conf, "currency") * f::read(conf, "leverage", 1) - f::read(conf, key), places);
}

}  // namespace

asio::awaitable<void> FuturesSpread::_open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                         Json& secondary_conf, double primary_price, double secondary_price,
                                         std::optional<double> cancel_ratio) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  const double primary_leverage = f::read(primary_conf, "leverage", 1);
  const double secondary_leverage = f::read(secondary_conf, "leverage", 1);

  // ---- the round: oneTrade, at least the round minimum, at most what both legs take
  const bool in_coin = counts_in_coin();
  const char* unit_key = in_coin ? "amount" : "trade";
  const std::optional<f::RoundMinimum> minimum =
      in_coin ? f::round_minimum(f::number(primary_order->get_min_amount(primary_price, false)),
                                 f::number(secondary_order->get_min_amount(secondary_price, false)), min_multiple)
              : f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return;
  double open_size = std::max(one_trade, minimum->min_trade);
  bool is_last = false;
  std::optional<double> min_left;
  for (const Json* conf : {&primary_conf, &secondary_conf}) {
    if (!allotment_bounds(*conf)) continue;
    const double left = left_of(*conf, unit_key, ap);
    if (!min_left || left < *min_left) min_left = left;
  }
  if (min_left && *min_left <= open_size + minimum->min_trade) {
    open_size = *min_left;
    is_last = true;
    if (minimum->check_min_trade > open_size) co_return;
  }
  if (open_size <= 0) co_return;

  // ---- the free margin: the cached figures end a round that is not the last
  // before any request; the fresh ones cut a last round to what is free.
  // Each valued in the round's unit at the round's own price.
  std::optional<double> primary_now = f::number(co_await primary_order->get_margin_free_balance(false));
  if (!primary_now) co_return;
  std::optional<double> secondary_now = f::number(co_await secondary_order->get_margin_free_balance(false));
  if (!secondary_now) co_return;
  const auto capacity_of = [&](const OrderPtr& leg, double free, double price, double leverage) {
    return margin_value(leg, free, price) * leverage;
  };
  if (!is_last && (open_size > capacity_of(primary_order, *primary_now, primary_price, primary_leverage) ||
                   open_size > capacity_of(secondary_order, *secondary_now, secondary_price, secondary_leverage))) {
    co_return;
  }
  primary_now = f::number(co_await primary_order->get_margin_free_balance(true));
  if (!primary_now) co_return;
  secondary_now = f::number(co_await secondary_order->get_margin_free_balance(true));
  if (!secondary_now) co_return;
  const double secondary_capacity =
      capacity_of(secondary_order, *secondary_now, secondary_price, secondary_leverage);
  for (const double capacity :
       {capacity_of(primary_order, *primary_now, primary_price, primary_leverage), secondary_capacity}) {
    if (open_size <= capacity) continue;
    if (!is_last) co_return;
    open_size = capacity;
  }
  // Coin rounds keep to the round minimum, value rounds to the pair's.
  if (open_size < (in_coin ? minimum->min_trade : minimum->check_min_trade) || open_size <= 0) co_return;

  // ---- both legs sized alike: a coin round on the cheaper leg, a value round on the dearer
  LegSizingRequest request;
  const bool on_secondary = in_coin ? secondary_price < primary_price : secondary_price > primary_price;
  lib::decimal_util::Value& given =
      on_secondary ? (in_coin ? request.secondary_amount : request.secondary_trade)
                   : (in_coin ? request.primary_amount : request.primary_trade);
  given = open_size;
  (on_secondary ? request.is_secondary_down : request.is_primary_down) = true;
  request.is_equal_amount = is_equal_amount;
  const LegSizingResult equal_data =
      get_equal_data(primary_order, secondary_order, primary_price, secondary_price, request);
  const std::optional<double> sized_trade = f::number(equal_data.trade);
  const std::optional<double> open_amount = f::number(equal_data.amount);
  positive_base::OpenPlan plan;
  if (in_coin) {
    // Both figures of the sizing go to both legs.
    if (!sized_trade && !open_amount) co_return;
    plan.primary_amount = plan.secondary_amount = open_amount;
    plan.primary_trade = plan.secondary_trade = sized_trade;
  } else if (is_equal_amount) {
    if (!open_amount || *open_amount <= 0) co_return;
    plan.primary_amount = open_amount;
    plan.secondary_amount = open_amount;
    if (evens_coins()) {
      // The second leg makes up the coins it lags behind the first, within its free margin.
      plan.diff_amount = f::round_to(f::read(primary_conf, "amount") - f::read(secondary_conf, "amount"), ap);
      plan.secondary_amount = f::round_to(*open_amount + plan.diff_amount, ap);
      const std::optional<double> use =
          f::number(secondary_order->cal_trade(secondary_price, nullptr, *plan.secondary_amount));
      if (use && *use > secondary_capacity) {
        plan.secondary_amount =
            f::number(secondary_order->cal_amount(secondary_price, nullptr, secondary_capacity, false, true));
        if (!plan.secondary_amount) co_return;
        plan.diff_amount = f::floored(*plan.secondary_amount - *open_amount, ap);
      }
    }
  } else {
    // Value sizing: the second leg makes up what its booked value lags
    // behind the first's, within its free margin.
    if (!sized_trade || *sized_trade <= 0) co_return;
    plan.diff_trade = f::round_to(f::read(primary_conf, "trade") - f::read(secondary_conf, "trade"), ap);
    plan.primary_trade = sized_trade;
    plan.secondary_trade = f::round_to(*sized_trade + plan.diff_trade, ap);
    if (*plan.secondary_trade > secondary_capacity) {
      plan.secondary_trade = secondary_capacity;
      plan.diff_trade = f::floored(secondary_capacity - *sized_trade, ap);
    }
  }

  // ---- the pairs' order limits (the sizes serve only this check), the margin, the accounts
  const lib::decimal_util::Value primary_sheet =
      primary_order->cal_sheet(primary_price, f::arg(plan.primary_amount), f::arg(plan.primary_trade));
  const lib::decimal_util::Value secondary_sheet =
      secondary_order->cal_sheet(secondary_price, f::arg(plan.secondary_amount), f::arg(plan.secondary_trade));
  if (!fit_order_limits(primary_order, primary_price, primary_sheet, secondary_order, secondary_price,
                        secondary_sheet)) {
    co_return;
  }
  if (!co_await covered(primary_order->check_open_short_balance(primary_price, nullptr, f::arg(plan.primary_amount),
                                                                f::arg(plan.primary_trade), false))) {
    co_return;
  }
  if (!co_await covered(secondary_order->check_open_long_balance(
          secondary_price, nullptr, f::arg(plan.secondary_amount), f::arg(plan.secondary_trade), false))) {
    co_return;
  }
  if (!co_await check_open_state()) co_return;
  positive_base::RoundLegs legs{primary_order,   &primary_conf,   primary_price,   f::price_type_of(primary_conf),
                                secondary_order, &secondary_conf, secondary_price, f::price_type_of(secondary_conf),
                                cancel_ratio};
  co_await place_open_round(std::move(legs), std::move(plan));
}

asio::awaitable<Json> FuturesSpread::_close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                          Json& secondary_conf, double primary_price, double secondary_price,
                                          std::optional<double> cancel_ratio, double close_multiple,
                                          std::optional<std::string> primary_price_type,
                                          std::optional<std::string> secondary_price_type, bool check_end) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  const double primary_cache_sheet = f::read(primary_conf, "sheet");
  const double secondary_cache_sheet = f::read(secondary_conf, "sheet");

  // ---- sizing, from the booked figures alone
  const std::optional<f::CloseSize> sized =
      f::close_size(primary_order, primary_price, f::read(primary_conf, "price"), primary_cache_sheet,
                    secondary_order, secondary_price, one_trade * close_multiple, min_multiple, counts_in_coin());
  if (!sized) co_return nullptr;
  double primary_close_sheet = sized->sheet;
  const bool is_last = sized->is_last;
  if (primary_close_sheet < sized->min_sheet) co_return false;
  double secondary_close_sheet = secondary_cache_sheet;
  if (!is_last) {
    // A share of nothing booked is nothing to close.
    if (primary_cache_sheet <= 0) co_return false;
    secondary_close_sheet = f::round_to(secondary_cache_sheet * primary_close_sheet / primary_cache_sheet,
                                        f::amount_places(secondary_order, ap));
  }

  // ---- the free positions confirm the size (cached first), or shrink a last round
  std::optional<double> primary_now = f::number(co_await primary_order->dao->get_short_free_position(false));
  if (!primary_now) co_return nullptr;
  std::optional<double> secondary_now = f::number(co_await secondary_order->dao->get_long_free_position(false));
  if (!secondary_now) co_return nullptr;
  if (!is_last && (*primary_now < primary_close_sheet || *secondary_now < secondary_close_sheet)) co_return false;
  primary_now = f::number(co_await primary_order->dao->get_short_free_position(true));
  if (!primary_now) co_return nullptr;
  secondary_now = f::number(co_await secondary_order->dao->get_long_free_position(true));
  if (!secondary_now) co_return nullptr;
  if (*primary_now < primary_close_sheet) {
    if (!is_last) co_return false;
    primary_close_sheet = *primary_now;
  }
  if (*secondary_now < secondary_close_sheet) {
    if (!is_last) co_return false;
    secondary_close_sheet = *secondary_now;
  }

  // ---- the tests before placing; the close-out at stop skips them
  if (primary_close_sheet <= 0 || secondary_close_sheet <= 0) co_return false;
  if (!check_end) {
    const Json checked = co_await close_checks(primary_order, primary_price, primary_close_sheet, secondary_order,
                                               secondary_price, secondary_close_sheet);
    if (checked != true) co_return checked;
  }

  positive_base::RoundLegs legs{primary_order,
                                &primary_conf,
                                primary_price,
                                f::price_type_of(primary_conf, primary_price_type),
                                secondary_order,
                                &secondary_conf,
                                secondary_price,
                                f::price_type_of(secondary_conf, secondary_price_type),
                                cancel_ratio};
  co_await place_close_round(std::move(legs), positive_base::ClosePlan{primary_close_sheet, secondary_close_sheet,
                                                                       contract_size, contract_size, is_last});
  co_return true;
}

}  // namespace dao_v2::strategy::arbitrage::futures_spread
