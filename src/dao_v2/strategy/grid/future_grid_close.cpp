// The close-out when the grid leaves for good and was asked to close its
// position: the position its levels hold, capped by what the exchange
// reports as closable, is worked off in cycles of one closing order per side,
// and the fills are shared out to the levels, each completed as if its
// closing half had filled.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/task_group.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that hold an Order across an await; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::future_grid {

namespace {

using lib::decimal_util::Value;
using lib::number_util::plain_round;

// Seconds between two close-out cycles, and between placing a closing order and withdrawing it.
constexpr double CYCLE_SECONDS = 1;
constexpr double WITHDRAW_SECONDS = 0.1;

// One closing attempt, a task of the grid's group started at once and
// awaited later; its answer is kept beside its handle.
struct Attempt {
  lib::task_group::TaskHandle task;
  std::shared_ptr<std::optional<Json>> result;
};

asio::awaitable<void> keep_answer(std::shared_ptr<FutureGrid> grid, asio::awaitable<Json> work,
                                  std::shared_ptr<std::optional<Json>> result) {
  (void)grid;
  *result = co_await std::move(work);
}

// The attempt's answer once it has ended; its failure is raised here. An
// attempt the group refused placed nothing, and its side is done: nothing
// starts on the grid after the group's stop.
asio::awaitable<std::optional<Json>> answer_of(const Attempt& attempt) {
  if (!attempt.task) co_return Json{{"status", "finish"}};
  co_await attempt.task.join();
  if (std::exception_ptr error = attempt.task.error()) std::rethrow_exception(error);
  co_return *attempt.result;
}


int precision_of(const std::optional<std::int64_t>& precision) { return static_cast<int>(precision.value_or(0)); }

// A size answered by the order object: none when absent or unreadable.
constexpr auto size_of = lib::decimal_util::finite_double;

double number_or_zero(const Json& value) { return lib::number_util::get_number(value, 0.0).value_or(0.0); }

std::optional<double> optional_number(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return lib::number_util::get_number(value);
}

Json optional_json(const std::optional<double>& value) {
  if (!value) return nullptr;
  return *value;
}

using grid_common::trade_price;
using grid_common::trade_time;
using grid_common::usable;

// The running totals of one side's close-out fills.
struct SideTotals {
  margin_policy::FillFigures figures;
  double finish_sheet = 0;
  double finish_amount = 0;
  // The quote value, which prices the fills, and the value in the margin coin, which is booked.
  double finish_use = 0;
  double finish_trade = 0;
  double finish_price = 0;
  double finish_cal_fee = 0;
  double finish_fee = 0;
  double finish_rebate = 0;

  void add(const Json& order_data, int amount_precision, int asset_precision, int price_precision) {
    finish_sheet = plain_round(finish_sheet + number_or_zero(order_data.value("sheet", Json(0))), amount_precision);
    finish_amount = plain_round(finish_amount + number_or_zero(order_data.value("amount", Json(0))), asset_precision);
    finish_use = plain_round(finish_use + number_or_zero(order_data.value("use", Json(0))), asset_precision);
    finish_trade =
        plain_round(finish_trade + number_or_zero(order_data.value(figures.value, Json(0))), asset_precision);
    finish_cal_fee =
        plain_round(finish_cal_fee + number_or_zero(order_data.value(figures.estimated_fee, Json(0))), asset_precision);
    finish_fee = plain_round(finish_fee + number_or_zero(order_data.value("fee", Json(0))), asset_precision);
    finish_rebate = plain_round(finish_rebate + number_or_zero(order_data.value("rebate", Json(0))), asset_precision);
    if (finish_amount > 0) finish_price = plain_round(finish_use / finish_amount, price_precision);
  }
  CloseFills fills() const { return CloseFills{finish_sheet, finish_trade, finish_cal_fee, finish_fee, finish_rebate}; }
};

std::optional<std::vector<Json>> code_list(const Json& check_code_list) {
  if (!check_code_list.is_array()) return std::nullopt;
  return std::vector<Json>(check_code_list.begin(), check_code_list.end());
}

// A plain function, so the attempt tasks are not made inside close_all's frame.
Attempt start_close_attempt(std::shared_ptr<FutureGrid> grid, std::string side, double total_sheet,
                            double finish_sheet, double last_price, std::optional<double> last_ask_price,
                            std::optional<double> last_bid_price) {
  asio::awaitable<Json> work =
      grid->_create_close_order(std::move(side), total_sheet, finish_sheet, last_price, last_ask_price, last_bid_price);
  Attempt attempt{{}, std::make_shared<std::optional<Json>>()};
  lib::task_group::TaskGroup& tasks = grid->core.tasks;
  attempt.task =
      runtime::run_steps::hand_off(tasks, keep_answer(std::move(grid), std::move(work), attempt.result), "close attempt");
  return attempt;
}

}  // namespace

// ---- capping by the exchange ----

asio::awaitable<double> FutureGrid::_check_long_position(double use_sheet, std::optional<double> min_sheet) {
  const Json free_json = co_await one_dao->get_long_free_position(true);
  const std::optional<double> free_position = optional_number(free_json);
  if (free_position) {
    if (min_sheet && *free_position < use_sheet + *min_sheet) co_return *free_position;
    if (*free_position < use_sheet) co_return *free_position;
  }
  co_return use_sheet;
}

asio::awaitable<double> FutureGrid::_check_short_position(double use_sheet, std::optional<double> min_sheet) {
  const Json free_json = co_await one_dao->get_short_free_position(true);
  const std::optional<double> free_position = optional_number(free_json);
  if (free_position) {
    if (min_sheet && *free_position < use_sheet + *min_sheet) co_return *free_position;
    if (*free_position < use_sheet) co_return *free_position;
  }
  co_return use_sheet;
}

// ---- the close-out ----

asio::awaitable<void> FutureGrid::close_all() {
  auto self = shared_from_this();
  if (sell_when_stopped != "1") co_return;
  if (!is_exit) co_return;
  if (!one_order || !one_dao) co_return;
  lib::log_util::info(lib::pyformat("%s 平仓开始", log_data()), true, true);
  const int amount_precision = precision_of(one_order->amount_precision);
  const int price_precision = precision_of(one_order->price_precision);

  const auto [order_long_sheet, order_short_sheet] = co_await _cal_position(order_list);
  const auto [cache_long_sheet, cache_short_sheet] = co_await _cal_position(cache_order_list);
  const double long_sheet = plain_round(order_long_sheet + cache_long_sheet, amount_precision);
  const double short_sheet = plain_round(0 - order_short_sheet - cache_short_sheet, amount_precision);
  const double total_position = plain_round(long_sheet - short_sheet, amount_precision);
  const double use_position = std::fabs(total_position);
  lib::log_util::info(lib::pyformat("%s 剩余持仓数据 long %s, short %s", log_data(), long_sheet, short_sheet));

  const std::optional<std::string> position_mode = co_await one_dao->get_position_mode_str();
  close_position_mode = position_mode;
  close_pending_long.reset();
  close_pending_short.reset();
  double long_close_sheet = 0;
  double short_close_sheet = 0;
  std::exception_ptr failure;
  try {
    const std::optional<double> min_sheet = size_of(one_order->get_min_sheet(Value(optional_json(max_price)), false));
    if (position_mode == conf::constant_config::POSITION_MODE_BOTH) {
      // One net position on the exchange: only the net is closed.
      if (total_position > 0) {
        long_close_sheet = co_await _check_long_position(use_position, min_sheet);
      } else if (total_position < 0) {
        short_close_sheet = co_await _check_short_position(use_position, min_sheet);
      }
    } else {
      if (long_sheet > 0) long_close_sheet = co_await _check_long_position(long_sheet, min_sheet);
      if (short_sheet > 0) short_close_sheet = co_await _check_short_position(short_sheet, min_sheet);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    report_process_error(lib::exception_util::get_msg(failure));
    co_return;
  }
  if (long_close_sheet == 0 && short_close_sheet == 0) {
    close_finish = true;
    lib::log_util::info(lib::pyformat("%s 平仓结束", log_data()), true, true);
    co_return;
  }

  std::optional<double> last_time;
  std::optional<double> last_ask_price;
  std::optional<double> last_bid_price;
  bool long_run = true;
  bool short_run = true;
  SideTotals long_totals{margin->fill_figures()};
  SideTotals short_totals{margin->fill_figures()};
  const std::int64_t start_time = core.clocks.steady_seconds();
  while (true) {
    if (core.clocks.steady_seconds() - start_time > conf::process_config::get().process_mot) break;
    try {
      // The close-out's pacing: no stop ends it, the position must be closed.
      co_await grid_common::settle(core.clocks, CYCLE_SECONDS);
      std::optional<double> cycle_price;
      // Nothing suspends while the pushed trades are read; they are cleared after.
      for (const auto& trade : cache_trade) {
        const std::optional<double> now_price = trade_price(trade);
        if (!now_price) continue;
        const std::optional<double> one_time = trade_time(trade);
        if (!one_time || !last_time || *one_time >= *last_time) {
          last_time = one_time;
          cycle_price = now_price;
        }
      }
      cache_trade.clear();
      if (!cycle_price) {
        if (const auto ticker = one_dao->get_ticker()) cycle_price = usable(ticker->last());
      }
      if (!cycle_price) cycle_price = usable(last_price);
      // A grid that never knew a price closes from its lower bound.
      if (last_price <= 0) cycle_price = usable(min_price);
      if (!cycle_price) {
        lib::log_util::info(lib::pyformat("%s 获取最新价格失败，无法进行卖出操作", log_data()), true, true);
        co_return;
      }
      last_price = *cycle_price;

      std::optional<Attempt> long_task;
      std::optional<Attempt> short_task;
      if (long_run) {
        if (long_close_sheet - long_totals.finish_sheet > 0) {
          long_task = start_close_attempt(self, std::string(conf::constant_config::ORDER_LONG), long_close_sheet,
                                          long_totals.finish_sheet, last_price, last_ask_price, last_bid_price);
        } else {
          long_run = false;
        }
      }
      if (short_run) {
        if (short_close_sheet - short_totals.finish_sheet > 0) {
          short_task = start_close_attempt(self, std::string(conf::constant_config::ORDER_SHORT), short_close_sheet,
                                           short_totals.finish_sheet, last_price, last_ask_price, last_bid_price);
        } else {
          short_run = false;
        }
      }
      // Both attempts are awaited before a failure of either counts, so no
      // closing order is still being worked once the close-out has ended.
      std::optional<Json> long_result;
      std::optional<Json> short_result;
      std::exception_ptr attempt_error;
      if (long_task) {
        try {
          long_result = co_await answer_of(*long_task);
        } catch (...) {
          attempt_error = std::current_exception();
        }
      }
      if (short_task) {
        try {
          short_result = co_await answer_of(*short_task);
        } catch (...) {
          if (!attempt_error) attempt_error = std::current_exception();
        }
      }
      if (attempt_error) std::rethrow_exception(attempt_error);
      if (long_result) {
        last_ask_price = optional_number(long_result->value("ask_price", Json()));
        const Json status = long_result->value("status", Json());
        const Json cal_data = long_result->value("cal_data", Json());
        if (status == "finish") {
          long_run = false;
        } else if (status == "cal" && !cal_data.is_null()) {
          long_totals.add(cal_data, amount_precision, asset_precision, price_precision);
        }
      }
      if (short_result) {
        last_bid_price = optional_number(short_result->value("bid_price", Json()));
        const Json status = short_result->value("status", Json());
        const Json cal_data = short_result->value("cal_data", Json());
        if (status == "finish") {
          short_run = false;
        } else if (status == "cal" && !cal_data.is_null()) {
          short_totals.add(cal_data, amount_precision, asset_precision, price_precision);
        }
      }
      if (!long_run && !short_run) break;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
      report_process_error(lib::exception_util::get_msg(failure));
      co_return;
    }
  }
  if (close_pending_long || close_pending_short) {
    lib::log_util::info(lib::pyformat("%s 平仓订单状态未知 long %s, short %s", log_data(),
                                      close_pending_long ? close_pending_long->order_id : Json(),
                                      close_pending_short ? close_pending_short->order_id : Json()),
                        true, true);
  }

  if (long_totals.finish_price > 0 || short_totals.finish_price > 0) {
    co_await _order_list_finish(order_list, long_totals.fills(), short_totals.fills());
    co_await _order_list_finish(cache_order_list, long_totals.fills(), short_totals.fills());
  }
  close_finish = true;
  lib::log_util::info(lib::pyformat("%s 平仓结束", log_data()), true, true);
}

// ---- one closing attempt ----

asio::awaitable<Json> FutureGrid::_create_close_order(std::string order_side, double total_sheet,
                                                         double finish_sheet, double last_price,
                                                         std::optional<double> last_ask_price,
                                                         std::optional<double> last_bid_price) {
  auto self = shared_from_this();
  Json result = {{"status", "cal"},
                 {"ask_price", optional_json(last_ask_price)},
                 {"bid_price", optional_json(last_bid_price)},
                 {"cal_data", nullptr}};
  const bool is_long = order_side == conf::constant_config::ORDER_LONG;
  // An earlier order of this side whose end is unknown may have filled:
  // sending the rest again could close more than the grid holds.
  std::optional<Json> settled = co_await settle_pending_close(is_long, result);
  if (settled) co_return std::move(*settled);

  const int price_precision = precision_of(one_order->price_precision);
  const int amount_precision = precision_of(one_order->amount_precision);
  const margin_policy::CloseOutSteps steps = margin->close_out_steps();
  double order_price = 0;
  if (is_long) {
    order_price = lib::number_util::digits_down(last_price * steps.below, price_precision);
    if (last_ask_price && plain_round(order_price - *last_ask_price, price_precision) >= 0) {
      order_price = lib::number_util::digits_down(order_price * steps.below, price_precision);
    }
    result["ask_price"] = order_price;
  } else {
    order_price = lib::number_util::digits_up(last_price * steps.above, price_precision);
    if (last_bid_price && plain_round(order_price - *last_bid_price, price_precision) <= 0) {
      order_price = lib::number_util::digits_up(order_price * steps.above, price_precision);
    }
    result["bid_price"] = order_price;
  }

  double order_sheet = lib::number_util::digits_down(total_sheet - finish_sheet, amount_precision);
  const std::optional<double> min_sheet = size_of(one_order->get_min_sheet(Value(order_price), false));
  if (min_sheet && order_sheet - *min_sheet < 0) {
    result["status"] = "finish";
    co_return result;
  }
  // Nothing is left to send when the pair sets no minimum either.
  if (order_sheet <= 0) {
    result["status"] = "finish";
    co_return result;
  }
  const std::optional<double> max_sheet = size_of(one_order->get_max_sheet(Value(order_price), false));
  if (max_sheet && *max_sheet > 0 && order_sheet - *max_sheet > 0) {
    order_sheet = lib::number_util::digits_down(*max_sheet, amount_precision);
  }

  // In one-way mode a close without reduce-only that outgrows the position
  // would open the other direction.
  const bool reduce_only = close_position_mode == conf::constant_config::POSITION_MODE_BOTH;
  const Json price_json = order_price;
  const Json sheet_json = order_sheet;
  dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> placed;
  if (is_long && reduce_only) {
    placed = co_await one_order->market_close_long_return_code(price_json, sheet_json, nullptr, false, false, true);
  } else if (is_long) {
    placed = co_await one_order->market_close_long_no_reduce_only_return_code(price_json, sheet_json, nullptr, false,
                                                                              false, true);
  } else if (reduce_only) {
    placed = co_await one_order->market_close_short_return_code(price_json, sheet_json, nullptr, false, false, true);
  } else {
    placed = co_await one_order->market_close_short_no_reduce_only_return_code(price_json, sheet_json, nullptr, false,
                                                                               false, true);
  }
  const bool placed_ok = co_await check_response_code(placed.code);
  if (!placed_ok) {
    lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", strategy_status), true);
    result["status"] = "finish";
    co_return result;
  }
  std::optional<Order> order = dao_v2::exchange::base::placed_order(placed.result);
  if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&placed.result)) {
    fail_message = with_message->message;
  }
  const auto create_time = OrderTime::now();
  dao_v2::common::order_base::ResolvePlan search;
  search.confirm = false;
  const dao_v2::common::order_base::PlacementOutcome resolved =
      co_await one_order->resolve_answer(std::move(order), placed.code, std::string(), std::move(search));
  if (!resolved.placed()) {
    // Sent with a client id the exchange may know it by: looked for again
    // before the side sends anything else.
    if (resolved.client_id) {
      pending_close(is_long) = PendingClose{nullptr, resolved.client_id, order_price, create_time};
    }
    result["status"] = "continue";
    co_return result;
  }
  const Json order_id = resolved.order_id;
  co_await grid_common::settle(core.clocks, WITHDRAW_SECONDS);
  co_return co_await withdraw_close_order(is_long, order_id, order_price, create_time, std::move(result));
}

asio::awaitable<std::optional<Json>> FutureGrid::settle_pending_close(bool is_long, Json result) {
  auto self = shared_from_this();
  if (!pending_close(is_long)) co_return std::nullopt;
  const PendingClose pending = *pending_close(is_long);
  Json order_id = pending.order_id;
  if (order_id.is_null() && pending.client_id) {
    const dao_v2::common::order_base::PlacementOutcome found = co_await one_order->resolve_client_id(
        *pending.client_id, dao_v2::common::order_base::ResolvePlan::recheck());
    if (found.unknown()) {
      // Not known either way yet: the side waits for the next cycle.
      result["status"] = "continue";
      co_return result;
    }
    if (found.refused()) {
      // The exchange does not know the order: it was never placed.
      pending_close(is_long).reset();
      co_return std::nullopt;
    }
    order_id = found.order_id;
  }
  if (order_id.is_null()) {
    pending_close(is_long).reset();
    co_return std::nullopt;
  }
  co_return co_await withdraw_close_order(is_long, order_id, pending.order_price, pending.create_time,
                                          std::move(result));
}

asio::awaitable<Json> FutureGrid::withdraw_close_order(bool is_long, Json order_id, double order_price,
                                                          OrderTime create_time, Json result) {
  auto self = shared_from_this();
  // The stop has marked the order object stopping: without a budget the
  // cancel would give up after one try and leave the order's end unknown.
  const std::optional<double> mot = conf::process_config::get().process_mot;
  auto cancelled =
      co_await one_order->cancel_one_order_by_check_code(order_id, true, code_list(check_code_list), create_time, mot);
  const bool go_on = co_await check_response_code(cancelled.code);
  if (!go_on) {
    pending_close(is_long).reset();
    lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", strategy_status), true);
    result["status"] = "finish";
    co_return result;
  }
  if (!cancelled.result) {
    // Not final yet: only a final order is booked, and the side sends no
    // other order until this one is settled.
    pending_close(is_long) = PendingClose{order_id, std::nullopt, order_price, create_time};
    result["status"] = "continue";
    co_return result;
  }
  pending_close(is_long).reset();
  const Json price_json = order_price;
  Json order_data = co_await one_order->cal_order_by_trade(std::move(cancelled.result), price_json);
  result["status"] = "cal";
  result["cal_data"] = std::move(order_data);
  co_return result;
}

// ---- sharing the close-out fills among the levels ----

asio::awaitable<void> FutureGrid::_order_list_finish(OrderList& order_list_, CloseFills long_fills,
                                                        CloseFills short_fills) {
  auto self = shared_from_this();
  // A direction that closed nothing borrows the other's price and fee rate;
  // the rebate and the estimated fee are its own.
  if (long_fills.sheet == 0) {
    long_fills.sheet = short_fills.sheet;
    long_fills.trade = short_fills.trade;
    long_fills.fee = short_fills.fee;
  }
  if (short_fills.sheet == 0) {
    short_fills.sheet = long_fills.sheet;
    short_fills.trade = long_fills.trade;
    short_fills.fee = long_fills.fee;
  }
  const bool parked = &order_list_ == &cache_order_list;
  const int amount_precision = precision_of(one_order->amount_precision);
  auto share = [this](double now, double total, double close_sheet, double sheets) {
    return plain_round(now + total * close_sheet / sheets, asset_precision);
  };
  for (const std::string& cache_id : order_list_.ids()) {
    LevelPtr cache_order = order_list_.find(cache_id);
    if (!cache_order) continue;
    const double one_bid_sheet =
        plain_round(cache_order->bid_finish_amount + cache_order->ask_left_amount, amount_precision);
    const double one_ask_sheet =
        plain_round(cache_order->ask_finish_amount + cache_order->bid_left_amount, amount_precision);
    bool complete = false;
    if (cache_order->order_type == "l") {
      const double close_sheet = plain_round(one_bid_sheet - one_ask_sheet, amount_precision);
      if (close_sheet <= 0 || long_fills.sheet <= 0) continue;
      if (cache_order->state != "1") {
        // Still opening: its fill and carried remainder become the closing
        // amount, as placement does when the opening half is done.
        cache_order->ask_amount = lib::number_util::plain_round(
            cache_order->bid_finish_amount + cache_order->ask_left_amount, amount_precision);
        cache_order->ask_left_amount = 0;
        cache_order->state = "1";
        cache_order->order_side = "1";
      }
      cache_order->ask_finish_amount = plain_round(cache_order->ask_finish_amount + close_sheet, asset_precision);
      cache_order->ask_finish_trade = share(cache_order->ask_finish_trade, long_fills.trade, close_sheet, long_fills.sheet);
      cache_order->ask_fee = share(cache_order->ask_fee, long_fills.fee, close_sheet, long_fills.sheet);
      cache_order->ask_rebate = share(cache_order->ask_rebate, long_fills.rebate, close_sheet, long_fills.sheet);
      cache_order->ask_cal_fee = share(cache_order->ask_cal_fee, long_fills.cal_fee, close_sheet, long_fills.sheet);
      try {
        one_order->check_open_order(Value(cache_order->ask_price), Value(get_ask_sheet(*cache_order)), true);
      } catch (...) {
        complete = true;
      }
      if (complete) co_await update_ask_finish(cache_id, cache_order);
    } else if (cache_order->order_type == "s") {
      const double close_sheet = plain_round(one_ask_sheet - one_bid_sheet, amount_precision);
      if (close_sheet <= 0 || short_fills.sheet <= 0) continue;
      if (cache_order->state != "1") {
        cache_order->bid_amount = lib::number_util::plain_round(
            cache_order->ask_finish_amount + cache_order->bid_left_amount, amount_precision);
        cache_order->bid_left_amount = 0;
        cache_order->state = "1";
        cache_order->order_side = "0";
      }
      cache_order->bid_finish_amount = plain_round(cache_order->bid_finish_amount + close_sheet, asset_precision);
      cache_order->bid_finish_trade =
          share(cache_order->bid_finish_trade, short_fills.trade, close_sheet, short_fills.sheet);
      cache_order->bid_fee = share(cache_order->bid_fee, short_fills.fee, close_sheet, short_fills.sheet);
      cache_order->bid_rebate = share(cache_order->bid_rebate, short_fills.rebate, close_sheet, short_fills.sheet);
      cache_order->bid_cal_fee = share(cache_order->bid_cal_fee, short_fills.cal_fee, close_sheet, short_fills.sheet);
      try {
        one_order->check_open_order(Value(cache_order->bid_price), Value(get_bid_sheet(*cache_order)), true);
      } catch (...) {
        complete = true;
      }
      if (complete) co_await update_bid_finish(cache_id, cache_order);
    }
    if (complete && parked) {
      // A parked level stays parked under its new key, whichever table the
      // finish record filed it in.
      const std::string new_id = cache_order->id.value_or(cache_id);
      if (order_list.find(new_id) == cache_order) {
        order_list.erase(new_id);
        cache_order_list.erase(cache_id);
        std::string parked_id = new_id;
        while (cache_order_list.contains(parked_id) || order_list.contains(parked_id)) {
          ++order_index;
          parked_id = std::to_string(order_index);
        }
        cache_order->id = parked_id;
        cache_order_list.set(parked_id, cache_order);
      }
    }
  }
  // The final report shows the position as the close-out left it.
  co_await update_now_position();
}

}  // namespace dao_v2::strategy::grid::future_grid
