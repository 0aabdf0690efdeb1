// The grid's warnings to the host. A warning only informs: a failure while
// building or sending one never stops the grid.
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

using exceptions::common_exception::CommonException;
using lib::number_util::plain_round;
namespace status = conf::strategy_status_constant;
using grid_common::balance_params;
using grid_common::currency_name;
using grid_common::held;
using grid_common::limit_params;
using grid_common::share;
using grid_common::warning_data;

constexpr std::string_view GRID_WARNING = "gridWarning";
using grid_common::SEND_FAIL_MSG;

// The producers write their failures to the process log; a cancellation goes on.
void log_failure(const std::exception_ptr& error) {
  // A cancellation has to leave the coroutine that called this from its catch block. Logged like
  // the rest, it would end there and the cancelled caller would run on.
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  lib::log_util::process_error(lib::exception_util::get_msg(error));
}

// The three arguments of send_warn in their order. params stays null until close_warning has built
// the whole object.
struct CloseWarning {
  std::string key;
  std::string status;
  Json params;
};

// The warning a grid's end calls for, by its status; none for any other end.
std::optional<CloseWarning> close_warning(const FutureUsdGrid& g) {
  bool with_percent = true;
  // Stays null for an end by a cancelled order, which has no trigger close price to show.
  Json price = nullptr;
  CloseWarning w;
  if (g.strategy_status == status::PROFIT_SUCCESS) {
    w = {"profit", "success", nullptr};
    price = held(g.trigger_close_price);
  } else if (g.strategy_status == status::LOSS_SUCCESS) {
    w = {"loss", "success", nullptr};
    price = held(g.trigger_close_price);
  } else if (g.strategy_status == status::EXIT_BY_CANCEL_ORDER) {
    w = {"cancelOrder", "fail", nullptr};
    with_percent = false;
  } else {
    return std::nullopt;
  }
  // The throw lands in the catch of send_close_warn, so a grid without an investment logs the
  // error and sends no close warning. An investment of 0 passes this check.
  if (!g.init_currency) throw std::invalid_argument("the grid has no investment");
  Json p = Json::object();
  p["dbKey"] = held(g.identifier);
  p["investment"] = lib::number_util::format_number(*g.init_currency);
  p["win"] = lib::number_util::format_number(g.total_profit);
  p["currency"] = currency_name(g);
  p["price"] = price;
  if (with_percent) {
    // Rounded twice, first as a ratio and then as a percentage: 0.123456 becomes 12.3456 and is
    // sent as 12.35.
    const double ratio = plain_round(share(g.total_profit, g.init_currency), 6);
    p["winPercent"] = plain_round(ratio * 100, 2);
    // A yearly ratio of 12.3456 gives 1234.56 and is sent as the integer 1234. Exactly 1000 and
    // all negative values keep their two decimals.
    const double year = plain_round(g.total_year_profit_ratio * 100, 2);
    // Past 1000 % a year the fraction says nothing.
    p["yearWinPercent"] = year > 1000 ? Json(static_cast<std::int64_t>(std::trunc(year))) : Json(year);
  }
  w.params = std::move(p);
  return w;
}

}  // namespace

// Failure is reported only by exception, so each sender below awaits this inside its try block.
// The locked channel is held in the coroutine until the answer is in, since conn_dao alone does
// not keep it alive.
asio::awaitable<void> FutureUsdGrid::send_warn(std::string key, std::string status_, Json params_) {
  const auto channel = conn_dao.lock();
  if (!channel) throw CommonException(std::string(SEND_FAIL_MSG), conf::constant_config::LOCAL_NET_ERROR_CODE);
  auto self = shared_from_this();
  Json warning = Json::object();
  warning["warningKey"] = std::move(key);
  warning["warningStatus"] = std::move(status_);
  warning["params"] = std::move(params_);
  const bool sent = co_await channel->connect_send_warning(std::move(warning), std::string(GRID_WARNING));
  // A refused delivery is raised like a missing channel, so callers have one failure path for
  // both.
  if (!sent) {
    throw CommonException({.message = std::string(SEND_FAIL_MSG),
                           .code = conf::constant_config::LOCAL_NET_ERROR_CODE,
                           .request_code = conf::constant_config::LOCAL_NET_ERROR_CODE});
  }
}

asio::awaitable<Json> FutureUsdGrid::get_warning_data() { co_return warning_data(*this); }

asio::awaitable<void> FutureUsdGrid::send_limit_warn(std::string warn_type) {
  std::string key;
  if (warn_type == "up") {
    key = "gridUpLimitWarn";
  } else if (warn_type == "down") {
    key = "gridDownLimitWarn";
  } else {
    // Any other type ends here without a warning or a log line.
    co_return;
  }
  auto self = shared_from_this();
  try {
    // Built inside the try block, so that a failure to gather the figures is logged like a failed
    // send.
    Json params_ = limit_params(*this);
    co_await send_warn(std::move(key), "success", std::move(params_));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

asio::awaitable<void> FutureUsdGrid::send_trigger_warn() {
  auto self = shared_from_this();
  // The error is carried out of the catch block because this warning reports it through the order
  // object's log instead of log_failure. Cancellation is therefore checked again here, before the
  // order object is looked at.
  std::exception_ptr failure;
  try {
    Json p = co_await get_warning_data();
    p["price"] = held(trigger_price);
    co_await send_warn("trigger", "success", std::move(p));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // Without an order object there is nowhere to report it.
  if (!one_order) co_return;
  const std::string error_text = lib::exception_util::get_msg(failure);
  one_order->send_log("processError", std::string(), "processError", Json{{"error", error_text}},
                      lib::pyformat("%s %s", log_data(), error_text), nullptr, true);
}

asio::awaitable<void> FutureUsdGrid::send_close_warn() {
  auto self = shared_from_this();
  try {
    // Reads the profit figures as they stand and does not refresh them. The exit steps run
    // FINAL_PROFIT before CLOSE_WARN for this reason, and that order must stay.
    std::optional<CloseWarning> w = close_warning(*this);
    if (!w) co_return;
    co_await send_warn(std::move(w->key), std::move(w->status), std::move(w->params));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

asio::awaitable<void> FutureUsdGrid::send_api_key_error_warn() {
  auto self = shared_from_this();
  try {
    // Unlike the balance warning, this one does not call get_profit_data first.
    Json data = co_await get_warning_data();
    co_await send_warn("apiKeyError", "fail", std::move(data));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

asio::awaitable<void> FutureUsdGrid::send_balance_not_enough_warn(Json diff, std::string currency,
                                                                  std::string lack_type) {
  auto self = shared_from_this();
  try {
    // The shortage is shown beside current profit figures.
    co_await get_profit_data();
    // When no usable price is found, get_profit_data returns early and the figures from its last
    // full pass are used. If it throws, the warning is not sent at all.
    Json params_ = balance_params(*this, diff, currency, lack_type);
    co_await send_warn("notEnoughBalance", "fail", std::move(params_));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
