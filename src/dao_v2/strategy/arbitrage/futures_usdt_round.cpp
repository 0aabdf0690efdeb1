// The opening and the closing round of the USDT-margined futures spread.
#include <algorithm>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/futures_usdt.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"

namespace dao_v2::strategy::arbitrage::futures_usdt {

namespace f = positive_spot_future::figures;
using arbitrage_base::LegSizingRequest;
using arbitrage_base::LegSizingResult;
using positive_spot_future::contract_size;

namespace {

// What a leg still takes: its allotment times its leverage less its booked
// value, cut toward zero.
double left_of(const Json& conf, int places) {
  return f::toward_zero(f::read(conf, "currency") * f::read(conf, "leverage", 1) - f::read(conf, "trade"), places);
}

}  // namespace

asio::awaitable<void> FuturesUsdt::_open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                         Json& secondary_conf, double primary_price, double secondary_price,
                                         std::optional<double> cancel_ratio) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  const double primary_leverage = f::read(primary_conf, "leverage", 1);
  const double secondary_leverage = f::read(secondary_conf, "leverage", 1);

  // ---- the round: oneTrade, at least the round minimum, at most what both legs take
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return;
  double open_trade = std::max(one_trade, minimum->min_trade);
  bool is_last = false;
  const double min_left = std::min(left_of(primary_conf, ap), left_of(secondary_conf, ap));
  if (min_left <= open_trade + minimum->min_trade) {
    open_trade = min_left;
    is_last = true;
    if (minimum->check_min_trade > open_trade) co_return;
  }
  if (open_trade <= 0) co_return;

  // ---- the free margin: the cached figures end a round that is not the last
  // before any request; the fresh ones cut a last round to what is free.
  std::optional<double> primary_now = f::number(co_await primary_order->get_margin_free_balance(false));
  if (!primary_now) co_return;
  std::optional<double> secondary_now = f::number(co_await secondary_order->get_margin_free_balance(false));
  if (!secondary_now) co_return;
  if (!is_last && (open_trade > *primary_now * primary_leverage || open_trade > *secondary_now * secondary_leverage)) {
    co_return;
  }
  primary_now = f::number(co_await primary_order->get_margin_free_balance(true));
  if (!primary_now) co_return;
  secondary_now = f::number(co_await secondary_order->get_margin_free_balance(true));
  if (!secondary_now) co_return;
  for (const double capacity : {*primary_now * primary_leverage, *secondary_now * secondary_leverage}) {
    if (open_trade <= capacity) continue;
    if (!is_last) co_return;
    open_trade = capacity;
  }
  if (open_trade < minimum->check_min_trade || open_trade <= 0) co_return;

  // ---- both legs sized alike; the value is given on the dearer leg
  LegSizingRequest request;
  if (secondary_price > primary_price) {
    request.secondary_trade = open_trade;
    request.is_secondary_down = true;
  } else {
    request.primary_trade = open_trade;
    request.is_primary_down = true;
  }
  request.is_equal_amount = is_equal_amount;
  const LegSizingResult equal_data = get_equal_data(primary_price, secondary_price, request);
  const std::optional<double> sized_trade = f::number(equal_data.trade);
  const std::optional<double> open_amount = f::number(equal_data.amount);
  positive_base::OpenPlan plan;
  if (is_equal_amount) {
    if (!open_amount || *open_amount <= 0) co_return;
    plan.primary_amount = open_amount;
    plan.secondary_amount = open_amount;
  } else {
    // Value sizing: the second leg makes up what its booked value lags
    // behind the first's, within its free margin.
    if (!sized_trade || *sized_trade <= 0) co_return;
    plan.diff_trade = f::round_to(f::read(primary_conf, "trade") - f::read(secondary_conf, "trade"), ap);
    plan.primary_trade = sized_trade;
    plan.secondary_trade = f::round_to(*sized_trade + plan.diff_trade, ap);
    const double secondary_capacity = *secondary_now * secondary_leverage;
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

asio::awaitable<Json> FuturesUsdt::_close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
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
                    secondary_order, secondary_price, one_trade * close_multiple, min_multiple);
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

}  // namespace dao_v2::strategy::arbitrage::futures_usdt
