// The warnings both grids send, one body for either. A warning only informs:
// a failure while building or sending one is logged and never stops the grid;
// a cancellation passes through, so a stop is never held up by a warning.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "lib/exception_util.h"
#include "lib/json.h"
#include "lib/pyformat.h"
#include "lib/request_channel.h"

namespace dao_v2::strategy::grid::grid_warning {

namespace asio = boost::asio;
using lib::Json;

inline constexpr std::string_view GRID_WARNING = "gridWarning";

// A warning's failure goes to the process log; a cancellation is rethrown.
void log_failure(const std::exception_ptr& error);

// Sends one warning; raises the local network error when there is no channel
// or it did not take the warning.
asio::awaitable<void> send_warning(std::shared_ptr<lib::request_channel::RequestChannel> channel, std::string key,
                                   std::string status, Json params,
                                   std::string info_type = std::string(GRID_WARNING));

// The "processError" log of a warning that could not be built or sent, when
// an order object is there to carry it; a cancellation is rethrown.
template <class Grid>
void report_failure(Grid& grid, const std::exception_ptr& error) {
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  if (!grid.one_order) return;
  const std::string text = lib::exception_util::get_msg(error);
  grid.one_order->send_log("processError", std::string(), "processError", Json{{"error", text}},
                           lib::pyformat("%s %s", grid.log_data(), text), nullptr, true);
}

struct CloseWarning {
  std::string key;
  std::string status;
  Json params;
};

// The figures of the warning that ends a run.
struct CloseFigures {
  std::string_view strategy_status;
  Json identifier;
  std::optional<double> init_currency;
  double total_profit = 0;
  Json currency;
  double total_year_profit_ratio = 0;
  // The prices the take-profit and the stop-loss closed at.
  Json profit_price;
  Json loss_price;
};

// Whether a run that ends with this status sends a close warning.
bool closes_with_warning(std::string_view strategy_status);

// The warning a run's end calls for, by its status; none for any other end.
// Raises when the grid has no investment to measure the profit against.
std::optional<CloseWarning> close_warning(const CloseFigures& figures);

template <class Grid>
CloseFigures close_figures(const Grid& g, Json profit_price, Json loss_price) {
  CloseFigures f;
  f.strategy_status = g.strategy_status;
  f.identifier = grid_common::held(g.identifier);
  f.init_currency = g.init_currency;
  f.total_profit = g.total_profit;
  f.total_year_profit_ratio = g.total_year_profit_ratio;
  f.profit_price = std::move(profit_price);
  f.loss_price = std::move(loss_price);
  // Read last: it raises for a grid without an order object, which then
  // sends nothing.
  f.currency = grid_common::currency_name(g);
  return f;
}

// ---- the grid's warnings; each grid's members call these ----

template <class Grid>
asio::awaitable<void> send_warn(std::shared_ptr<Grid> grid, std::string key, std::string status, Json params) {
  std::shared_ptr<lib::request_channel::RequestChannel> channel = grid->conn_dao.lock();
  co_await send_warning(std::move(channel), std::move(key), std::move(status), std::move(params));
}

template <class Grid>
asio::awaitable<void> send_close_warn(std::shared_ptr<Grid> grid, Json profit_price, Json loss_price) {
  if (!closes_with_warning(grid->strategy_status)) co_return;
  try {
    std::optional<CloseWarning> w = close_warning(close_figures(*grid, std::move(profit_price), std::move(loss_price)));
    if (!w) co_return;
    co_await grid->send_warn(std::move(w->key), std::move(w->status), std::move(w->params));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

template <class Grid>
asio::awaitable<void> send_api_key_error_warn(std::shared_ptr<Grid> grid) {
  try {
    Json data = co_await grid->get_warning_data();
    co_await grid->send_warn("apiKeyError", "fail", std::move(data));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

template <class Grid>
asio::awaitable<void> send_balance_not_enough_warn(std::shared_ptr<Grid> grid, Json diff, std::string currency,
                                                   std::string lack_type) {
  try {
    // The shortage is shown beside current profit figures.
    co_await grid->get_profit_data();
    Json p = grid_common::balance_params(*grid, diff, currency, lack_type);
    co_await grid->send_warn("notEnoughBalance", "fail", std::move(p));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

// "up" or "down": the price has stayed beyond that edge of the range.
template <class Grid>
asio::awaitable<void> send_limit_warn(std::shared_ptr<Grid> grid, std::string warn_type) {
  std::string key;
  if (warn_type == "up") {
    key = grid_common::UP_LIMIT;
  } else if (warn_type == "down") {
    key = grid_common::DOWN_LIMIT;
  } else {
    co_return;
  }
  try {
    Json p = grid_common::limit_params(*grid);
    co_await grid->send_warn(std::move(key), "success", std::move(p));
  } catch (...) {
    log_failure(std::current_exception());
  }
}

template <class Grid>
asio::awaitable<void> send_trigger_warn(std::shared_ptr<Grid> grid, Json trigger_price) {
  std::exception_ptr failure;
  try {
    Json p = co_await grid->get_warning_data();
    p["price"] = std::move(trigger_price);
    co_await grid->send_warn("trigger", "success", std::move(p));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) report_failure(*grid, failure);
}

}  // namespace dao_v2::strategy::grid::grid_warning
