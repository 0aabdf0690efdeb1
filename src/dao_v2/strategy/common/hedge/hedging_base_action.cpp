// The four direction actions under the order lock, the stops of a run, the
// wait for the lock and the progress reports of an opening or closing.
#include <algorithm>
#include <optional>
#include <cmath>
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

namespace lk = conf::log_key;
using exceptions::log_exception::LogException;

// Rethrowing is how the type behind an exception_ptr is tested. The result is a copy, so it
// outlives the handler. A null pointer and an exception of another type both give nullopt, and the
// callers then fall back to their balance lines.
std::optional<LogException> log_exception_of(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const LogException& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

std::string key_text(std::string_view key) { return std::string(key); }

}  // namespace

// The caller gets nothing to await: the work is moved into run_steps together with this run's
// core.tasks.
void HedgingBase::hand_off(asio::awaitable<void> work, std::string name) {
  runtime::run_steps::hand_off(core.tasks, std::move(work), std::move(name));
}

// ---- the direction actions ----

asio::awaitable<void> HedgingBase::run_action(bool is_open, std::function<asio::awaitable<void>()> hook) {
  // Holds the object across the await, since the hook may suspend while other owners let go.
  const auto self = shared_from_this();
  // A refused lock drops the action silently: the hook is not called and no flag changes.
  if (!lock_for_order()) co_return;
  std::exception_ptr failure;
  try {
    co_await hook();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    unlock_for_order();
    co_return;
  }
  // A cancellation is not a trading error. It leaves the run flags alone, frees the lock and goes
  // on to the caller.
  if (lib::exception_util::is_cancellation(failure)) {
    unlock_for_order();
    std::rethrow_exception(failure);
  }
  const std::string key = key_text(is_open ? lk::OPEN_ERROR : lk::CLOSE_ERROR);
  std::string error_log;
  // If building or sending the report throws, the lock is released and that new exception goes to
  // the caller. The stop flags below are then not set.
  try {
    error_log = lib::exception_util::get_msg(failure);
    const Json log_params{{"error", error_log}};
    const std::string prefix(is_open ? OPEN_ERROR_LOG : CLOSE_ERROR_LOG);
    log(Json(key), "processError", log_params, prefix + error_log);
  } catch (...) {
    unlock_for_order();
    throw;
  }
  // The lock stays held for good: nothing trades again. The run ends, as the
  // strategy's own stop with the error, so the end reaches the runner.
  lock_kept = true;
  stop_by_self = true;
  stop_params = Json{{"log_key", key}, {"log_type", "processError"}, {"params", Json{{"error", error_log}}}};
  // Raised along with the verdict above because not_enough_balance reads it: a round that ends
  // there later leaves stop_by_self true instead of turning this error stop into a pause. Both
  // legs' orders, where present, get the same flag.
  is_stopping = true;
  if (primary.order) primary.order->is_stopping = true;
  if (secondary.order) secondary.order->is_stopping = true;
  core.run_state = false;
}

asio::awaitable<void> HedgingBase::open_high(double primary_price, double secondary_price,
                                             std::optional<double> cancel_ratio) {
  // The prices are captured by value because the awaitable may run after this function has
  // returned. The flag given to run_action only picks the error key and prefix, so high and low
  // openings report failures alike.
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, cancel_ratio] {
    return _open_high(primary_price, secondary_price, cancel_ratio);
  };
  return run_action(true, hook);
}

asio::awaitable<void> HedgingBase::close_high(double primary_price, double secondary_price,
                                              std::optional<double> cancel_ratio) {
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, cancel_ratio] {
    return _close_high(primary_price, secondary_price, cancel_ratio);
  };
  return run_action(false, hook);
}

asio::awaitable<void> HedgingBase::open_low(double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio) {
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, cancel_ratio] {
    return _open_low(primary_price, secondary_price, cancel_ratio);
  };
  return run_action(true, hook);
}

asio::awaitable<void> HedgingBase::close_low(double primary_price, double secondary_price,
                                             std::optional<double> cancel_ratio) {
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, cancel_ratio] {
    return _close_low(primary_price, secondary_price, cancel_ratio);
  };
  return run_action(false, hook);
}

// These hooks do nothing, so an action that reaches one just takes the lock and returns it. The
// co_return is what makes each body a coroutine with a valid awaitable.
asio::awaitable<void> HedgingBase::_open_high(double, double, std::optional<double>) { co_return; }
asio::awaitable<void> HedgingBase::_close_high(double, double, std::optional<double>) { co_return; }
asio::awaitable<void> HedgingBase::_open_low(double, double, std::optional<double>) { co_return; }
asio::awaitable<void> HedgingBase::_close_low(double, double, std::optional<double>) { co_return; }

// ---- the stops ----

namespace {

// Both figures are rounded through the decimal type to the same precision, so they compare evenly
// in the log. Callers check both for null first.
Json balance_params(const Json& now_balance, const Json& limit_balance, int precision) {
  const auto rounded = [precision](const Json& value) {
    return lib::decimal_util::digits_round(lib::decimal_util::Value(value), precision).to_double();
  };
  return Json{{"now_balance", rounded(now_balance)}, {"limit_balance", rounded(limit_balance)}};
}

}  // namespace

// Ends the run as the strategy's own stop. A LogException takes precedence over the balances. With
// neither a LogException nor both balances, the run ends without a log line.
asio::awaitable<void> HedgingBase::finish(std::exception_ptr exception, Json now_balance, Json limit_balance) {
  if (const std::optional<LogException> e = log_exception_of(exception)) {
    log(Json(e->log_key), "log", e->params, e->print_str);
  } else if (!now_balance.is_null() && !limit_balance.is_null()) {
    log(Json(key_text(lk::STOP_FOR_NOT_ENOUGH)), "log", balance_params(now_balance, limit_balance, assets_precision),
        std::string(NOT_ENOUGH_LOG));
  }
  stop_by_self = true;
  core.run_state = false;
  co_return;
}

asio::awaitable<void> HedgingBase::not_enough_position_first(OrderPtr one_order) {
  one_order->send_log(Json(std::string(POSITION_NOT_ENOUGH_FIRST)), one_order->name, "log", nullptr,
                      std::string(POSITION_ZERO_LOG));
  core.run_state = false;
  // The run ends either way; position_zero_stops decides whether it counts as the strategy's own
  // stop.
  stop_by_self = position_zero_stops;
  co_return;
}

// Ends the round, as a pause unless a stop is already under way. is_send gates only the balance
// line: a LogException is logged whatever its value.
asio::awaitable<void> HedgingBase::not_enough_balance(bool is_send, std::exception_ptr exception, Json limit_balance,
                                                      Json now_balance) {
  if (const std::optional<LogException> e = log_exception_of(exception)) {
    std::string key = e->log_key;
    // While check_first_open_close is set, a position shortage goes out under the first-time key,
    // with the exception's own parameters and text.
    if (key == lk::POSITION_NOT_ENOUGH && check_first_open_close) key = std::string(POSITION_NOT_ENOUGH_FIRST);
    log(Json(key), "log", e->params, e->print_str);
  } else if (is_send && !now_balance.is_null() && !limit_balance.is_null()) {
    log(Json(key_text(lk::STOP_BY_BALANCE)), "log", balance_params(now_balance, limit_balance, assets_precision),
        std::string(BALANCE_SHORT_LOG));
  }
  core.run_state = false;
  // A run already stopping (the host's stop or pause, or its own error stop)
  // keeps that verdict: the round that meets it ends, it is no pause of its own.
  if (!is_stopping) stop_by_self = false;
  co_return;
}

// ---- the state reports ----

namespace {

asio::awaitable<void> send_state(std::weak_ptr<lib::request_channel::RequestChannel> conn_dao, std::string state) {
  // The locked pointer keeps the channel alive until the send completes. If the channel is already
  // gone, the report is dropped without an error.
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  Json record{{"state", state}};
  co_await channel->connect_send_state(std::move(record));
}

}  // namespace

// conn_dao is copied into the coroutine at the call, so the send does not depend on this object
// afterwards.
asio::awaitable<void> HedgingBase::phase_state(std::string state) { return send_state(conn_dao, std::move(state)); }

// ---- the progress lines ----

namespace {

// The ratio of the two prices and its percent text; a secondary price of 0 is an error.
std::pair<double, std::string> start_ratio(double primary_price, double secondary_price, int precision) {
  // Floating division would give an infinity or NaN here instead of failing, and that would end up
  // in the log.
  if (secondary_price == 0) throw std::invalid_argument("the secondary price is 0");
  // The sign shows which leg is dearer: prices 101 and 100 give 0.01, while 99 and 100 give -0.01,
  // at a precision of two or more places.
  const double ratio = lib::number_util::plain_round(primary_price / secondary_price - 1, precision);
  return {ratio, percent_text(ratio, precision)};
}

// The leg's line; true when it filled, which the host hears of too.
bool finish_line(const char* format, const Json& response, const Json& identifier, const OrderPtr& one_order,
                 std::string_view key) {
  // Written before the checks, so a null or unfilled response still leaves a local line.
  lib::log_util::info(lib::pyformat(format, lib::value_text::str(identifier),
                                    response.is_null() ? std::string("None") : response.dump()));
  if (!response.is_object()) return false;
  const std::optional<double> sheet = lib::number_util::get_number(response.value("sheet", Json(nullptr)));
  // Only a positive sheet counts as a fill. With a sheet of 0, or one that yields no number, the
  // host gets no message and the caller skips leg_finished.
  if (!sheet || !(*sheet > 0)) return false;
  const Json log_params{{"sheet", lib::value_text::str(response.at("sheet"))},
                        {"price", lib::value_text::str(response.value("price", Json(nullptr)))}};
  one_order->send_log(Json(std::string(key)), std::string(), "log", log_params);
  return true;
}

}  // namespace

// A secondary price of 0 throws before anything is logged. The parameters carry the percent text,
// while the printed line carries the plain ratio.
void HedgingBase::send_for_open(double primary_price, double secondary_price) {
  const auto [ratio, percent] = start_ratio(primary_price, secondary_price, ratio_precision);
  log(Json(key_text(lk::OPEN_START)), "log", Json{{"ratio", percent}},
      lib::pyformat(OPEN_START_LOG, number_text(ratio)));
}

void HedgingBase::send_for_close(double primary_price, double secondary_price) {
  const auto [ratio, percent] = start_ratio(primary_price, secondary_price, ratio_precision);
  log(Json(key_text(lk::CLOSE_START)), "log", Json{{"ratio", percent}},
      lib::pyformat(CLOSE_START_LOG, number_text(ratio)));
}

// booked updates the leg's totals before calling this, so leg_finished runs after the fill is
// counted, once for each filled response.
void HedgingBase::open_finish(const Json& response, const Json& identifier, const OrderPtr& one_order) {
  if (finish_line(OPEN_FINISH_LOG.data(), response, identifier, one_order, lk::TRADING_OPEN_FINISH)) leg_finished();
}

// The closing twin of open_finish: booked calls it after book_close, and an unfilled close does
// not reach leg_finished.
void HedgingBase::close_finish(const Json& response, const Json& identifier, const OrderPtr& one_order) {
  if (finish_line(CLOSE_FINISH_LOG.data(), response, identifier, one_order, lk::TRADING_CLOSE_FINISH)) {
    leg_finished();
  }
}

}  // namespace dao_v2::strategy::common::hedging_base
