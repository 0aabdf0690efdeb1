// The opening round of the positive USDT-margined arbitrage.
#include <exception>
#include <memory>
#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/task_group.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

namespace f = positive_spot_future::figures;
using arbitrage_base::LegSizingRequest;
using arbitrage_base::LegSizingResult;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using positive_base::LegSize;

using positive_spot_future::leg_size;

asio::awaitable<void> PositiveSpotFutureUsdt::_open(OrderPtr primary_order, Json& primary_conf,
                                                    OrderPtr secondary_order, Json& secondary_conf,
                                                    double primary_price, double secondary_price,
                                                    std::optional<double> cancel_ratio) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  // ---- the leg figures
  const double primary_leverage = f::read(primary_conf, "leverage", 1);
  const double primary_cache_trade = f::read(primary_conf, "trade");
  const double primary_total_currency = f::read(primary_conf, "currency");
  const std::string primary_price_type = f::price_type_of(primary_conf);
  const double secondary_leverage = f::read(secondary_conf, "leverage", 1);
  const double secondary_cache_trade = f::read(secondary_conf, "trade");
  const double secondary_cache_amount = f::read(secondary_conf, "amount");
  const double secondary_cache_price = f::read(secondary_conf, "price");
  const double secondary_cache_fee = f::read(secondary_conf, "fee");
  const double secondary_total_currency = f::read(secondary_conf, "currency");
  const std::string secondary_price_type = f::price_type_of(secondary_conf);

  // ---- the round's minimum: the larger pair minimum, min_multiple times
  double open_check_trade = one_trade;
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return;
  const double min_trade = minimum->min_trade;
  const double check_min_trade = minimum->check_min_trade;
  if (open_check_trade < min_trade) open_check_trade = min_trade;

  // ---- a leg whose funds hold at most one round and one minimum more is emptied now
  std::optional<double> open_trade = open_check_trade;
  std::optional<double> primary_open_trade;
  std::optional<double> secondary_open_trade;
  bool is_last = false;
  const double secondary_left_currency =
      f::toward_zero(secondary_total_currency * secondary_leverage - secondary_cache_trade, ap);
  if (secondary_left_currency <= *open_trade + min_trade) {
    open_trade = secondary_left_currency;
    secondary_open_trade = open_trade;
    primary_open_trade.reset();
    is_last = true;
    if (check_min_trade > *open_trade) co_return;
  }
  // A spot first leg sells coins it holds and has no budget of its own.
  const double primary_left_currency =
      f::toward_zero(primary_total_currency * primary_leverage - primary_cache_trade, ap);
  if (!primary_is_spot() && primary_left_currency <= *open_trade + min_trade) {
    open_trade = primary_left_currency;
    primary_open_trade = open_trade;
    secondary_open_trade.reset();
    is_last = true;
    if (check_min_trade > *open_trade) co_return;
  }
  if (!primary_open_trade && !secondary_open_trade) primary_open_trade = open_trade;

  // ---- both legs sized alike
  LegSizingRequest request;
  request.primary_trade = f::arg(primary_open_trade);
  request.secondary_trade = f::arg(secondary_open_trade);
  // A spot first leg selling held coins for one value: both legs' sizes
  // round down, so that neither the coins sold nor the value bought pass
  // the round's.
  const bool sizes_down = primary_is_spot() && !is_equal_amount;
  request.is_primary_down = sizes_down;
  request.is_secondary_down = is_last || sizes_down;
  request.is_equal_amount = is_equal_amount;
  LegSizingResult equal_data =
      get_equal_data(primary_order, secondary_order, primary_price, secondary_price, request);
  open_trade = f::number(equal_data.trade);
  std::optional<double> open_amount = f::number(equal_data.amount);
  // What each leg would spend: the value, else the coin amount valued at the leg's price.
  auto use_of = [&open_trade, &open_amount](const OrderPtr& leg, double price) -> std::optional<double> {
    if (open_trade) return open_trade;
    return f::number(leg->cal_trade(price, nullptr, f::arg(open_amount)));
  };
  const std::optional<double> primary_use_trade = use_of(primary_order, primary_price);
  std::optional<double> secondary_use_trade = use_of(secondary_order, secondary_price);
  if (!primary_use_trade || !secondary_use_trade) co_return;

  // ---- the cached balances; short ones end a round that is not the last
  std::optional<double> primary_now_trade = co_await primary_free_value(primary_order, primary_price, false);
  if (!primary_now_trade) co_return;
  if (*primary_use_trade > *primary_now_trade * primary_leverage && !is_last) co_return;
  std::optional<double> secondary_now_trade = f::number(co_await secondary_order->get_currency_free_balance(false));
  if (!secondary_now_trade) co_return;
  if (*secondary_use_trade > *secondary_now_trade * secondary_leverage && !is_last) co_return;

  // ---- the fresh balances shrink the round to what is free
  primary_now_trade = co_await primary_free_value(primary_order, primary_price, true);
  secondary_now_trade = f::number(co_await secondary_order->get_currency_free_balance(true));
  if (!primary_now_trade || !secondary_now_trade) co_return;
  const bool may_shrink = is_last || !shrinks_only_a_last_round();
  if (*primary_use_trade > *primary_now_trade * primary_leverage) {
    if (!may_shrink) co_return;
    open_trade = *primary_now_trade * primary_leverage;
    if (*open_trade < check_min_trade) {
      lib::log_util::info(lib::pyformat(PRIMARY_SHORT_LOG, primary_order->coin_name.value_or("")));
      co_return;
    }
    LegSizingRequest shrunk;
    shrunk.primary_trade = *open_trade;
    shrunk.is_primary_down = sizes_down;
    shrunk.is_secondary_down = true;
    shrunk.is_equal_amount = is_equal_amount;
    equal_data = get_equal_data(primary_order, secondary_order, primary_price, secondary_price, shrunk);
    open_trade = f::number(equal_data.trade);
    open_amount = f::number(equal_data.amount);
    secondary_use_trade = use_of(secondary_order, secondary_price);
    if (!secondary_use_trade) co_return;
  }
  if (*secondary_use_trade > *secondary_now_trade * secondary_leverage) {
    if (!may_shrink) co_return;
    open_trade = *secondary_now_trade * secondary_leverage;
    if (*open_trade < check_min_trade) {
      lib::log_util::info(lib::pyformat(SECONDARY_SHORT_LOG, secondary_order->coin_name.value_or("")));
      co_return;
    }
    LegSizingRequest shrunk;
    shrunk.secondary_trade = *open_trade;
    shrunk.is_primary_down = sizes_down;
    shrunk.is_secondary_down = true;
    shrunk.is_equal_amount = is_equal_amount;
    equal_data = get_equal_data(primary_order, secondary_order, primary_price, secondary_price, shrunk);
    open_trade = f::number(equal_data.trade);
    open_amount = f::number(equal_data.amount);
  }

  // ---- the legs' targets: the spot leg makes up what it lags behind the contract
  std::optional<double> primary_open_amount;
  std::optional<double> secondary_open_amount;
  primary_open_trade.reset();
  secondary_open_trade.reset();
  double diff_amount = 0;
  double diff_trade = 0;
  const double secondary_amount = f::round_to(secondary_cache_amount + secondary_cache_fee, ap);
  const double secondary_capacity = *secondary_now_trade * secondary_leverage;
  if (is_equal_amount) {
    if (!open_amount) co_return;
    diff_amount = f::round_to(f::read(primary_conf, "amount") - secondary_amount, ap);
    primary_open_amount = open_amount;
    secondary_open_amount = f::round_to(*open_amount + diff_amount, ap);
    const std::optional<double> spot_use =
        f::number(secondary_order->cal_trade(secondary_price, nullptr, *secondary_open_amount));
    if (spot_use && *spot_use > secondary_capacity) {
      secondary_open_amount =
          f::number(secondary_order->cal_amount(secondary_price, nullptr, secondary_capacity, false, true));
      if (!secondary_open_amount) co_return;
      diff_amount = f::floored(*secondary_open_amount - *open_amount, ap);
    }
  } else {
    if (!open_trade) co_return;
    const double secondary_trade =
        f::number(secondary_order->cal_trade(secondary_cache_price, nullptr, secondary_amount)).value_or(0);
    diff_trade = f::round_to(f::read(primary_conf, "trade") - secondary_trade, ap);
    primary_open_trade = open_trade;
    secondary_open_trade = f::round_to(*open_trade + diff_trade, ap);
    if (*secondary_open_trade > secondary_capacity) {
      secondary_open_trade = secondary_capacity;
      diff_trade = f::floored(*secondary_open_trade - *open_trade, ap);
    }
    if (primary_is_spot()) {
      // A spot first leg sells coins it holds: its value is turned into
      // coins at the round's price, rounded down, so that the order's own
      // price (below the book for a taker sale) cannot make it sell more
      // coins than the value holds, nor more than are free.
      primary_open_amount =
          f::number(primary_order->cal_amount(primary_price, nullptr, *primary_open_trade, false, true));
      if (!primary_open_amount) co_return;
      primary_open_trade.reset();
    }
  }

  // ---- the pairs' order limits; the sizes serve only this check
  const lib::decimal_util::Value primary_sheet =
      primary_order->cal_sheet(primary_price, f::arg(primary_open_amount), f::arg(primary_open_trade));
  const lib::decimal_util::Value secondary_sheet =
      secondary_order->cal_sheet(secondary_price, f::arg(secondary_open_amount), f::arg(secondary_open_trade));
  if (!fit_order_limits(primary_order, primary_price, primary_sheet, secondary_order, secondary_price,
                        secondary_sheet)) {
    co_return;
  }

  // ---- the balances of both legs
  if (!co_await covered(primary_order->check_open_short_balance(primary_price, nullptr, f::arg(primary_open_amount),
                                                                f::arg(primary_open_trade), false))) {
    co_return;
  }
  if (!co_await covered(secondary_order->check_open_long_balance(secondary_price, nullptr,
                                                                 f::arg(secondary_open_amount),
                                                                 f::arg(secondary_open_trade), false))) {
    co_return;
  }

  if (!co_await check_open_state()) co_return;
  positive_base::RoundLegs legs{primary_order,   &primary_conf,          primary_price, primary_price_type,
                                secondary_order, &secondary_conf,        secondary_price, secondary_price_type,
                                cancel_ratio};
  co_await place_open_round(std::move(legs), positive_base::OpenPlan{primary_open_amount, primary_open_trade,
                                                                     secondary_open_amount, secondary_open_trade,
                                                                     diff_amount, diff_trade, true,
                                                                     primary_is_spot()});
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
