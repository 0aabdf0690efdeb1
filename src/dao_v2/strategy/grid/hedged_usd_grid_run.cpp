// The hedged grid's run on the shared grid run (grid_common): the start with
// both legs' order objects, the main loop, the order-check loop (which works
// the levels only while checking is on), the reference prices of both legs,
// the trigger and the runner's commands.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

// A time above this is in milliseconds.
constexpr std::int64_t LARGEST_SECONDS = 99999999999;

using grid_common::usable;

}  // namespace

asio::awaitable<void> HedgedUsdGrid::start(Json params_) {
  grid_common::RunPolicy policy;
  policy.trades_optional = true;
  // The grid follows the spot leg's ticker: a level's fills are found by the order check.
  policy.trades = false;
  policy.final_trend = false;
  policy.second_order = future_order;
  HedgedUsdGrid* grid = this;
  policy.close_out = [grid]() -> asio::awaitable<void> { co_await grid->sell_all(); };
  return grid_common::run_grid(shared_from_this(), std::move(params_), std::move(policy));
}

asio::awaitable<void> HedgedUsdGrid::check_ratio() {
  std::function<bool()> fresh = [this] { return num(now_currency) == 0 && order_list.empty(); };
  return grid_common::main_loop(shared_from_this(), std::move(fresh));
}

asio::awaitable<void> HedgedUsdGrid::check_order_thread() {
  // The funding watch runs beside the order checks, for as long as they do.
  runtime::run_steps::hand_off(
      core.tasks, [](std::shared_ptr<HedgedUsdGrid> self) -> asio::awaitable<void> { co_await self->funding_loop(); }(
                      shared_from_this()),
      "funding");
  lib::periodic::Pass check = [this]() -> asio::awaitable<void> { co_await check_order_process(); };
  // The levels are worked only while checking is on and the grid has started.
  grid_common::Ready ready = [this]() -> asio::awaitable<bool> {
    co_return is_check_state && is_triggered == "1";
  };
  return grid_common::order_check_loop(shared_from_this(), std::move(check), std::move(ready));
}

void HedgedUsdGrid::report_process_error(const std::string& fail_error) {
  const Json send_params = {{"error", fail_error}};
  const std::string log_str = lib::pyformat("%s %s", log_data(), fail_error);
  lib::log_util::process_error(log_str, true);
  if (one_order) {
    one_order->send_log(Json(conf::log_key::PROCESS_ERROR), std::string(), std::string(conf::log_key::PROCESS_ERROR),
                        send_params, log_str, nullptr, true);
  }
  process_fail(std::string(conf::log_key::PROCESS_ERROR), lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error),
               send_params);
}

// ---- reference prices ----

CachePrice HedgedUsdGrid::fold_cache_price() {
  CachePrice result;
  if (!one_dao) return result;
  const grid_common::TickerRead ticker = grid_common::read_ticker(*one_dao, ticker_memo);
  std::int64_t last_time = ticker.time;
  if (last_time > LARGEST_SECONDS) last_time /= 1000;
  result.price = ticker.price;
  result.time = last_time;
  if (ticker.price) {
    last_price = *ticker.price;
    last_ticker_time = static_cast<double>(last_time);
  }
  cache_trade.clear();
  return result;
}

asio::awaitable<CachePrice> HedgedUsdGrid::get_cache_price() {
  auto self = shared_from_this();
  co_return co_await grid_common::cache_price(std::move(self));
}

asio::awaitable<Json> HedgedUsdGrid::get_last_kline() {
  if (!one_dao) co_return Json::array();
  auto self = shared_from_this();
  const auto klines = co_await one_dao->get_server_kline();
  co_return grid_common::take_candles(
      klines, {last_kline_time, last_kline_max_price, last_kline_min_price, last_ticker_time, last_price}, false);
}

asio::awaitable<void> HedgedUsdGrid::update_future_price() {
  if (!future_dao) co_return;
  auto self = shared_from_this();
  // The perpetual's prices only inform; a reading that fails leaves them as they were.
  try {
    grid_common::TickerMemo memo;
    const grid_common::TickerRead ticker = grid_common::read_ticker(*future_dao, memo);
    if (ticker.price) {
      std::int64_t time = ticker.time;
      if (time > LARGEST_SECONDS) time /= 1000;
      future_ticker_price = *ticker.price;
      future_ticker_time = static_cast<double>(time);
    }
  } catch (const std::exception&) {
  }
  std::exception_ptr candle_failure;
  try {
    const auto klines = co_await future_dao->get_server_kline();
    grid_common::take_candles(klines,
                              {future_kline_time, future_kline_max_price, future_kline_min_price, future_ticker_time,
                               future_ticker_price},
                              false);
  } catch (...) {
    candle_failure = std::current_exception();
  }
  if (candle_failure && lib::exception_util::is_cancellation(candle_failure)) std::rethrow_exception(candle_failure);
}

// ---- trigger, take-profit, stop-loss ----

bool HedgedUsdGrid::trigger_idle() const {
  return is_triggered == "1" && !usable(num(profit_price)) && !usable(num(loss_price));
}

asio::awaitable<void> HedgedUsdGrid::check_trigger(std::optional<double> last_price_, std::optional<double> min_price_,
                                                   std::optional<double> max_price_, double last_time) {
  auto self = shared_from_this();
  // Candles from before the grid's creation stop it no more than they start it.
  const grid_common::TriggerPrices prices{num(trigger_price), usable(num(profit_price)), usable(num(loss_price)),
                                          create_time.value_or(0)};
  co_await grid_common::check_trigger(*this, prices, last_price_, min_price_, max_price_, last_time);
}

asio::awaitable<void> HedgedUsdGrid::check_limit(double price) {
  return grid_common::check_limit(shared_from_this(), price);
}

// ---- the runner's commands ----

asio::awaitable<void> HedgedUsdGrid::close_process(Json params_) { return close_process(std::move(params_), false); }

asio::awaitable<void> HedgedUsdGrid::close_process(Json params_, bool local) {
  if (future_order) future_order->is_stopping = true;
  return grid_common::close_process(*this, std::move(params_), local);
}

asio::awaitable<void> HedgedUsdGrid::pause(Json) {
  if (future_order) future_order->is_stopping = true;
  return grid_common::pause(*this);
}

asio::awaitable<void> HedgedUsdGrid::trigger(Json) { return grid_common::trigger(*this); }

asio::awaitable<void> HedgedUsdGrid::stop_check(Json) { return grid_common::stop_check(*this); }

asio::awaitable<void> HedgedUsdGrid::send_start_response() { return grid_common::send_start_response(*this); }

asio::awaitable<void> HedgedUsdGrid::reset_conf(Json params_) {
  if (!params_.is_object()) co_return;
  auto self = shared_from_this();
  using grid_common::is_text;
  using grid_common::param;
  using lib::number_util::get_int;
  using lib::number_util::get_number;
  // Every value is checked before any is kept: a refused reset changes nothing.
  const Json& type_value = param(params_, "triggerType");
  std::string new_type = trigger_type;
  std::optional<Json> new_trigger_price;
  if (!type_value.is_null()) {
    if (!is_text(type_value, "") && !is_text(type_value, "lt") && !is_text(type_value, "gt")) {
      param_error("triggerType");
    }
    new_type = type_value.get<std::string>();
    if (!new_type.empty()) {
      const std::optional<double> price = get_number(param(params_, "triggerPrice"));
      if (price && *price <= 0) param_error("triggerPrice");
      new_trigger_price = price ? Json(*price) : trigger_price;
    }
  }
  const std::int64_t pp = one_order && one_order->price_precision ? *one_order->price_precision : 8;
  const auto rounded_or = [pp](const Json& given, const Json& current) -> Json {
    const std::optional<double> number = get_number(given);
    return number ? Json(lib::number_util::plain_round(*number, pp)) : current;
  };
  const Json new_profit = rounded_or(param(params_, "profitPrice"), profit_price);
  const Json new_loss = rounded_or(param(params_, "lossPrice"), loss_price);
  if (num(new_profit) > 0 && num(new_loss) > 0 && num(new_loss) >= num(new_profit)) {
    grid_common::raise_rule(grid_common::GRID_PROFIT_LESS_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_LESS_THAN_LOSS_ERROR,
                            conf::log_key::GRID_PROFIT_LESS_THAN_LOSS_ERROR, strategy_status);
  }
  const Json& sell_value = param(params_, "sellWhenStopped");
  std::string new_sell = sell_when_stopped;
  if (!sell_value.is_null()) {
    if (!is_text(sell_value, "0") && !is_text(sell_value, "1")) param_error("sellWhenStopped");
    new_sell = sell_value.get<std::string>();
  }
  const std::int64_t new_limit = get_int(param(params_, "limitOrderNumber")).value_or(limit_order_number);
  if (new_limit < 0) param_error("limitOrderNumber");

  trigger_type = new_type;
  if (new_trigger_price) trigger_price = *new_trigger_price;
  profit_price = new_profit;
  loss_price = new_loss;
  sell_when_stopped = new_sell;
  limit_order_number = new_limit;
  if (limit_order_number > 0) max_order_number = std::max<std::int64_t>(limit_order_number / 2, 1);
  post_send_info(true);
  // A grid waiting for a trigger that is no longer set would wait for ever: it starts now.
  if (trigger_type.empty() && is_triggered != "1") co_await grid_common::trigger(*this);
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
