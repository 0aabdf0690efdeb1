// The run of a grid on the shared grid run (grid_common): the start command,
// the main loop and the order-check loop with what the spot grid adds; the
// grid's reference prices.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

// A time above this is in milliseconds.
constexpr std::int64_t LARGEST_SECONDS = 99999999999;

using grid_common::read_ticker;
using grid_common::TickerRead;
using grid_common::usable;

}  // namespace

// ---- log tags ----

std::string SpotGrid::log_data() const { return lib::pyformat("grid %s %s", identifier, strategy_id); }

void SpotGrid::log_info(const std::string& msg, bool is_print, bool import_data) const {
  lib::log_util::info(lib::pyformat("grid %s %s %s", identifier, strategy_id, msg), is_print, import_data);
}

void SpotGrid::report_process_error(const std::string& fail_error) {
  const Json send_params = {{"error", fail_error}};
  const std::string log_str = lib::pyformat("%s %s", log_data(), fail_error);
  if (one_order) {
    one_order->send_log(Json(conf::log_key::PROCESS_ERROR), std::string(), std::string(conf::log_key::PROCESS_ERROR),
                        send_params, log_str, nullptr, true);
  }
  process_fail(std::string(conf::log_key::PROCESS_ERROR), lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error), send_params);
}

// ---- stop or pause ----

bool SpotGrid::check_stop() { return grid_common::status_stops(*this); }

// ---- the run ----

// The run's own frames are those of the shared bodies: the forwarders below
// are plain calls, so an idle grid holds no frame of theirs.
asio::awaitable<void> SpotGrid::start(Json params_) {
  grid_common::RunPolicy policy;
  policy.trades_optional = true;
  policy.final_trend = false;
  SpotGrid* grid = this;
  policy.close_out = [grid]() -> asio::awaitable<void> { co_await grid->sell_all(); };
  return grid_common::run_grid(shared_from_this(), std::move(params_), std::move(policy));
}

// ---- main loop ----

asio::awaitable<void> SpotGrid::check_ratio() {
  std::function<bool()> fresh = [this] { return now_coin == 0.0 && now_currency == 0.0 && order_list.empty(); };
  return grid_common::main_loop(shared_from_this(), std::move(fresh));
}

void SpotGrid::fit_order_window() {
  if (!one_order || !one_order->total_order_number) return;
  const std::int64_t total = *one_order->total_order_number;
  bool is_update = total < default_total_order_number;
  if (limit_order_number > 0) is_update = static_cast<double>(total) < static_cast<double>(limit_order_number) / 2;
  if (!is_update) return;
  max_order_number = std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(total) / 2), 5);
  min_order_number = static_cast<std::int64_t>(static_cast<double>(max_order_number) * 0.8);
}

// ---- order-check loop ----

asio::awaitable<void> SpotGrid::check_order_thread() {
  if (account->rules().open_order_sweep) {
    const auto period = std::chrono::milliseconds(std::llround(check_list_interval * 1000));
    open_order_sweep.emplace(
        core.every("open orders", period, [this]() -> asio::awaitable<void> { co_await check_open_order_list(); }));
  }
  lib::periodic::Pass check = [this]() -> asio::awaitable<void> {
    co_await check_order_process();
    co_await sweep_open_orders_due();
  };
  return grid_common::order_check_loop(shared_from_this(), std::move(check));
}

asio::awaitable<void> SpotGrid::sweep_open_orders_due() {
  // Before the layout there is nothing to reconcile; the period waits for it.
  if (!open_order_sweep || is_triggered != "1" || !is_check_state || order_list.empty()) co_return;
  co_await open_order_sweep->run_due();
}

// ---- reference prices ----

CachePrice SpotGrid::fold_cache_price() {
  CachePrice result;
  std::int64_t last_time = 0;
  const TickerRead ticker = read_ticker(*one_dao, ticker_memo);
  result.price = ticker.price;
  last_time = ticker.time;

  // Each pushed trade is folded exactly once: the list is cleared here.
  const model::market_data::TradeList& trades = cache_trade;
  std::optional<double> last_trade_price;
  std::int64_t last_trade_time = 0;
  for (const auto& trade : trades) {
    const std::optional<double> now_price = usable(trade.price);
    if (!now_price) continue;
    if (!result.lowest || *result.lowest > *now_price) result.lowest = now_price;
    if (!result.highest || *result.highest < *now_price) result.highest = now_price;
    // A trade without a readable time counts for the extremes only: it cannot
    // be placed against the others.
    const std::optional<std::int64_t> one_time = model::market_data::whole_number(trade.fields.find("date"));
    if (!one_time) continue;
    if (!last_trade_price || *one_time >= last_trade_time) {
      last_trade_price = now_price;
      last_trade_time = *one_time;
    }
  }
  cache_trade.clear();
  if (last_trade_price) {
    result.price = last_trade_price;
    last_time = last_trade_time;
  }
  if (last_time > LARGEST_SECONDS) last_time /= 1000;
  if (result.price) {
    last_price = *result.price;
    last_ticker_time = static_cast<double>(last_time);
  }
  result.time = last_time;
  return result;
}

asio::awaitable<CachePrice> SpotGrid::get_cache_price() {
  auto self = shared_from_this();
  co_return co_await grid_common::cache_price(std::move(self));
}

asio::awaitable<Json> SpotGrid::get_last_kline() {
  if (!one_dao) co_return Json::array();
  auto self = shared_from_this();
  const auto klines = co_await one_dao->get_server_kline();
  // The callers (trigger, take-profit, stop-loss) read the list as the relay
  // gave it; a bound of 0 or less is a broken candle: it moves nothing.
  co_return grid_common::take_candles(
      klines, {last_kline_time, last_kline_max_price, last_kline_min_price, last_ticker_time, last_price}, true);
}

}  // namespace dao_v2::strategy::grid::spot_grid
