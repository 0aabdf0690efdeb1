// The order check of the grid: one pass decides whether the grid trails,
// keeps the order window on both sides, asks the exchange about the live
// orders nearest the market outward and has the finished ones booked; and the
// sweep that books levels whose orders left the exchange's open-order list.
//
// Order queries are the costly part, so each side's scan stops at the first
// order that is not finished and, until a fill is found, at a level that
// fresh market data shows unreached when it was asked about shortly before.
#include <algorithm>
#include <exception>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

namespace nu = lib::number_util;

// Market data younger than this shows where the price is; a level it shows
// unreached is asked about again only after this long.
constexpr std::int64_t FRESH_WINDOW = 120;
// The pause of the reconciliation after each order it looks up.
constexpr double OPEN_ORDER_LOOKUP_PAUSE = 5;


// A price of 0 or less is no price.
std::optional<double> positive_price(std::optional<double> price) {
  if (price && *price > 0) return price;
  return std::nullopt;
}

// Holds check_order_lock or check_list_lock while a pass or a sweep runs.
using grid_common::FlagHold;
using grid_common::order_id_text;

}  // namespace

void SpotGrid::hand_off_send_info() {
  runtime::run_steps::hand_off(core.tasks,
                               [](std::shared_ptr<SpotGrid> self) -> asio::awaitable<void> {
                                 try {
                                   co_await self->send_info(true, true);
                                 } catch (const std::exception& e) {
                                   self->log_info(lib::exception_util::get_msg(e));
                                 }
                               }(shared_from_this()),
                               "send info");
}

asio::awaitable<void> SpotGrid::check_order_process(std::optional<double> last_price,
                                                    std::optional<double> max_check_price,
                                                    std::optional<double> min_check_price,
                                                    std::optional<double> last_time) {
  if (check_order_lock) co_return;
  const auto self = shared_from_this();
  FlagHold lock(check_order_lock);
  std::exception_ptr error;
  try {
    const std::optional<double> last = positive_price(last_price);
    const std::optional<double> highest = positive_price(max_check_price);
    const std::optional<double> lowest = positive_price(min_check_price);
    co_await check_order_pass(last, highest, lowest, last_time);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) report_process_error(lib::exception_util::get_msg(error));
}

asio::awaitable<void> SpotGrid::check_order_pass(std::optional<double> last_price,
                                                 std::optional<double> max_check_price,
                                                 std::optional<double> min_check_price,
                                                 std::optional<double> last_time) {
  if (is_triggered != "1" || !is_check_state || !core.run_state || is_cancel_all || order_list.empty()) co_return;
  if (this->last_price <= 0) co_await get_cache_price();
  if (this->last_price <= 0) co_return;

  if (last_time && start_time && *last_time > static_cast<double>(*start_time) && can_move == "1") {
    const bool moved = co_await check_order_move(last_price, max_check_price, min_check_price);
    if (moved) co_return;
  }

  // Split the levels into the two sides, nearest the market first.
  grid_common::SideSplit sides = grid_common::split_sides(*this, &CacheOrder::state);
  const bool check_init = sides.check_init;

  co_await check_bid_number(sides.bids);
  co_await check_ask_number(sides.asks);
  if (sides.untouched(min_check_price, max_check_price)) co_return;

  bool is_check_balance = co_await check_order_side(true, std::move(sides.bids), check_init);

  if (!init_price && one_dao) {
    if (const auto ticker = one_dao->get_ticker(); ticker && ticker->last() && *ticker->last() > 0) {
      init_price = *ticker->last();
    }
  }
  if (check_init) {
    for (const std::string& id : order_list.ids()) {
      const LevelPtr level = order_list.find(id);
      if (level && level->first == "1") level->first = "0";
    }
  }

  const bool ask_filled = co_await check_order_side(false, std::move(sides.asks), false);
  is_check_balance = is_check_balance || ask_filled;

  if (is_check_balance) co_await sync_balance();
  if (must_send_info) {
    must_send_info = false;
    hand_off_send_info();
  }
}

asio::awaitable<bool> SpotGrid::check_order_move(std::optional<double> last_price,
                                                 std::optional<double> max_check_price,
                                                 std::optional<double> min_check_price) {
  if (!price_interval) cal_price_interval();
  if (!price_interval || !max_price || !min_price) co_return false;
  const std::int64_t price_precision = one_order->price_precision.value_or(0);
  const double step = *price_interval;

  if (move_up_price > 0 && move_up_state == "0") {
    double next_max = *max_price * step;
    if (type == "1") next_max = *max_price + step;
    const double check_max_price = nu::plain_round(next_max, price_precision);
    if (check_max_price >= move_up_price) {
      move_up_state = "1";
    } else {
      bool beyond = false;
      if (max_check_price && *max_check_price > check_max_price) {
        lib::log_util::info(lib::pyformat("当前最大价格 %s, 大于预估网格上限 %s, 当前网格上限 %s", *max_check_price,
                                          check_max_price, *max_price));
        beyond = true;
      } else if (last_price && *last_price > check_max_price) {
        lib::log_util::info(lib::pyformat("当前最新价格 %s, 大于预估网格上限 %s, 当前网格上限 %s", *last_price,
                                          check_max_price, *max_price));
        beyond = true;
      }
      if (beyond) {
        co_await move_up_order(check_max_price);
        co_return true;
      }
    }
  }

  if (move_down_price > 0 && move_down_state == "0") {
    double next_min = *min_price / step;
    if (type == "1") next_min = *min_price - step;
    const double check_min_price = nu::plain_round(next_min, price_precision);
    if (check_min_price <= move_down_price) {
      move_down_state = "1";
    } else {
      bool beyond = false;
      if (min_check_price && *min_check_price < check_min_price) {
        lib::log_util::info(lib::pyformat("当前最小价格 %s, 小于预估网格下限 %s, 当前网格下限 %s", *min_check_price,
                                          check_min_price, *min_price));
        beyond = true;
      } else if (last_price && *last_price < check_min_price) {
        lib::log_util::info(lib::pyformat("当前最新价格 %s, 小于预估网格下限 %s, 当前网格下限 %s", *last_price,
                                          check_min_price, *min_price));
        beyond = true;
      }
      if (beyond) {
        co_await move_down_order(check_min_price);
        co_return true;
      }
    }
  }
  co_return false;
}

asio::awaitable<bool> SpotGrid::check_order_side(bool is_bid, std::vector<std::pair<std::string, double>> sort_list,
                                                 bool check_init) {
  bool is_check_balance = false;
  // Market data carries the exchange's times; the level's own polls are spaced on the steady clock.
  const double fresh_after = static_cast<double>(core.clocks.wall_seconds() - FRESH_WINDOW);
  bool has_filled = false;
  for (const auto& [id, price] : sort_list) {
    if (!core.run_state || is_cancel_all) break;
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    const std::string order_id = is_bid ? level->bid_order_id : level->ask_order_id;
    if (order_id.empty()) continue;
    if (!has_filled) {
      // Whether fresh market data shows the price away from the level.
      bool price_not_match = false;
      if (is_bid) {
        price_not_match = (last_kline_time > fresh_after && 0 < last_kline_min_price &&
                           last_kline_min_price > level->bid_price) ||
                          (last_ticker_time > fresh_after && last_price > 0 && last_price > level->bid_price);
      } else {
        price_not_match = (last_kline_time > fresh_after && 0 < last_kline_max_price &&
                           last_kline_max_price < level->ask_price) ||
                          (last_ticker_time > fresh_after && last_price > 0 && last_price < level->ask_price);
      }
      if (price_not_match && grid_common::within(core.clocks, level->last_check_time, FRESH_WINDOW)) break;
    }
    level->last_check_time = core.clocks.steady_seconds();
    auto [code, order] = co_await one_dao->get_order_return_code(Json(order_id), false, false, true);
    co_await check_response_code(code);
    if (!one_order->check_order_finish(order, grid_common::order_time(*level, is_bid))) break;
    has_filled = true;
    is_check_balance = true;
    if (is_bid) {
      co_await check_bid(id, std::move(order), false, Json(check_init));
    } else {
      co_await check_ask(id, std::move(order));
    }
  }
  co_return is_check_balance;
}

asio::awaitable<void> SpotGrid::check_open_order_list() {
  const auto self = shared_from_this();
  co_await sync_balance();
  if (check_list_lock) co_return;
  FlagHold lock(check_list_lock);

  const auto orders = co_await one_dao->get_open_orders(false, true);
  if (!orders || orders->empty()) co_return;
  std::set<std::string> open_orders;
  for (const Order& order : *orders) open_orders.insert(order_id_text(order.order_id));

  for (const std::string& id : order_list.ids()) {
    if (!core.run_state || is_cancel_all) break;
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    const bool is_bid = level->state == "0";
    if (!is_bid && level->state != "1") continue;
    const std::string order_id = is_bid ? level->bid_order_id : level->ask_order_id;
    if (order_id.empty() || open_orders.count(order_id) != 0) continue;

    const auto create_time = grid_common::order_time(*level, is_bid);
    auto [code, order] = co_await one_dao->get_order_return_code(Json(order_id), false, false, true);
    co_await check_response_code(code);
    if (one_order->check_order_finish(order, create_time)) {
      if (is_bid) {
        co_await check_bid(id, std::move(order));
      } else {
        co_await check_ask(id, std::move(order));
      }
    }
    co_await core.sleep(OPEN_ORDER_LOOKUP_PAUSE);
  }
}

}  // namespace dao_v2::strategy::grid::spot_grid
