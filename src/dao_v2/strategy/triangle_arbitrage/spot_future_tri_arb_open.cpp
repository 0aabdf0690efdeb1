// The opening of one cycle: its size on the currency side (the primary leg
// buys) or on the coin side (it sells), each leg's capacity, the second and
// third legs' catch-up on the first leg's holdings, and the execution with
// its checks, its three legs and its bookings.
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb_sizing.h"
#include "exceptions/log_exception.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb {

using base_tri_arb::leg_number;
namespace sizing = spot_future_tri_arb_sizing;

namespace {

// Whether the account of a contract leg on `side` can carry `needed_amount`
// (in the asset the leg trades) at `price`: its sheets above 0 and within
// the free sheets at the leg's leverage, from the balances already held.
asio::awaitable<bool> carries(const OrderPtr& order, double price, const std::optional<std::string>& side,
                              double leverage, double needed_amount) {
  if (!(needed_amount > 0)) co_return false;
  const std::optional<double> needed_sheet = value_number(order->cal_sheet(price, needed_amount));
  if (!needed_sheet || !(*needed_sheet > 0)) co_return false;
  const bool is_bid = side == std::string(conf::constant_config::SIDE_BID);
  const std::optional<double> max_sheet =
      value_number(co_await order->get_max_free_sheet(price, is_bid, false, false, Json(leverage)));
  co_return max_sheet && *needed_sheet <= *max_sheet;
}

// A final order size: none or not above 0 counts as 0.
double order_size(const lib::decimal_util::Value& value) {
  const std::optional<double> size = value_number(value);
  return size && *size > 0 ? *size : 0;
}

}  // namespace

asio::awaitable<void> SpotFutureTriArb::_open(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                              Json& second_conf, OrderPtr third_order, Json& third_conf,
                                              double first_price, double second_price, double third_price,
                                              std::optional<double> cancel_ratio) {
  const auto self = base_tri_arb::self_of(*this);
  if (primary_side == std::string(conf::constant_config::SIDE_BID)) {
    co_await _open_with_currency(first_order, first_conf, second_order, second_conf, third_order, third_conf,
                                 first_price, second_price, third_price, cancel_ratio);
  } else {
    co_await _open_with_coin(first_order, first_conf, second_order, second_conf, third_order, third_conf, first_price,
                             second_price, third_price, cancel_ratio);
  }
}

asio::awaitable<void> SpotFutureTriArb::_open_with_currency(OrderPtr first_order, Json& first_conf,
                                                            OrderPtr second_order, Json& second_conf,
                                                            OrderPtr third_order, Json& third_conf,
                                                            double first_price, double second_price,
                                                            double third_price, std::optional<double> cancel_ratio) {
  const auto self = base_tri_arb::self_of(*this);
  const sizing::Units units{true, first_price, trades_first_coin(first_order, second_order),
                            trades_first_currency(first_order, third_order)};
  const double first_leverage = sizing::leverage_of(first_conf);
  const double second_leverage = sizing::leverage_of(second_conf);
  const double third_leverage = sizing::leverage_of(third_conf);

  // ---- the cycle: at least twice the largest leg minimum, the budget's last one all of it
  const std::optional<sizing::CycleMinimum> minimum = sizing::cycle_minimum(
      units, value_number(first_order->get_min_trade(first_price, false)),
      value_number(second_order->get_min_amount(second_price, false)),
      value_number(third_order->get_min_amount(third_price, false)), min_multiple);
  if (!minimum) co_return;
  const std::optional<double> cycle =
      sizing::cycle_size(one_trade, total_trade - leg_number(first_conf, "trade"), *minimum, false);
  if (!cycle) co_return;
  const double open_currency = *cycle;

  // ---- the funds and capacities, from the balances already held
  const std::optional<double> first_now_balance =
      lib::number_util::get_number(co_await first_order->get_currency_free_balance(false));
  if (!first_now_balance) co_return;
  if (open_currency > *first_now_balance * first_leverage) co_return;
  if (!co_await carries(second_order, second_price, secondary_side, second_leverage,
                        units.second_amount(open_currency))) {
    co_return;
  }
  if (!co_await carries(third_order, third_price, tertiary_side, third_leverage, units.third_amount(open_currency))) {
    co_return;
  }

  // ---- the holdings, read now, valued at the first leg's booked price
  const double first_current_price = leg_number(first_conf, "price");
  const double first_primary_value =
      (leg_number(first_conf, "amount") + leg_number(first_conf, "coinFee")) * first_current_price;
  const sizing::CatchUp catch_up =
      sizing::catch_up(units, first_primary_value, first_current_price, leg_number(second_conf, "amount"),
                       leg_number(third_conf, "amount"));

  // ---- the order sizes; the first leg carries no catch-up
  const double first_open_trade = open_currency;
  const double first_open_sheet = order_size(first_order->cal_amount(first_price, nullptr, open_currency, false, true));
  const double second_open_sheet = order_size(
      second_order->cal_sheet(second_price, units.second_amount(open_currency + catch_up.second_currency)));
  const double third_open_sheet =
      order_size(third_order->cal_sheet(third_price, units.third_amount(open_currency + catch_up.third_currency)));
  if (first_open_sheet <= 0 || second_open_sheet <= 0 || third_open_sheet <= 0) co_return;

  co_await _execute_open_orders(first_order, first_conf, *primary_side, sizing::price_type_of(first_conf),
                                first_price, first_open_trade, first_open_sheet, second_order, second_conf,
                                *secondary_side, sizing::price_type_of(second_conf), second_price, second_open_sheet,
                                third_order, third_conf, *tertiary_side, sizing::price_type_of(third_conf),
                                third_price, third_open_sheet, cancel_ratio);
}

asio::awaitable<void> SpotFutureTriArb::_open_with_coin(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                                        Json& second_conf, OrderPtr third_order, Json& third_conf,
                                                        double first_price, double second_price, double third_price,
                                                        std::optional<double> cancel_ratio) {
  const auto self = base_tri_arb::self_of(*this);
  const sizing::Units units{false, first_price, trades_first_coin(first_order, second_order),
                            trades_first_currency(first_order, third_order)};
  const double second_leverage = sizing::leverage_of(second_conf);
  const double third_leverage = sizing::leverage_of(third_conf);

  // ---- the cycle: at least twice the largest leg minimum, the budget's last one all of it
  const std::optional<sizing::CycleMinimum> minimum = sizing::cycle_minimum(
      units, value_number(first_order->get_min_amount(first_price, false)),
      value_number(second_order->get_min_amount(second_price, false)),
      value_number(third_order->get_min_amount(third_price, false)), min_multiple);
  if (!minimum) co_return;
  const std::optional<double> cycle =
      sizing::cycle_size(one_trade, total_trade - leg_number(first_conf, "amount"), *minimum, true);
  if (!cycle) co_return;
  const double open_coin = *cycle;

  // ---- what the first leg can sell (not shrunk to it), and the other legs' capacities
  const std::optional<double> first_max_sheet =
      value_number(co_await first_order->get_max_free_sheet(first_price, false, false, false, nullptr, true));
  if (!first_max_sheet) co_return;
  const std::optional<double> first_max_amount =
      value_number(first_order->cal_amount(first_price, *first_max_sheet, nullptr, false, true));
  if (!first_max_amount || open_coin > *first_max_amount) co_return;
  if (!co_await carries(second_order, second_price, secondary_side, second_leverage, units.second_amount(open_coin))) {
    co_return;
  }
  if (!co_await carries(third_order, third_price, tertiary_side, third_leverage, units.third_amount(open_coin))) {
    co_return;
  }

  // ---- the holdings, read now, valued at the first leg's booked price
  const double first_current_price = leg_number(first_conf, "price");
  const double first_primary_value =
      leg_number(first_conf, "amount") * first_current_price + leg_number(first_conf, "currencyFee");
  const sizing::CatchUp catch_up =
      sizing::catch_up(units, first_primary_value, first_current_price, leg_number(second_conf, "amount"),
                       leg_number(third_conf, "amount"));

  // ---- the order sizes; the catch-up is in currency, added in the asset each leg trades
  const double first_open_sheet = order_size(first_order->cal_sheet(first_price, open_coin));
  const double first_open_trade = value_number(first_order->cal_trade(first_price, nullptr, open_coin)).value_or(0);
  const double second_final_amount =
      units.second_amount(open_coin) + units.from_currency(catch_up.second_currency, units.second_on_coin);
  const double third_final_amount =
      units.third_amount(open_coin) + units.from_currency(catch_up.third_currency, !units.third_on_currency);
  const double second_open_sheet = order_size(second_order->cal_sheet(second_price, second_final_amount));
  const double third_open_sheet = order_size(third_order->cal_sheet(third_price, third_final_amount));
  if (first_open_sheet <= 0 || second_open_sheet <= 0 || third_open_sheet <= 0) co_return;

  co_await _execute_open_orders(first_order, first_conf, *primary_side, sizing::price_type_of(first_conf),
                                first_price, first_open_trade, first_open_sheet, second_order, second_conf,
                                *secondary_side, sizing::price_type_of(second_conf), second_price, second_open_sheet,
                                third_order, third_conf, *tertiary_side, sizing::price_type_of(third_conf),
                                third_price, third_open_sheet, cancel_ratio);
}

asio::awaitable<void> SpotFutureTriArb::_execute_open_orders(
    OrderPtr first_order, Json& first_conf, std::string first_side, std::string first_price_type, double first_price,
    double first_open_trade, double first_open_sheet, OrderPtr second_order, Json& second_conf,
    std::string second_side, std::string second_price_type, double second_price, double second_open_sheet,
    OrderPtr third_order, Json& third_conf, std::string third_side, std::string third_price_type, double third_price,
    double third_open_sheet, std::optional<double> cancel_ratio) {
  const auto self = base_tri_arb::self_of(*this);
  const std::string bid(conf::constant_config::SIDE_BID);
  std::array<CycleLeg, 3> legs;
  legs[0] = CycleLeg{first_order, first_side == bid, first_price_type, first_price, {}};
  legs[0].size.sheet = first_open_sheet;
  legs[0].size.trade = first_open_trade;
  legs[1] = CycleLeg{second_order, second_side == bid, second_price_type, second_price, {}};
  legs[1].size.sheet = second_open_sheet;
  legs[2] = CycleLeg{third_order, third_side == bid, third_price_type, third_price, {}};
  legs[2].size.sheet = third_open_sheet;

  // ---- the pairs' limits, then the balances from the cache: a refusal ends it unheard
  try {
    for (const CycleLeg& leg : legs) leg.order->check_open_order(leg.price, leg.size.sheet);
  } catch (const exceptions::log_exception::LogException&) {
    co_return;
  }
  for (const CycleLeg& leg : legs) {
    bool fits = false;
    if (leg.buys) {
      fits = co_await common::multi_leg::covered(
          leg.order->check_open_long_balance(leg.price, leg.size.sheet, nullptr, nullptr, false));
    } else {
      fits = co_await common::multi_leg::covered(
          leg.order->check_open_short_balance(leg.price, leg.size.sheet, nullptr, nullptr, false));
    }
    if (!fits) co_return;
  }
  if (!co_await check_open_state()) co_return;

  co_await send_for_open(first_price, second_price, third_price);
  co_await send_create_start();
  const std::function<asio::awaitable<void>(const CycleResult&)> settle =
      [this, first_order, &first_conf, second_order, &second_conf, third_order,
       &third_conf](const CycleResult& cycle) -> asio::awaitable<void> {
    co_await primary_open_finish(first_order, first_conf, cycle.responses[0]);
    co_await secondary_open_finish(second_order, second_conf, cycle.responses[1]);
    co_await tri_open_finish(third_order, third_conf, cycle.responses[2]);
  };
  const CycleResult cycle = co_await phase_cycle(false, legs, cancel_ratio, settle);
  if (!cycle.placed) co_return;

  first_order->send_log(Json("openFinish"), std::nullopt, "log", nullptr, std::string(OPEN_FINISH_LOG));
  co_await open_finish_with_fee(first_order, first_conf, second_order, second_conf, third_order, third_conf,
                                cycle.responses[0], cycle.responses[1], cycle.responses[2]);
  hand_offs::send_info(*this);
}

}  // namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb
