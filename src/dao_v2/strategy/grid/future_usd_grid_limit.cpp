// The price-limit watch: tells the host whether the price is above, below or
// inside the grid's range (the trailing limits widen it), and warns once per
// excursion when the price has stayed outside for too long.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

// The unchanged status is looked at for a repeat at most this often (seconds).
constexpr double LIMIT_LOG_CHECK_GAP = 5;

// A price exactly at a limit counts as inside here, while the excursion
// timers already count it as outside.
using grid_common::price_status;

}  // namespace

asio::awaitable<void> FutureUsdGrid::check_limit(double last_price_) {
  // A price of 0 or less says nothing about the range; letting the timers run
  // on it would warn of an excursion that never happened.
  if (!(last_price_ > 0) || !std::isfinite(last_price_)) co_return;
  auto self = shared_from_this();
  const double now_raw = co_await lib::time_util::get_now_time(one_dao);
  const double now_time = std::floor(now_raw);
  // The excursion is timed from the first look at the price, so a grid that
  // starts outside its range warns only after the full interval.
  if (!limit_watch_started) {
    limit_watch_started = true;
    exceed_up_time = now_time;
    exceed_down_time = now_time;
  }
  const double top = max_price.value_or(0);
  const double bottom = min_price.value_or(0);
  double check_max_price = top;
  if (move_up_price > top && top > 0) check_max_price = move_up_price;
  double check_min_price = bottom;
  if (bottom > move_down_price && move_down_price > 0) check_min_price = move_down_price;

  if (last_price_ < check_max_price) {
    exceed_up_time = now_time;
    exceed_up_status = false;
  }
  if (last_price_ > check_min_price) {
    exceed_down_time = now_time;
    exceed_down_status = false;
  }
  // One warning per call, the upper side first; the flag is set before the
  // send, so a failed warning is not repeated for the same excursion.
  if (!exceed_up_status && exceed_up_time + exceed_limit_start_interval < now_time) {
    exceed_up_status = true;
    co_await send_limit_warn("up");
  } else if (!exceed_down_status && exceed_down_time + exceed_limit_start_interval < now_time) {
    exceed_down_status = true;
    co_await send_limit_warn("down");
  }

  const std::string current(price_status(last_price_, check_max_price, check_min_price));
  if (last_price_warning_status != current) {
    last_price_warning_status = current;
    last_price_warning_send_time = now_time;
    if (one_order) one_order->send_log(current);
  }
  if (now_time - exceed_limit_log_send_time > LIMIT_LOG_CHECK_GAP) {
    exceed_limit_log_send_time = now_time;
    if (now_time - last_price_warning_send_time >= price_warning_sync_interval) {
      last_price_warning_send_time = now_time;
      if (one_order) one_order->send_log(current);
    }
  }
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
