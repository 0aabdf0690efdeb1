// The grid's profit figures, their yearly ratios and the profit curve.
#include <cmath>
#include <memory>

#include "conf/loop_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "dao_v2/strategy/profit_curve.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

using conf::loop_config::LoopConfig;
using lib::number_util::plain_round;
namespace curve = dao_v2::strategy::profit_curve;

using lib::time_util::local_whole_seconds;

// The investment that ratios divide by; none when there is nothing invested.
std::optional<double> investment(const SpotGrid& g) {
  if (g.init_currency && *g.init_currency > 0) return g.init_currency;
  return std::nullopt;
}

// The profit record, delivered by a task of its own: its failure never reaches the grid.
asio::awaitable<void> send_profit_task(std::shared_ptr<lib::request_channel::RequestChannel> channel, Json record) {
  try {
    co_await channel->connect_send_log(std::move(record), "profitInfo", false);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

Json profit_record(const SpotGrid& g) {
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

asio::awaitable<void> SpotGrid::get_profit_data(std::optional<double> price) {
  // A price of 0 or less is no price. Without any price the holdings are not
  // valued at all: valuing the coin at 0 would report a loss that is not there.
  if (price && !(*price > 0)) price.reset();
  if (!price && one_dao) {
    if (const auto ticker = one_dao->get_ticker()) {
      const std::optional<double> last = ticker->last();
      if (last && *last > 0) price = last;
    }
  }
  if (!price && last_price > 0) price = last_price;
  if (!price) co_return;

  if (now_currency.value_or(0) > 0 || !order_list.empty()) {
    const double last_currency = plain_round(now_coin.value_or(0) * *price + now_currency.value_or(0), asset_precision);
    total_profit = plain_round(last_currency - init_currency.value_or(0), asset_precision);
    float_profit = plain_round(total_profit - now_win, asset_precision);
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

asio::awaitable<void> SpotGrid::send_profit_info(std::optional<double> price, bool send_profit, bool send_trend) {
  auto self = shared_from_this();
  co_await get_profit_data(price);
  Json record = profit_record(*this);
  if (send_profit) {
    if (const auto channel = conn_dao.lock()) {
      LoopConfig::run_coroutine_thread_safe(send_profit_task(channel, std::move(record)));
    }
  }
  if (is_triggered != "1") co_return;

  curve::Curve c{win_percent_list, win_percent_interval, start_time};
  // The curve's percent is 0 while nothing is invested, as are the ratios.
  const double capital = investment(*this).value_or(0);
  std::vector<std::int64_t> ladder = win_percent_interval_list;
  curve::add_point(c, local_whole_seconds(), total_profit, capital, ladder,
                   static_cast<std::size_t>(std::max<std::int64_t>(win_percent_max_number, 0)));
  win_percent_list = std::move(c.points);
  win_percent_interval = c.interval;
  start_time = c.start_time;

  if (send_trend) post_send_info();
}

}  // namespace dao_v2::strategy::grid::spot_grid
