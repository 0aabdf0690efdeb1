// The grid's position figures in money, its profit and yearly ratios, the
// profit record and the profit curve.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "conf/loop_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/profit_curve.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

using conf::loop_config::LoopConfig;
using lib::number_util::plain_round;
namespace curve = dao_v2::strategy::profit_curve;

using lib::time_util::local_whole_seconds;

// The investment that ratios divide by; none when there is nothing invested.
std::optional<double> investment(const FutureUsdGrid& g) {
  if (g.init_currency && *g.init_currency > 0) return g.init_currency;
  return std::nullopt;
}

// A price of 0 or less values nothing.
std::optional<double> real_price(std::optional<double> price) { return grid_common::usable(price); }

// The coins of `sheet` sheets at `price`, as the order object converts them.
double coins(const FutureUsdGrid& g, double price, double sheet) {
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  return g.one_order->cal_amount(price, sheet).to_double();
}

// The profit record, delivered by a task of its own: its failure never reaches the grid.
asio::awaitable<void> send_profit_task(std::shared_ptr<lib::request_channel::RequestChannel> channel, Json record) {
  try {
    co_await channel->connect_send_log(std::move(record), "profitInfo", false);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

Json profit_record(const FutureUsdGrid& g) {
  Json r = Json::object();
  r["totalProfit"] = g.total_profit;
  r["gridProfit"] = g.now_win;
  r["floatProfit"] = g.float_profit;
  r["totalYearProfitRatio"] = g.total_year_profit_ratio;
  r["gridYearProfitRatio"] = g.grid_year_profit_ratio;
  r["floatYearProfitRatio"] = g.float_year_profit_ratio;
  r["currency"] = g.one_order && g.one_order->currency_name ? Json(*g.one_order->currency_name) : Json(nullptr);
  return r;
}

}  // namespace

asio::awaitable<PositionFigures> FutureUsdGrid::_cal_position_data(const OrderList& table) {
  const int places = asset_precision;
  PositionFigures f;
  // Every level counts on both sides, whatever its type: a long level may
  // carry a short remainder and the other way round.
  for (const std::string& id : table.ids()) {
    const LevelPtr level = table.find(id);
    if (!level) continue;
    const CacheOrder& c = *level;
    const double bought = coins(*this, c.bid_price, c.bid_finish_amount);
    const double carried_long = coins(*this, c.bid_price, c.ask_left_amount);
    f.long_amount = plain_round(f.long_amount + bought + carried_long, places);
    f.long_trade = plain_round(f.long_trade + c.bid_finish_trade + c.ask_left_trade, places);
    f.long_fee = plain_round(f.long_fee + c.bid_cal_fee, places);
    const double sold = coins(*this, c.ask_price, c.ask_finish_amount);
    const double carried_short = coins(*this, c.ask_price, c.bid_left_amount);
    f.short_amount = plain_round(f.short_amount + sold + carried_short, places);
    f.short_trade = plain_round(f.short_trade + c.ask_finish_trade + c.bid_left_trade, places);
    f.short_fee = plain_round(f.short_fee + c.ask_cal_fee, places);
  }
  co_return f;
}

asio::awaitable<void> FutureUsdGrid::get_profit_data(std::optional<double> price) {
  auto self = shared_from_this();
  // A price of 0 or less is no price: valuing the holdings at it would report
  // a loss (or a gain on a short) that is not there.
  price = real_price(price);
  if (!price && one_dao) {
    if (const auto ticker = one_dao->get_ticker()) price = real_price(ticker->last());
  }
  if (!price) price = real_price(last_price);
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
    const double close_trade = plain_round((bid_amount - ask_amount) * *price, places);
    double win = plain_round(ask_trade - bid_trade + close_trade, places);
    win = plain_round(win + bid_fee + ask_fee, places);
    const double last_currency = plain_round(now_currency.value_or(0) + win, places);
    total_profit = plain_round(last_currency - init_currency.value_or(0), places);
    float_profit = plain_round(total_profit - now_win, places);
  }
  total_year_profit_ratio = 0;
  grid_year_profit_ratio = 0;
  float_year_profit_ratio = 0;
  // Nothing invested: no ratio can be had, and all three stay 0.
  const std::optional<double> capital = investment(*this);
  if (!start_time || !capital) co_return;
  const std::int64_t now = local_whole_seconds();
  total_year_profit_ratio = curve::year_ratio(total_profit, *capital, now, *start_time);
  grid_year_profit_ratio = curve::year_ratio(now_win, *capital, now, *start_time);
  float_year_profit_ratio = curve::year_ratio(float_profit, *capital, now, *start_time);
}

asio::awaitable<void> FutureUsdGrid::send_profit_info(std::optional<double> price, bool send_profit, bool send_trend) {
  auto self = shared_from_this();
  co_await get_profit_data(price);
  Json record = profit_record(*this);
  if (send_profit) {
    if (const auto channel = conn_dao.lock()) {
      LoopConfig::run_coroutine_thread_safe(send_profit_task(channel, std::move(record)));
    }
  }
  // Only a triggered grid keeps a curve.
  if (is_triggered != "1") co_return;

  curve::Curve c{win_percent_list, win_percent_interval, start_time};
  const double capital = investment(*this).value_or(0);
  curve::add_point(c, local_whole_seconds(), total_profit, capital, win_percent_interval_list,
                   static_cast<std::size_t>(std::max<std::int64_t>(win_percent_max_number, 0)));
  win_percent_list = std::move(c.points);
  win_percent_interval = c.interval;
  start_time = c.start_time;

  if (send_trend) post_send_info();
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
