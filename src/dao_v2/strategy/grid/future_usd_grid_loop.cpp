// The grid's main loop: the opening checks of a fresh start, then one pass
// after another that lays the grid out once it is triggered, reads the price,
// keeps the order-number window in line with the pair's cap on open orders,
// arms the trailing, sends the periodic profit report, watches the price
// limits and the trigger, and now and then hands an order check to the loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "conf/loop_config.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

using conf::loop_config::LoopConfig;

// The pass counters' thresholds: the profit report, the trend flag riding on
// it, and the hand-off of an order check. Passes add fixed steps to them, so
// they count passes, not wall time.
constexpr double SEND_INTERVAL = 30;
constexpr double TREND_SEND_INTERVAL = 60;
constexpr double CHECK_ORDER_INTERVAL = 10;
// A price whose time lies further back than this (seconds) is refreshed from the candles.
constexpr std::int64_t STALE_SECONDS = 60;
// The window is never narrowed below this many orders a side.
constexpr std::int64_t LEAST_WINDOW = 5;

using grid_common::hand_off_order_check;
using grid_common::MAIN_LOOP;
using grid_common::ProcessEntry;
using grid_common::usable;

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

}  // namespace

void FutureUsdGrid::report_process_error(const std::string& fail_error) {
  const Json send_params = {{"error", fail_error}};
  const std::string log_str = lib::pyformat("%s %s", log_data(), fail_error);
  if (one_order) {
    one_order->send_log(Json(conf::log_key::PROCESS_ERROR), std::string(), std::string(conf::log_key::PROCESS_ERROR),
                        send_params, log_str, nullptr, true);
  }
  process_fail(std::string(conf::log_key::PROCESS_ERROR), lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error), send_params);
}

void FutureUsdGrid::fit_order_window() {
  if (!one_order || !one_order->total_order_number) return;
  const auto total = static_cast<double>(*one_order->total_order_number);
  bool is_update = total < static_cast<double>(default_total_order_number);
  // The user's limit, halved as a fraction: 61 gives 30.5.
  if (limit_order_number > 0) is_update = total < static_cast<double>(limit_order_number) / 2;
  if (!is_update) return;
  max_order_number = std::max<std::int64_t>(static_cast<std::int64_t>(total / 2), LEAST_WINDOW);
  min_order_number = static_cast<std::int64_t>(static_cast<double>(max_order_number) * 0.8);
}

asio::awaitable<void> FutureUsdGrid::check_balance() {
  auto self = shared_from_this();
  now_currency = init_currency;
  cal_price_interval();
  const std::optional<double> check_min_trade = co_await _calculate_min_trade();
  // An unsupported grid type has failed the grid already.
  if (!check_min_trade) co_return;
  co_await _check_min_balance(*check_min_trade);
}

asio::awaitable<void> FutureUsdGrid::check_ratio() {
  if (all_process.contains(MAIN_LOOP)) co_return;
  auto self = shared_from_this();
  ProcessEntry entry(all_process, MAIN_LOOP);
  // Outside the loop's handling: a failure here reaches the start command.
  co_await init_strategy_status();

  std::exception_ptr error;
  try {
    // Nothing invested yet and no saved level: a first start.
    const bool fresh = now_currency.value_or(0) == 0 && order_list.empty();
    if (fresh) {
      co_await check_balance();
      post_send_info(true);
      co_await check_api_error();
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
    report_process_error(lib::exception_util::get_msg(error));
  }

  double one_send_time = SEND_INTERVAL;
  double trend_send_time = TREND_SEND_INTERVAL;
  double check_order_time = 0;
  // Later changes of the fields do not reach a running loop.
  const double pass_sleep = sleep_interval;
  const double pass_add = add_interval;
  while (run_state) {
    error = nullptr;
    try {
      if (is_triggered == "1") {
        if (!start_time || *start_time <= 0) start_time = now_seconds();
        co_await init_order();
      }
      co_await grid_common::pass_pause(pass_sleep);
      check_order_time += pass_sleep;

      fit_order_window();

      CachePrice price = co_await get_cache_price();
      price.price = usable(price.price);
      if (!price.price || (price.time && *price.time + STALE_SECONDS < now_seconds())) {
        co_await get_last_kline();
        price.price = usable(last_price);
      }
      if (price.price && can_move == "0" && init_max_price && init_min_price && *init_max_price > *price.price &&
          *price.price > *init_min_price) {
        can_move = "1";
      }
      one_send_time += pass_add;
      trend_send_time += pass_add;
      if (price.price) {
        last_price = *price.price;
        if (one_send_time >= SEND_INTERVAL) {
          one_send_time = 0;
          bool send_trend = false;
          if (trend_send_time >= TREND_SEND_INTERVAL) {
            trend_send_time = 0;
            send_trend = true;
          }
          co_await send_profit_info(price.price, true, send_trend);
        }
        co_await check_limit(*price.price);
      }
      if (is_check_state) {
        double trigger_time = 0;
        if (price.time) trigger_time = static_cast<double>(*price.time);
        co_await check_trigger(price.price, price.lowest, price.highest, trigger_time);
      }
      // Only a pass that saw a trade launches the check; the count waits for one.
      if ((price.lowest || price.highest) && check_order_time > CHECK_ORDER_INTERVAL) {
        check_order_time = 0;
        hand_off_order_check(self, price);
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
      report_process_error(lib::exception_util::get_msg(error));
    }
  }
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
