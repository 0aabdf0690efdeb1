// The profit figures both grids report alike: the price that values the
// holdings, the yearly ratios, the "profitInfo" record and the profit curve.
// How the holdings are valued is each grid's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "dao_v2/strategy/profit_curve.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "lib/task_group.h"

namespace dao_v2::strategy::grid::grid_profit {

namespace asio = boost::asio;
using lib::Json;

// The investment that ratios divide by; none when there is nothing invested.
template <class Grid>
std::optional<double> investment(const Grid& g) {
  if (g.init_currency && *g.init_currency > 0) return g.init_currency;
  return std::nullopt;
}

// The price that values the holdings: the one given, else the ticker's last,
// else the grid's last price. A price of 0 or less is no price, and without
// any the holdings are not valued at all: valuing them at 0 would report a
// loss (or a gain on a short) that is not there.
template <class Grid>
std::optional<double> valuation_price(const Grid& g, std::optional<double> price) {
  price = grid_common::usable(price);
  if (!price && g.one_dao) {
    if (const auto ticker = g.one_dao->get_ticker()) price = grid_common::usable(ticker->last());
  }
  if (!price) price = grid_common::usable(g.last_price);
  return price;
}

// The yearly ratios of the profit figures as they stand; all three 0 while
// nothing is invested or the grid has no start time.
template <class Grid>
void set_year_ratios(Grid& g) {
  namespace curve = dao_v2::strategy::profit_curve;
  g.total_year_profit_ratio = 0;
  g.grid_year_profit_ratio = 0;
  g.float_year_profit_ratio = 0;
  const std::optional<double> capital = investment(g);
  if (!g.start_time || !capital) return;
  const std::int64_t now = g.core.clocks.wall_seconds();
  g.total_year_profit_ratio = curve::year_ratio(g.total_profit, *capital, now, *g.start_time);
  g.grid_year_profit_ratio = curve::year_ratio(g.now_win, *capital, now, *g.start_time);
  g.float_year_profit_ratio = curve::year_ratio(g.float_profit, *capital, now, *g.start_time);
}

// The "profitInfo" record: the profit figures as the status record carries them.
template <class Grid>
Json profit_record(const Grid& g) {
  Json r = Json::object();
  grid_record::put(r, g, grid_record::PROFIT_FIGURES<Grid>);
  return r;
}

// Hands the "profitInfo" record to a task of the grid's group: its failure
// never reaches the grid, and the run's exit awaits it.
void post_profit_record(lib::task_group::TaskGroup& tasks, std::shared_ptr<lib::request_channel::RequestChannel> channel,
                        Json record);

// Revalues the grid, sends its profit record when asked and, once the grid is
// triggered, adds today's point to its curve (then the status record when
// asked).
template <class Grid>
asio::awaitable<void> send_profit_info(std::shared_ptr<Grid> g, std::optional<double> price, bool send_profit,
                                       bool send_trend) {
  namespace curve = dao_v2::strategy::profit_curve;
  co_await g->get_profit_data(price);
  Json record = profit_record(*g);
  if (send_profit) {
    if (auto channel = g->conn_dao.lock()) post_profit_record(g->core.tasks, std::move(channel), std::move(record));
  }
  // Only a triggered grid keeps a curve.
  if (g->is_triggered != "1") co_return;

  curve::Curve c{g->win_percent_list, g->win_percent_interval, g->start_time};
  // The curve's percent is 0 while nothing is invested, as are the ratios.
  const double capital = investment(*g).value_or(0);
  const std::int64_t now = g->core.clocks.wall_seconds();
  curve::add_point(c, now, g->total_profit, capital, g->win_percent_interval_list,
                   static_cast<std::size_t>(std::max<std::int64_t>(g->win_percent_max_number, 0)));
  g->win_percent_list = std::move(c.points);
  g->win_percent_interval = c.interval;
  g->start_time = c.start_time;

  if (send_trend) g->post_send_info();
}

}  // namespace dao_v2::strategy::grid::grid_profit
