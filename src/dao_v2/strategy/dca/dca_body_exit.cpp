// The exit rules and the close-out on stop.
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/sell_out.h"
#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that hold an Order across an await; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::dca::dca_body {

namespace {

namespace status = conf::strategy_status_constant;
namespace loop_owner = runtime::loop_owner;
using loop_owner::Try;
using dao_v2::common::handler_order::OrderTime;
using lib::decimal_util::Value;
using lib::number_util::digits_down;
using lib::number_util::get_int;
using lib::number_util::get_number;
using lib::number_util::plain_round;

// Seconds between two passes of the sell-out, and between placing a sell and withdrawing it.
constexpr std::chrono::milliseconds SELL_PASS_WAIT{1000};
constexpr std::chrono::milliseconds WITHDRAW_WAIT{100};

int precision_of(const std::optional<std::int64_t>& precision) { return static_cast<int>(precision.value_or(0)); }

// A price of 0 or less is no price: a candle or ticker that says 0 must not
// look like a crash through every stop.
std::optional<double> price_of(const Json& value) {
  const std::optional<double> price = get_number(value);
  if (price && std::isfinite(*price) && *price > 0) return price;
  return std::nullopt;
}
std::optional<double> price_of(const std::optional<double>& value) {
  if (value && std::isfinite(*value) && *value > 0) return value;
  return std::nullopt;
}

// A size the order object answers: none when absent or unreadable.
constexpr auto size_of = lib::decimal_util::finite_double;

const Json& field(const Json& map, const char* key) {
  static const Json none = nullptr;
  if (!map.is_object()) return none;
  const auto found = map.find(key);
  if (found == map.end()) return none;
  return *found;
}

// The candle's time, when it has one that counts from `open_time` on (every
// candle with a time counts without an open time).
bool candle_since(const Json& candle, const std::optional<std::int64_t>& open_time) {
  const std::optional<std::int64_t> check_time = get_int(field(candle, "check_time"));
  if (!check_time) return false;
  return !open_time || *open_time <= *check_time;
}


}  // namespace

std::optional<std::int64_t> DcaBody::round_open_time() const {
  const Json& record = field(finish_orders, lib::value_text::str(Json(open_index)).c_str());
  const Json& first = field(record, "first");
  if (!first.is_object()) return std::nullopt;
  return get_int(field(first, "time"));
}

double DcaBody::position_average_price() const {
  return plain_round(total_trade / total_amount, precision_of(one_order->price_precision));
}

// ---- the sale at a falling price ----

asio::awaitable<void> DcaBody::close_position_with_decreasing_price(double start_price, std::string close_type) {
  auto self = shared_from_this();
  const int price_precision = precision_of(one_order->price_precision);
  const std::int64_t round = open_index;
  double step_price = start_price;
  // Each step closes the rest a notch further from the market (lower for a
  // long round, higher for a short one), until the round ends, the run stops
  // or MAX_CLOSE_STEPS steps have left something open.
  const std::function<asio::awaitable<Try>()> step = [&]() -> asio::awaitable<Try> {
    step_price = is_long() ? digits_down(step_price * 0.995, price_precision)
                           : lib::number_util::digits_up(step_price * 1.005, price_precision);
    // The step's own close may end the round (nothing left to close, or too
    // little at this price): that end is the round's only one.
    co_await profit_order(close_type, step_price);
    // A close whose fate is unknown ends the sale here; the next pass's rules
    // take it up again once the exchange has told.
    if (pending_order) co_return Try::done;
    if (!order_profit_id.is_null()) {
      const Json order_id = order_profit_id;
      const OrderTime create_time(order_profit_time);
      std::optional<Order> order = co_await one_order->cancel_one_order(order_id, true, std::nullopt, create_time);
      order_profit_id = nullptr;
      co_await profit_finish(std::move(order), close_type);
    }
    if (open_index != round) co_return Try::done;
    // A pair without minimums accepts an empty remainder: nothing left is the end too.
    bool sold_out = total_sheet <= 0;
    if (!sold_out) {
      try {
        one_order->check_open_order(step_price, total_sheet);
      } catch (...) {
        sold_out = true;
      }
    }
    if (!sold_out) co_return Try::failed;
    co_await end_round(round);
    co_return Try::done;
  };
  co_await paced_retry(MAX_CLOSE_STEPS, step);
}

// ---- the exit rules ----

asio::awaitable<void> DcaBody::check_loss() {
  auto self = shared_from_this();
  const std::optional<double> ratio = get_number(loss_ratio);
  if (!ratio || *ratio <= 0 || total_amount <= 0) co_return;
  if (order_profit_id.is_null() && open_price.value_or(0) <= 0) co_return;
  if (create_profit != "1") co_return;
  co_await update_price_data();
  const std::optional<std::int64_t> open_time = round_open_time();
  const int price_precision = precision_of(one_order->price_precision);
  // The round's average, not the first fill: the ladder has lowered it.
  const double average = position_average_price();
  const double distance = market->loss_distance(*this, *ratio);
  const bool long_round = is_long();
  const double stop_line = long_round ? digits_down(average * (1 - distance), price_precision)
                                      : lib::number_util::digits_up(average * (1 + distance), price_precision);
  loss_price = stop_line;
  const auto hits = [long_round, stop_line](double price) {
    return long_round ? price <= stop_line : price >= stop_line;
  };

  std::optional<double> stop_price;
  // Prices from before the first fill say nothing about this round.
  if (open_time) {
    const std::optional<double> ticker = price_of(last_ticker_price);
    if (last_ticker_time > *open_time && ticker && hits(*ticker)) stop_price = ticker;
    if (!stop_price && last_kline_data.is_array()) {
      for (const Json& candle : last_kline_data) {
        if (!candle_since(candle, open_time)) continue;
        const std::optional<double> extreme = price_of(field(candle, long_round ? "low" : "high"));
        // The last candle that reaches the line gives the price.
        if (extreme && hits(*extreme)) stop_price = extreme;
      }
    }
  }
  if (!stop_price) co_return;
  co_await cancel_profit_and_dca_orders(std::string(base_dca::CLOSE_LOSS));
  co_await close_position_with_decreasing_price(*stop_price, std::string(base_dca::CLOSE_LOSS));
  if (loss_exit == "1") {
    co_await close_process();
    strategy_status = status::LOSS_SUCCESS;
  }
}

asio::awaitable<void> DcaBody::check_max_hold_period() {
  auto self = shared_from_this();
  if (max_hold_period <= 0 || total_sheet <= 0) co_return;
  std::exception_ptr failure;
  try {
    const double now = co_await core.clocks.exchange(one_dao);
    const std::int64_t held = static_cast<std::int64_t>(std::trunc(now)) - open_order_time;
    if (static_cast<double>(held) >= max_hold_period) {
      lib::log_util::info(lib::pyformat("%s 持仓时长 %s 秒超过最大持仓周期 %s 秒，开始卖出所有持仓", log_data(), held,
                                        max_hold_period),
                          true, true);
      co_await cancel_profit_and_dca_orders(std::string(base_dca::CLOSE_MAX_HOLD));
      co_await update_price_data();
      std::optional<double> close_price = price_of(last_ticker_price);
      // Without a price the sale starts from what the coins cost; with
      // nothing left held the sale finds that at its first step.
      if (!close_price) close_price = total_amount > 0 ? position_average_price() : 0;
      co_await close_position_with_decreasing_price(*close_price, std::string(base_dca::CLOSE_MAX_HOLD));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string message = lib::exception_util::get_msg(failure);
  const std::string line = lib::pyformat("%s 检查最大持仓周期时出错: %s", log_data(), message);
  lib::log_util::info(line, true, true);
  if (one_order) {
    one_order->send_log(conf::log_key::PROCESS_ERROR, std::string(), "processError", Json{{"error", message}}, line);
  }
}

asio::awaitable<void> DcaBody::check_price_terminate_condition() {
  auto self = shared_from_this();
  if (terminate_triggered || !terminate_condition_type) co_return;
  const bool up = *terminate_condition_type == "price_up";
  if (!up && *terminate_condition_type != "price_down") co_return;
  if (terminate_trigger_price <= 0) co_return;
  co_await update_price_data();
  const std::optional<double> ticker = price_of(last_ticker_price);
  if (!ticker) co_return;
  const std::optional<std::int64_t> open_time = round_open_time();
  const double trigger = terminate_trigger_price;
  const auto reached = [up, trigger](double price) { return up ? price >= trigger : price <= trigger; };
  bool is_terminate = reached(*ticker);
  if (!is_terminate && last_kline_data.is_array()) {
    for (const Json& candle : last_kline_data) {
      if (!candle_since(candle, open_time)) continue;
      const std::optional<double> extreme = price_of(field(candle, up ? "high" : "low"));
      if (extreme && reached(*extreme)) {
        is_terminate = true;
        break;
      }
    }
  }
  if (!is_terminate) co_return;
  // Set before selling: a sale that fails does not fire the rule again.
  terminate_triggered = true;
  const char* condition = up ? "价格向上穿过" : "价格向下穿过";
  lib::log_util::info(lib::pyformat("%s 触发预设终止条件: %s %.8f，开始终止DCA策略", log_data(), condition, trigger),
                      true, true);
  if (total_sheet > 0) {
    co_await cancel_profit_and_dca_orders(std::string(base_dca::CLOSE_PRICE_TERMINATE));
    co_await close_position_with_decreasing_price(*ticker, std::string(base_dca::CLOSE_PRICE_TERMINATE));
  } else {
    co_await cancel_dca_orders(false);
  }
  co_await close_process();
  strategy_status = status::FINISHED;
}

// ---- cancels ----

asio::awaitable<std::optional<Order>> DcaBody::cancel_profit_and_dca_orders(std::string close_type) {
  auto self = shared_from_this();
  std::optional<Order> withdrawn;
  // A sell the exchange shows now is withdrawn and booked with the rest.
  co_await settle_pending_order();
  if (!order_profit_id.is_null()) {
    const Json order_id = order_profit_id;
    const OrderTime create_time(order_profit_time);
    withdrawn = co_await one_order->cancel_one_order(order_id, true, std::nullopt, create_time);
    order_profit_id = nullptr;
    co_await profit_finish(withdrawn, close_type);
  }
  co_await cancel_dca_orders();
  co_return withdrawn;
}

asio::awaitable<void> DcaBody::cancel_all(std::optional<double> mot) {
  auto self = shared_from_this();
  if (!is_exit) co_return;
  // What the run left unknown is asked for once more: a take-profit found is
  // withdrawn and booked, a first buy found stays the round's for the record.
  if (one_order) {
    co_await settle_pending_order(WITHDRAW_LOOKUPS, WITHDRAW_LOOKUP_PAUSE);
  }
  if (!order_profit_id.is_null() && one_order) {
    const Json order_id = order_profit_id;
    const OrderTime create_time(order_profit_time);
    // The order object is stopping: only the bound ends the wait for the take-profit's end.
    std::optional<Order> order = co_await one_order->cancel_one_order(order_id, true, false, create_time, mot);
    if (dao_v2::common::handler_order::HandlerOrder::check_order_finish(order)) {
      order_profit_id = nullptr;
      co_await profit_finish(std::move(order));
    }
  }
  co_await cancel_dca_orders(false);
}

// ---- the sell-out on stop ----

asio::awaitable<void> DcaBody::sell_all() {
  auto self = shared_from_this();
  if (sell_when_stopped != "1" || !is_exit) co_return;
  lib::log_util::info(lib::pyformat("%s 卖出所有持仓", log_data()), true, true);
  if (total_sheet <= 0 || total_amount <= 0 || !one_order || !one_dao) co_return;
  const int price_precision = precision_of(one_order->price_precision);
  const int amount_precision = precision_of(one_order->amount_precision);
  const double average = position_average_price();
  try {
    // A holding above the pair's largest order goes in pieces of it, so
    // only a holding too small to sell is left alone.
    double checked = total_sheet;
    const std::optional<double> max_sheet = size_of(one_order->get_max_sheet(average, false));
    if (max_sheet && *max_sheet > 0 && checked > *max_sheet) checked = digits_down(*max_sheet, amount_precision);
    one_order->check_open_order(average, checked);
  } catch (...) {
    lib::log_util::info(lib::pyformat("%s 不满足开仓条件，取消卖出所有持仓, 剩余数量 %s", log_data(), total_sheet),
                        true, true);
    co_return;
  }

  std::exception_ptr failure;
  // What the round holds; the account may hold more, which is not the round's to close.
  double plan = plain_round(total_amount + total_coin_fee, asset_precision);
  try {
    const std::optional<double> allowed = co_await market->exit_cap(*this, plan, average);
    if (!allowed) co_return;
    plan = *allowed;
  } catch (...) {
    failure = std::current_exception();
  }
  const bool long_round = is_long();

  std::optional<double> last_reference;
  double sold = 0;
  const std::int64_t started = core.clocks.steady_seconds();
  const std::int64_t limit = conf::process_config::get().process_mot;
  std::vector<Json> codes;
  if (check_code_list.is_array()) codes.assign(check_code_list.begin(), check_code_list.end());
  while (!failure) {
    if (core.clocks.steady_seconds() - started > limit) break;
    try {
      // The sale's own pacing: the stop that brought it here must not end it.
      co_await core.clocks.wait(SELL_PASS_WAIT);
      co_await update_price_data();
      const std::optional<double> last = price_of(last_ticker_price);
      if (!last) {
        lib::log_util::info(lib::pyformat("%s 获取最新价格失败，无法进行卖出操作", log_data()), true, true);
        continue;
      }
      // A long round sells below the market, a short one buys back above it.
      const auto further = [long_round, price_precision](double price) {
        return long_round ? digits_down(price * 0.99, price_precision)
                          : lib::number_util::digits_up(price * 1.01, price_precision);
      };
      double reference = further(*last);
      // A market that has not moved the close's way since the last pass: go further still.
      if (last_reference) {
        const double moved = plain_round(reference - *last_reference, price_precision);
        if (long_round ? moved >= 0 : moved <= 0) reference = further(reference);
      }
      last_reference = reference;
      double quantity = digits_down(plan - sold, amount_precision);
      const std::optional<double> min_sheet = size_of(one_order->get_min_sheet(reference, false));
      // Nothing left is the end on a pair without minimums as well.
      if (quantity <= 0 || (min_sheet && quantity - *min_sheet < 0)) break;
      const std::optional<double> max_sheet = size_of(one_order->get_max_sheet(reference, false));
      if (max_sheet && *max_sheet > 0 && plain_round(quantity - *max_sheet, amount_precision) > 0) {
        quantity = digits_down(*max_sheet, amount_precision);
      }
      lib::log_util::info(lib::pyformat("%s 退出平仓, 价格 %s, 数量 %s", log_data(), reference, quantity), true, true);
      const Json order_price = long_round ? lib::number_util::get_market_ask_price(reference, price_precision)
                                          : lib::number_util::get_market_bid_price(reference, price_precision);
      auto placed = co_await market->place_close(*this, true, order_price, quantity);
      const bool placed_ok = co_await check_response_code(placed.code, false, one_order, side_type);
      if (!placed_ok) {
        lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", strategy_status));
        break;
      }
      std::optional<Order> placed_record = dao_v2::exchange::base::placed_order(placed.result);
      if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&placed.result)) {
        fail_message = with_message->message;
      }
      // A sell whose answer was lost is asked for until the exchange tells;
      // one it never tells of ends the sell-out: selling again could sell twice.
      ResolvePlan plan;
      plan.confirm = false;
      plan.rounds = true;
      const order_base::PlacementOutcome resolved =
          co_await one_order->resolve_answer(std::move(placed_record), placed.code, std::string(), std::move(plan));
      if (resolved.unknown()) {
        common::sell_out::log_unconfirmed(log_data(), *resolved.client_id);
        break;
      }
      if (resolved.refused()) continue;
      const Json order_id = resolved.order_id;
      co_await core.clocks.wait(WITHDRAW_WAIT);
      // The order object is stopping here: without the bound the cancel
      // would give up at its first look and leave the outcome unknown.
      const OrderTime create_time = OrderTime::now();
      const std::optional<double> mot = static_cast<double>(limit);
      auto cancelled = co_await one_order->cancel_one_order_by_check_code(order_id, true, codes, create_time, mot);
      const bool cancel_ok = co_await check_response_code(cancelled.code);
      if (!cancel_ok) {
        lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", strategy_status));
        break;
      }
      if (!cancelled.result) {
        // Selling again could sell the same coins twice.
        common::sell_out::log_unconfirmed(log_data(), order_id);
        break;
      }
      const double filled = get_number(cancelled.result->filled).value_or(0);
      co_await profit_finish(std::move(cancelled.result), std::string(base_dca::CLOSE_EXIT));
      sold = plain_round(sold + filled, asset_precision);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) {
    lib::log_util::info(lib::pyformat("%s 平仓结束", log_data()), true, true);
    co_return;
  }
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string message = lib::exception_util::get_msg(failure);
  const std::string line = lib::pyformat("%s %s", log_data(), message);
  one_order->send_log(conf::log_key::PROCESS_ERROR, std::string(), "processError", Json{{"error", message}}, line,
                      nullptr, true);
  process_fail(std::string(conf::log_key::PROCESS_ERROR), lib::pyformat(base_strategy::PROCESS_FAIL_MSG, message),
               Json{{"error", message}});
}

}  // namespace dao_v2::strategy::dca::dca_body
