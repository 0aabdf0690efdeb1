// The run of a grid: the start command's body with its wind-down, the main
// loop, the order-check loop, the grid's interruptible wait and its
// reference prices.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/loop_config.h"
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
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

namespace status = conf::strategy_status_constant;
using conf::loop_config::LoopConfig;
using dao::exchange::socket_base::TradeHandler;

// Main loop: report periods and the order-check hand-off, in nominal seconds.
constexpr double SEND_INTERVAL = 30;
constexpr double TREND_SEND_INTERVAL = 60;
constexpr double CHECK_ORDER_INTERVAL = 10;
// A reference price older than this (seconds) is refreshed from the candles.
constexpr std::int64_t STALE_SECONDS = 60;
// A time above this is in milliseconds.
constexpr std::int64_t LARGEST_SECONDS = 99999999999;
// Order-check loop: seconds between passes, waited in one-second slices.
constexpr double ORDER_CHECK_PERIOD = 10;
// Run loop: the settle after subscribing, the exit poll, the settle before the close response.
constexpr double SUBSCRIBE_SETTLE_SECONDS = 1;
constexpr double EXIT_POLL_SECONDS = 2;
constexpr double CLOSE_SETTLE_SECONDS = 2;
// After a failure of the run, how long the wind-down waits for the loops to end.
constexpr double FAILED_EXIT_WAIT_SECONDS = 60;

using grid_common::hand_off_order_check;
using grid_common::hand_off_order_thread;
using grid_common::MAIN_LOOP;
using grid_common::millis;
using grid_common::ORDER_LOOP;
using grid_common::pass_pause;
using grid_common::ProcessEntry;
using grid_common::raw_int;
using grid_common::RunClaim;
using grid_common::usable;

// The wind-down's steps, in order; see wind_down.
enum WindStep : int {
  CANCEL_ALL = 0,
  SELL_ALL,
  FINAL_PROFIT,
  FINAL_INFO,
  CLOSE_WARN,
  RELEASE_MARKET_DATA,
  CLOSE_ORDER,
  CLOSE_SETTLE,
  CLOSE_RESPONSE,
  WIND_STEPS
};

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

asio::awaitable<void> pause_for(double seconds) { co_await lib::time_util::wait_for(millis(seconds)); }

TradeHandler trade_subscriber(const std::shared_ptr<SpotGrid>& grid) {
  return TradeHandler::of<&SpotGrid::trade_handler>(grid);
}

void hand_off_info(std::shared_ptr<SpotGrid> grid) {
  LoopConfig::run_coroutine_thread_safe([](std::shared_ptr<SpotGrid> self) -> asio::awaitable<void> {
    co_await self->send_info(true, true);
  }(std::move(grid)));
}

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

asio::awaitable<void> SpotGrid::start(Json params_) {
  auto self = shared_from_this();
  RunClaim run(process_is_running);
  bool stop = false;
  // Where the wind-down failed, when it did: a failure stop resumes after that step.
  int failed_step = -1;
  std::exception_ptr failure;
  try {
    Json method = nullptr;
    if (params_.is_object() && params_.contains("method")) method = params_["method"];
    if (method.is_string() && method.get<std::string>() == conf::constant_config::COMMAND_INIT_AND_STOP) {
      last_method = method.get<std::string>();
      co_await close_process(params_);
      // The run that owns the grid winds down by itself.
      if (process_is_running) co_return;
      stop = true;
    } else {
      is_check_state = true;
      if (process_is_running) {
        if (!master.expired()) co_await send_start_response();
        co_return;
      }
      run_state = true;
    }
    run.claim();
    if (one_order) one_order->restart();
    if (one_dao) {
      co_await one_dao->cache_ticker();
      // The trade stream feeds the extremes the trailing and the fill checks
      // read; without it the grid still runs on the ticker and the candles.
      std::exception_ptr trade_error;
      try {
        co_await one_dao->cache_trades(trade_subscriber(self));
      } catch (...) {
        trade_error = std::current_exception();
      }
      if (trade_error) {
        if (lib::exception_util::is_cancellation(trade_error)) std::rethrow_exception(trade_error);
        log_info(lib::pyformat("订阅成交失败 %s", lib::exception_util::get_msg(trade_error)));
      }
    }
    co_await pause_for(SUBSCRIBE_SETTLE_SECONDS);
    if (!stop) {
      if (!master.expired()) co_await send_start_response();
      hand_off_order_thread(self);
    }
    co_await check_ratio();
    while (true) {
      co_await pass_pause(EXIT_POLL_SECONDS);
      if (all_process.empty() && !run_state) break;
    }
    co_await wind_down(0, false, failed_step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string fail_error = lib::exception_util::get_msg(failure);
  lib::log_util::process_error(lib::pyformat("%s %s", log_data(), fail_error));
  // A start that found another run owning the grid leaves that run alone.
  if (!run.claimed && process_is_running) co_return;
  if (!run.claimed) run.claim();
  report_process_error(fail_error);
  if (failed_step < 0) {
    // The loops end once they see the stop; wait for them, but not for ever.
    for (double waited = 0; !all_process.empty() && waited < FAILED_EXIT_WAIT_SECONDS; waited += EXIT_POLL_SECONDS) {
      co_await pass_pause(EXIT_POLL_SECONDS);
    }
  }
  int ignored = -1;
  co_await wind_down(failed_step + 1, true, ignored);
}

asio::awaitable<void> SpotGrid::wind_down(int first_step, bool best_effort, int& failed_step) {
  auto self = shared_from_this();
  if (first_step <= 0) {
    if (is_exit) stop_time = now_seconds();
    lib::log_util::info(lib::pyformat("程序退出 %s %s", is_exit, is_cancel_all));
  }
  for (int step = std::max(first_step, 0); step < WIND_STEPS; ++step) {
    std::exception_ptr error;
    try {
      switch (static_cast<WindStep>(step)) {
        case CANCEL_ALL:
          co_await cancel_all();
          break;
        case SELL_ALL:
          co_await sell_all();
          break;
        case FINAL_PROFIT:
          co_await send_profit_info(std::nullopt, true, false);
          break;
        case FINAL_INFO:
          co_await send_info(true, true);
          break;
        case CLOSE_WARN:
          if (is_exit) co_await send_close_warn();
          break;
        case RELEASE_MARKET_DATA:
          if (one_dao) {
            co_await one_dao->uncache_ticker();
            co_await one_dao->uncache_trades(trade_subscriber(self));
          }
          break;
        case CLOSE_ORDER:
          if (one_order) one_order->close();
          break;
        case CLOSE_SETTLE:
          co_await pause_for(CLOSE_SETTLE_SECONDS);
          break;
        case CLOSE_RESPONSE:
          if (const auto runner = master.lock()) {
            const bool is_stop = check_stop();
            Json stop_report = {{"strategy_status", strategy_status}};
            if (stop_msg_key) {
              stop_report = {{"error", true}, {"strategy_status", *stop_msg_key}, {"params", stop_params}};
            }
            co_await runner->close_response(is_stop, std::move(stop_report));
          }
          break;
        case WIND_STEPS:
          break;
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) continue;
    if (!best_effort || lib::exception_util::is_cancellation(error)) {
      failed_step = step;
      std::rethrow_exception(error);
    }
    lib::log_util::process_error(lib::pyformat("%s %s", log_data(), lib::exception_util::get_msg(error)));
  }
  end = true;
}

// ---- main loop ----

asio::awaitable<void> SpotGrid::check_ratio() {
  if (all_process.contains(MAIN_LOOP)) co_return;
  auto self = shared_from_this();
  ProcessEntry entry(all_process, MAIN_LOOP);
  co_await init_strategy_status();
  std::exception_ptr error;
  try {
    const bool fresh = now_coin == 0.0 && now_currency == 0.0 && order_list.empty();
    if (fresh) {
      co_await check_balance();
      hand_off_info(self);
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
      co_await pass_pause(pass_sleep);
      check_order_time += pass_sleep;

      fit_order_window();

      CachePrice price = co_await get_cache_price();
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
  if (all_process.contains(ORDER_LOOP)) co_return;
  auto self = shared_from_this();
  ProcessEntry entry(all_process, ORDER_LOOP);
  // The first two passes run back to back.
  int pass_index = 1;
  while (run_state) {
    std::exception_ptr error;
    try {
      if (pass_index > 2) co_await sleep(ORDER_CHECK_PERIOD);
      ++pass_index;
      if (!run_state || is_cancel_all) {
        // Tells the cancel-all that no check of this loop is under way.
        check_order_state = false;
      } else {
        check_order_state = true;
        co_await check_order_process();
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (lib::exception_util::is_cancellation(error)) {
        check_order_state = false;
        std::rethrow_exception(error);
      }
      report_process_error(lib::exception_util::get_msg(error));
    }
  }
  check_order_state = false;
}

// ---- the grid's wait ----

asio::awaitable<void> SpotGrid::sleep(double total_time, double sleep_interval_) {
  auto self = shared_from_this();
  if (total_time <= sleep_interval_) {
    co_await pause_for(total_time);
    co_return;
  }
  if (!run_state) {
    // One step is slept even when the grid stopped before the call.
    co_await pause_for(std::min(sleep_interval_, total_time));
    co_return;
  }
  // A stop ends the wait at once, so the whole wait is one sleep.
  co_await lib::periodic::sleep_for(millis(total_time), run_state.token());
}

// ---- reference prices ----

asio::awaitable<CachePrice> SpotGrid::get_cache_price() {
  if (!one_dao) co_return CachePrice{};
  auto self = shared_from_this();
  CachePrice result;
  std::int64_t last_time = 0;
  if (const auto ticker = one_dao->get_ticker()) {
    if (const auto last = usable(ticker->last())) {
      result.price = last;
      last_time = raw_int(ticker->find("timestamp")).value_or(raw_int(ticker->find("ts")).value_or(0));
    }
  }

  // Each pushed trade is folded exactly once: nothing below awaits before the
  // list is cleared.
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
    const std::optional<std::int64_t> one_time = raw_int(trade.fields.find("date"));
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
  if (static_cast<double>(now_seconds()) - last_ticker_time > static_cast<double>(STALE_SECONDS)) {
    co_await get_last_kline();
    result.price = usable(last_price);
    last_time = static_cast<std::int64_t>(last_ticker_time);
  }
  result.time = last_time;
  co_return result;
}

asio::awaitable<Json> SpotGrid::get_last_kline() {
  if (!one_dao) co_return Json::array();
  auto self = shared_from_this();
  const auto klines = co_await one_dao->get_server_kline();
  // The callers (trigger, take-profit, stop-loss) read the list as the relay gave it.
  Json candles = Json::array();
  for (const auto& candle : klines) {
    candles.push_back(candle.to_json());
    // A bound of 0 or less is a broken candle: it moves nothing.
    if ((candle.high && !(*candle.high > 0)) || (candle.low && !(*candle.low > 0))) continue;
    const auto check_time = static_cast<double>(candle.check_time);
    if (last_kline_time <= check_time) {
      last_kline_time = check_time;
      if (candle.high) last_kline_max_price = *candle.high;
      if (candle.low) last_kline_min_price = *candle.low;
    }
    if (last_ticker_time > check_time) continue;
    // The relay's candle without a close carries 0 there: no price.
    if (!(candle.close > 0)) continue;
    last_price = candle.close;
    last_ticker_time = check_time;
  }
  co_return candles;
}

}  // namespace dao_v2::strategy::grid::spot_grid
