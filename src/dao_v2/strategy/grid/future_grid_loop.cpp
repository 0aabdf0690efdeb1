// The grid's main loop on the shared grid loop (grid_common::main_loop), the
// error report of the loops, the order-number window kept in line with the
// pair's cap on open orders, and the opening balance check.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

// The window is never narrowed below this many orders a side.
constexpr std::int64_t LEAST_WINDOW = 5;

}  // namespace

void FutureGrid::report_process_error(const std::string& fail_error) {
  const Json send_params = {{"error", fail_error}};
  const std::string log_str = lib::pyformat("%s %s", log_data(), fail_error);
  if (one_order) {
    one_order->send_log(Json(conf::log_key::PROCESS_ERROR), std::string(), std::string(conf::log_key::PROCESS_ERROR),
                        send_params, log_str, nullptr, true);
  }
  process_fail(std::string(conf::log_key::PROCESS_ERROR), lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error), send_params);
}

void FutureGrid::fit_order_window() {
  if (!one_order || !one_order->total_order_number) return;
  const auto total = static_cast<double>(*one_order->total_order_number);
  bool is_update = total < static_cast<double>(default_total_order_number);
  // The user's limit, halved as a fraction: 61 gives 30.5.
  if (limit_order_number > 0) is_update = total < static_cast<double>(limit_order_number) / 2;
  if (!is_update) return;
  max_order_number = std::max<std::int64_t>(static_cast<std::int64_t>(total / 2), LEAST_WINDOW);
  min_order_number = static_cast<std::int64_t>(static_cast<double>(max_order_number) * 0.8);
}

asio::awaitable<void> FutureGrid::check_balance() {
  auto self = shared_from_this();
  now_currency = init_currency;
  cal_price_interval();
  const std::optional<double> check_min_trade = co_await _calculate_min_trade();
  // An unsupported grid type has failed the grid already.
  if (!check_min_trade) co_return;
  co_await _check_min_balance(*check_min_trade);
}

asio::awaitable<void> FutureGrid::check_ratio() {
  // Nothing invested yet and no saved level: a first start.
  std::function<bool()> fresh = [this] { return now_currency.value_or(0) == 0 && order_list.empty(); };
  return grid_common::main_loop(shared_from_this(), std::move(fresh));
}

}  // namespace dao_v2::strategy::grid::future_grid
