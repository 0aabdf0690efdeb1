// The order check of the futures grid: the loop that runs a pass every ten
// seconds, the pass that trails the grid one step when the market has left
// its range or else keeps each side's order window and asks the exchange
// about the live orders nearest the market outward; the sweep that books
// levels whose orders left the exchange's open-order list; and the look at
// the book position beside the account's.
//
// Order queries are the costly part, so each side's walk stops at the first
// order that is not finished and, until a fill is found, at a level that
// fresh market data shows unreached when it was asked about shortly before.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace nu = lib::number_util;

using grid_common::FlagHold;
using grid_common::order_id_text;
// The loop's period, and what each check adds to check_list_time.
using grid_common::ORDER_CHECK_PERIOD;
// The loop's look for a first price.
constexpr std::chrono::milliseconds PRICE_WAIT{1000};
// Market data younger than this shows where the price is; a level it shows
// unreached is asked about again only after this long.
constexpr std::int64_t FRESH_WINDOW = 120;
// The reconciliation's pause after each order it looks up.
constexpr double OPEN_ORDER_LOOKUP_PAUSE = 5;
constexpr std::chrono::milliseconds OPEN_ORDER_RECONCILE_PERIOD{60'000};


int places_of(const std::optional<std::int64_t>& precision) {
  return static_cast<int>(precision.value_or(0));
}

// The fields of one half of a level, so one walk serves both sides.
struct CheckedHalf {
  std::string CacheOrder::*order_id;
  double CacheOrder::*price;
  double CacheOrder::*finish_amount;
  double CacheOrder::*cache_amount;
};
constexpr CheckedHalf BID{&CacheOrder::bid_order_id, &CacheOrder::bid_price, &CacheOrder::bid_finish_amount,
                   &CacheOrder::bid_cache_amount};
constexpr CheckedHalf ASK{&CacheOrder::ask_order_id, &CacheOrder::ask_price, &CacheOrder::ask_finish_amount,
                   &CacheOrder::ask_cache_amount};

const CheckedHalf& checked_half_of(bool is_bid) {
  if (is_bid) return BID;
  return ASK;
}

// One level's held sheets as the position sync counts them, each step rounded.
void add_book_position(const OrderList& table, int places, double& long_sheet, double& short_sheet) {
  for (const std::string& id : table.ids()) {
    const LevelPtr level = table.find(id);
    if (!level) continue;
    if (level->order_type == "l") {
      if (level->order_side == "0") {
        long_sheet = nu::plain_round(long_sheet + level->bid_cache_amount, places);
        long_sheet = nu::plain_round(long_sheet + level->ask_left_amount, places);
      } else if (level->order_side == "1") {
        long_sheet = nu::plain_round(long_sheet + level->bid_finish_amount, places);
        long_sheet = nu::plain_round(long_sheet + level->ask_left_amount, places);
        long_sheet = nu::plain_round(long_sheet - level->ask_cache_amount, places);
      }
    } else if (level->order_type == "s") {
      if (level->order_side == "0") {
        short_sheet = nu::plain_round(short_sheet + level->ask_finish_amount, places);
        short_sheet = nu::plain_round(short_sheet + level->bid_left_amount, places);
        short_sheet = nu::plain_round(short_sheet - level->bid_cache_amount, places);
      } else if (level->order_side == "1") {
        short_sheet = nu::plain_round(short_sheet + level->ask_cache_amount, places);
        short_sheet = nu::plain_round(short_sheet + level->bid_left_amount, places);
      }
    }
  }
}

}  // namespace

// ---- the loop -------------------------------------------------------------------

asio::awaitable<void> FutureGrid::check_order_thread() {
  const auto self = shared_from_this();
  // No check before the grid has a price; the wait counts as no pass.
  const grid_common::Ready priced = [this]() -> asio::awaitable<bool> {
    const std::function<bool()> has_price = [this] { return last_price > 0; };
    co_return co_await lib::periodic::wait_until(has_price, PRICE_WAIT, std::numeric_limits<std::int64_t>::max(),
                                                 core.run_state.token());
  };
  // The open-order reconciliation, for a grid that runs it: after the pass,
  // once a minute, outside the pass's lock.
  runtime::core::Every reconcile = core.every("open-order reconciliation", OPEN_ORDER_RECONCILE_PERIOD,
                                              [this] { return check_list(); });
  const lib::periodic::Pass check = [this, &reconcile]() -> asio::awaitable<void> {
    bool list_due = false;
    check_list_time += ORDER_CHECK_PERIOD;
    if (check_list_time > check_list_interval) {
      check_list_time = 0;
      list_due = true;
    }
    co_await check_order_process(std::nullopt, std::nullopt, std::nullopt, std::nullopt, list_due);
    if (reconciles_open_orders && is_triggered == "1" && is_check_state) co_await reconcile.run_due();
  };
  co_await grid_common::order_check_loop(self, check, priced);
}

// ---- one pass ---------------------------------------------------------------------

asio::awaitable<void> FutureGrid::check_order_process(std::optional<double> last_price_,
                                                         std::optional<double> max_check_price,
                                                         std::optional<double> min_check_price,
                                                         std::optional<double> last_time, bool) {
  // The reconciliation mark is not acted upon: the sweep's pauses would hold
  // the pass lock for seconds per level.
  if (check_order_lock) co_return;
  const auto self = shared_from_this();
  FlagHold lock(check_order_lock);
  std::exception_ptr error;
  try {
    co_await check_order_pass(last_price_, max_check_price, min_check_price, last_time);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  report_process_error(lib::exception_util::get_msg(error));
}

asio::awaitable<void> FutureGrid::check_order_pass(std::optional<double> last_price_,
                                                      std::optional<double> max_check_price,
                                                      std::optional<double> min_check_price,
                                                      std::optional<double> last_time) {
  if (is_triggered != "1" || !is_check_state || !core.run_state || is_cancel_all) co_return;
  if (order_list.empty()) co_return;
  if (last_price <= 0) {
    co_await get_cache_price();
    if (last_price <= 0) co_return;
  }

  if (last_time && start_time && *last_time > static_cast<double>(*start_time) && can_move == "1") {
    const bool moved = co_await check_order_move(last_price_, max_check_price, min_check_price);
    if (moved) co_return;
  }

  // Split the levels into the two sides, nearest the market first.
  grid_common::SideSplit sides = grid_common::split_sides(*this, &CacheOrder::order_side);
  const bool check_init = sides.check_init;
  if (sides.untouched(min_check_price, max_check_price)) co_return;

  co_await check_bid_number(sides.bids);
  co_await check_ask_number(sides.asks);

  if (!init_price && one_dao) {
    // A price of 0 or less is no opening price.
    if (const auto now_ticker = one_dao->get_ticker(); now_ticker && now_ticker->last() && *now_ticker->last() > 0) {
      init_price = *now_ticker->last();
    }
  }

  co_await check_bid_list(std::move(sides.bids), min_check_price, check_init);
  co_await check_ask_list(std::move(sides.asks), max_check_price, check_init);

  if (check_init) {
    for (const std::string& id : order_list.ids()) {
      const LevelPtr level = order_list.find(id);
      if (level && level->first == "1") level->first = "0";
    }
  }
  if (must_send_info) {
    must_send_info = false;
    post_send_info(true);
  }
}

// ---- trailing ---------------------------------------------------------------------

asio::awaitable<bool> FutureGrid::check_order_move(std::optional<double> last_price_,
                                                      std::optional<double> max_check_price,
                                                      std::optional<double> min_check_price) {
  // A grid without its range or step has nothing to trail.
  if (!max_price || !min_price || !price_interval || !one_order) co_return false;
  const int places = places_of(one_order->price_precision);
  const double step = *price_interval;

  if (move_up_price > 0 && move_up_state == "0") {
    std::optional<double> next_max;
    if (type == "1") next_max = *max_price + step;
    if (type == "2") next_max = *max_price * step;
    if (next_max) {
      const double check_max_price = nu::plain_round(*next_max, places);
      if (check_max_price >= move_up_price) {
        // The next step would reach the ceiling: trailing up is over for good.
        move_up_state = "1";
      } else {
        bool beyond = false;
        if (max_check_price && *max_check_price > 0 && *max_check_price > *max_price) {
          lib::log_util::info(lib::pyformat("当前最大价格 %s, 当前网格上限 %s", *max_check_price, *max_price));
          beyond = true;
        } else if (last_price_ && *last_price_ > 0 && *last_price_ > *max_price) {
          lib::log_util::info(lib::pyformat("当前最新价格 %s, 当前网格上限 %s", *last_price_, *max_price));
          beyond = true;
        }
        if (beyond) {
          co_await move_up_order(check_max_price);
          co_return true;
        }
      }
    }
  }

  if (move_down_price > 0 && move_down_state == "0") {
    std::optional<double> next_min;
    if (type == "1") next_min = *min_price - step;
    if (type == "2") next_min = *min_price / step;
    if (next_min) {
      const double check_min_price = nu::plain_round(*next_min, places);
      if (check_min_price <= move_down_price) {
        move_down_state = "1";
      } else {
        bool beyond = false;
        if (min_check_price && *min_check_price > 0 && *min_check_price < *min_price) {
          lib::log_util::info(lib::pyformat("当前最小价格 %s, 当前网格下限 %s", *min_check_price, *min_price));
          beyond = true;
        } else if (last_price_ && *last_price_ > 0 && *last_price_ < *min_price) {
          lib::log_util::info(lib::pyformat("当前最新价格 %s, 当前网格下限 %s", *last_price_, *min_price));
          beyond = true;
        }
        if (beyond) {
          co_await move_down_order(check_min_price);
          co_return true;
        }
      }
    }
  }
  co_return false;
}

// ---- level polling ----------------------------------------------------------------

asio::awaitable<void> FutureGrid::check_bid_list(SortList bid_sort_list, std::optional<double>,
                                                    bool check_init) {
  co_await check_side_list(true, std::move(bid_sort_list), check_init);
}

asio::awaitable<void> FutureGrid::check_ask_list(SortList ask_sort_list, std::optional<double>,
                                                    bool check_init) {
  co_await check_side_list(false, std::move(ask_sort_list), check_init);
}

asio::awaitable<void> FutureGrid::check_side_list(bool is_bid, SortList sort_list, bool check_init) {
  const auto self = shared_from_this();
  const CheckedHalf& half = checked_half_of(is_bid);
  // Market data carries the exchange's times; the level's own polls are spaced on the steady clock.
  const double fresh_after = static_cast<double>(core.clocks.wall_seconds() - FRESH_WINDOW);
  bool has_filled = false;
  for (const auto& entry : sort_list) {
    if (!core.run_state || is_cancel_all) break;
    const std::string cache_id = entry.first;
    const LevelPtr level = order_list.find(cache_id);
    if (!level || ((*level).*half.order_id).empty()) continue;
    if (!has_filled) {
      // Whether fresh market data shows the price away from the level. A
      // candle extreme of 0 is no price, on either side.
      const double level_price = (*level).*half.price;
      bool price_not_match = false;
      if (is_bid) {
        price_not_match = (last_kline_time > fresh_after && last_kline_min_price > 0 &&
                           last_kline_min_price > level_price) ||
                          (last_ticker_time > fresh_after && last_price > 0 && last_price > level_price);
      } else {
        price_not_match = (last_kline_time > fresh_after && last_kline_max_price > 0 &&
                           last_kline_max_price < level_price) ||
                          (last_ticker_time > fresh_after && last_price > 0 && last_price < level_price);
      }
      if (price_not_match && grid_common::within(core.clocks, level->last_check_time, FRESH_WINDOW)) break;
    }
    level->last_check_time = core.clocks.steady_seconds();
    const Json order_id = (*level).*half.order_id;
    auto answer = co_await one_dao->get_order_return_code(order_id, false, false, true);
    co_await check_response_code(answer.code);
    const auto create_time = grid_common::order_time(*level, is_bid);
    if (one_order->check_order_finish(answer.result, create_time)) {
      has_filled = true;
      level->check_number = 0;
      if (is_bid) {
        co_await check_bid(cache_id, std::move(answer.result), false, check_init);
      } else {
        co_await check_ask(cache_id, std::move(answer.result), false, check_init);
      }
      continue;
    }
    co_await book_part_fill(is_bid, level, order_id, std::move(answer.result));
    break;
  }
}

asio::awaitable<void> FutureGrid::book_part_fill(bool is_bid, LevelPtr level, Json polled_id,
                                                    std::optional<Order> order) {
  if (!order || !level) co_return;
  const double filled = nu::get_number(order->filled, 0).value_or(0);
  if (!(filled > 0)) co_return;
  const CheckedHalf& half = checked_half_of(is_bid);
  // The level may have moved on to another order while the poll was out; the
  // old order's fill must not be added to the new one's figures.
  if ((*level).*half.order_id != polled_id.get<std::string>()) co_return;
  (*level).*half.cache_amount =
      nu::plain_round((*level).*half.finish_amount + filled, places_of(one_order->amount_precision));
  co_await update_now_position();
}

// ---- position sync ----------------------------------------------------------------

asio::awaitable<void> FutureGrid::sync_position() {
  const auto self = shared_from_this();
  if (core.run_state && !is_cancel_all) {
    const std::optional<std::string> position_mode = co_await one_dao->get_position_mode_str();
    if (!position_mode || *position_mode != conf::constant_config::POSITION_MODE_DUAL) co_return;
  }
  const int places = places_of(one_order->amount_precision);
  double long_sheet = 0;
  double short_sheet = 0;
  // Parked levels still hold their part of the position.
  add_book_position(order_list, places, long_sheet, short_sheet);
  add_book_position(cache_order_list, places, long_sheet, short_sheet);
  if (long_sheet > 0 || short_sheet > 0) {
    // The first read refreshes the position cache; the second reads it.
    const Json long_total_sheet = co_await one_dao->get_long_total_position(true);
    const Json short_total_sheet = co_await one_dao->get_short_total_position(false);
    static_cast<void>(long_total_sheet);
    static_cast<void>(short_total_sheet);
  }
}

// ---- open-order reconciliation ------------------------------------------------------

asio::awaitable<void> FutureGrid::check_list() {
  if (check_list_lock) co_return;
  const auto self = shared_from_this();
  FlagHold lock(check_list_lock);

  const auto orders = co_await one_dao->get_open_orders(false, true);
  if (!orders || orders->empty()) co_return;
  std::set<std::string> open_orders;
  for (const Order& order : *orders) open_orders.insert(order_id_text(order.order_id));

  for (const std::string& cache_id : order_list.ids()) {
    if (!core.run_state || is_cancel_all) co_return;
    const LevelPtr level = order_list.find(cache_id);
    if (!level) continue;
    bool is_bid = true;
    if (level->order_side == "0" && !level->bid_order_id.empty()) {
      is_bid = true;
    } else if (level->order_side == "1" && !level->ask_order_id.empty()) {
      is_bid = false;
    } else {
      continue;
    }
    const CheckedHalf& half = checked_half_of(is_bid);
    const Json order_id = (*level).*half.order_id;
    if (open_orders.contains(order_id.get<std::string>())) continue;

    auto answer = co_await one_dao->get_order_return_code(order_id, false, false, true);
    co_await check_response_code(answer.code);
    const auto create_time = grid_common::order_time(*level, is_bid);
    if (one_order->check_order_finish(answer.result, create_time)) {
      level->check_number = 0;
      if (is_bid) {
        co_await check_bid(cache_id, std::move(answer.result));
      } else {
        co_await check_ask(cache_id, std::move(answer.result));
      }
    } else {
      co_await book_part_fill(is_bid, level, order_id, std::move(answer.result));
    }
    co_await core.sleep(OPEN_ORDER_LOOKUP_PAUSE);
  }
}

}  // namespace dao_v2::strategy::grid::future_grid
