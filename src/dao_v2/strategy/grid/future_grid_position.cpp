// The grid's own picture of what its levels hold, taken from the level
// records alone (no request), and the count of open orders per side.
//
// Long holdings count positive, short ones negative. What a level holds
// depends on the half it works next: a long level waiting to buy holds what
// its buy has bought so far plus the remainder it carries; waiting to sell,
// what it bought plus the remainder, less what its live sell has sold. A
// short level is the mirror, counted negative.
#include <cstdint>
#include <string>
#include <utility>

#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return a value; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace nu = lib::number_util;


// Levels of the side whose order is open; the walk gives up as soon as the
// grid stops or cancels everything.
template <class Counts>
std::int64_t open_orders(const FutureGrid& grid, Counts counts) {
  std::int64_t number = 0;
  for (const auto& [id, level] : grid.order_list) {
    if (!grid.core.run_state || grid.is_cancel_all) break;
    if (level && counts(*level)) ++number;
  }
  return number;
}

}  // namespace

asio::awaitable<std::pair<double, double>> FutureGrid::_cal_position(const OrderList& table) {
  const std::int64_t places = one_order->amount_precision.value_or(0);
  double long_sheet = 0;
  double short_sheet = 0;
  // Each step is rounded on its own, so the totals do not drift with the double sums.
  for (const auto& [id, level] : table) {
    if (!level) continue;
    const CacheOrder& one = *level;
    if (one.order_type == "l" && one.order_side == "0") {
      long_sheet = nu::plain_round(long_sheet + one.bid_cache_amount + one.ask_left_amount, places);
    } else if (one.order_type == "l" && one.order_side == "1") {
      long_sheet = nu::plain_round(long_sheet + one.bid_finish_amount + one.ask_left_amount, places);
      long_sheet = nu::plain_round(long_sheet - one.ask_cache_amount, places);
    } else if (one.order_type == "s" && one.order_side == "0") {
      short_sheet = nu::plain_round(short_sheet - one.ask_finish_amount - one.bid_left_amount, places);
      short_sheet = nu::plain_round(short_sheet + one.bid_cache_amount, places);
    } else if (one.order_type == "s" && one.order_side == "1") {
      short_sheet = nu::plain_round(short_sheet - one.ask_cache_amount - one.bid_left_amount, places);
    }
  }
  co_return std::pair<double, double>(long_sheet, short_sheet);
}

asio::awaitable<void> FutureGrid::update_now_position() {
  const std::pair<double, double> active = co_await _cal_position(order_list);
  const std::pair<double, double> parked = co_await _cal_position(cache_order_list);
  const std::int64_t places = one_order->amount_precision.value_or(0);
  now_position = nu::plain_round(((active.first + active.second) + parked.first) + parked.second, places);
  lib::log_util::info(lib::pyformat("当前仓位 %s", now_position));
}

std::int64_t FutureGrid::get_bid_order_number() const {
  return open_orders(*this, [](const CacheOrder& level) { return level.order_side == "0" && !level.bid_order_id.empty(); });
}

std::int64_t FutureGrid::get_ask_order_number() const {
  return open_orders(*this, [](const CacheOrder& level) { return level.order_side == "1" && !level.ask_order_id.empty(); });
}

}  // namespace dao_v2::strategy::grid::future_grid
