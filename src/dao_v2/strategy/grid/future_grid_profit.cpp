// The grid's position figures in money, its profit and yearly ratios, the
// profit record and the profit curve.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_profit.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

using lib::number_util::plain_round;

// What `sheet` sheets at `price` hold, in the unit the margin values holdings in.
double held(const FutureGrid& g, double price, double sheet) {
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  return g.margin->held_amount(*g.one_order, price, sheet);
}

}  // namespace

asio::awaitable<PositionFigures> FutureGrid::_cal_position_data(const OrderList& table) {
  const int places = asset_precision;
  PositionFigures f;
  // Every level counts on both sides, whatever its type: a long level may
  // carry a short remainder and the other way round.
  for (const std::string& id : table.ids()) {
    const LevelPtr level = table.find(id);
    if (!level) continue;
    const CacheOrder& c = *level;
    const double bought = held(*this, c.bid_price, c.bid_finish_amount);
    const double carried_long = held(*this, c.bid_price, c.ask_left_amount);
    f.long_amount = plain_round(f.long_amount + bought + carried_long, places);
    f.long_trade = plain_round(f.long_trade + c.bid_finish_trade + c.ask_left_trade, places);
    f.long_fee = plain_round(f.long_fee + c.bid_cal_fee, places);
    const double sold = held(*this, c.ask_price, c.ask_finish_amount);
    const double carried_short = held(*this, c.ask_price, c.bid_left_amount);
    f.short_amount = plain_round(f.short_amount + sold + carried_short, places);
    f.short_trade = plain_round(f.short_trade + c.ask_finish_trade + c.bid_left_trade, places);
    f.short_fee = plain_round(f.short_fee + c.ask_cal_fee, places);
  }
  co_return f;
}

asio::awaitable<void> FutureGrid::get_profit_data(std::optional<double> price) {
  auto self = shared_from_this();
  price = grid_profit::valuation_price(*this, price);
  if (!price) co_return;

  const int places = asset_precision;
  if (now_currency.value_or(0) > 0 || !order_list.empty()) {
    const PositionFigures active = co_await _cal_position_data(order_list);
    const PositionFigures parked = co_await _cal_position_data(cache_order_list);
    const double bid_amount = plain_round(active.long_amount + parked.long_amount, places);
    const double bid_trade = plain_round(active.long_trade + parked.long_trade, places);
    const double bid_fee = plain_round(active.long_fee + parked.long_fee, places);
    const double ask_amount = plain_round(active.short_amount + parked.short_amount, places);
    const double ask_trade = plain_round(active.short_trade + parked.short_trade, places);
    const double ask_fee = plain_round(active.short_fee + parked.short_fee, places);
    const margin_policy::Holdings holdings{bid_amount, bid_trade, ask_amount, ask_trade};
    double win = margin->holdings_profit(holdings, *price, places);
    win = plain_round(win + bid_fee + ask_fee, places);
    const double last_currency = plain_round(now_currency.value_or(0) + win, places);
    total_profit = plain_round(last_currency - init_currency.value_or(0), places);
    float_profit = plain_round(total_profit - now_win, places);
  }
  grid_profit::set_year_ratios(*this);
}

asio::awaitable<void> FutureGrid::send_profit_info(std::optional<double> price, bool send_profit, bool send_trend) {
  auto self = shared_from_this();
  co_await grid_profit::send_profit_info(std::move(self), price, send_profit, send_trend);
}

}  // namespace dao_v2::strategy::grid::future_grid
