// What a request's relay code means for the whole grid, the classification of
// start-up failures, and the probe of the account key.
#include <cmath>
#include <exception>
#include <string>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

namespace api = conf::api_code_config;
namespace status = conf::strategy_status_constant;
namespace process_status = conf::process_status_constant;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;

// Key and login failures act only once they have lasted longer than this (seconds).
constexpr std::int64_t PERSIST_SECONDS = 60;

constexpr std::string_view SYMBOL_NOT_EXIST_MSG = "币对不存在";

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

// The single codes answer only as a number: their text is an ordinary code.
using grid_common::init_refusal;
using grid_common::InitRefusal;
using grid_common::is_exit_method;
using grid_common::is_number_code;

enum class CodeRow { none, server_key, local_key, need_login, symbol_missing, reduce_leverage, healthy };

// The key groups answer to a code as a number or as its text.
CodeRow classify(const Json& code) {
  if (code.is_null()) return CodeRow::none;
  if (code.is_boolean()) return CodeRow::healthy;
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(code)) return CodeRow::server_key;
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(code)) return CodeRow::local_key;
  if (is_number_code(code, api::NEED_LOGIN)) return CodeRow::need_login;
  if (is_number_code(code, api::SYMBOL_NOT_EXIST)) return CodeRow::symbol_missing;
  if (is_number_code(code, api::REDUCE_LEVERAGE)) return CodeRow::reduce_leverage;
  return CodeRow::healthy;
}

}  // namespace

asio::awaitable<void> FutureUsdGrid::check_init_order_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const LogException& error) {
    const Json& code = error.get_request_code();
    if (const std::optional<InitRefusal> refusal = init_refusal(code)) {
      strategy_status = refusal->strategy_status;
      const bool as_error = refusal->error_on_exit && is_exit_method(last_method);
      std::string process(process_status::PAUSED);
      if (as_error) process = process_status::ERROR;
      throw CommonException({.message = std::string(refusal->message),
                             .log_key = strategy_status,
                             .process_status = process,
                             .strategy_status = strategy_status});
    }
  } catch (CommonException& error) {
    error.strategy_status = strategy_status;
    if (is_number_code(error.get_request_code(), api::TRADING_CONFIG_NOT_FOUND)) {
      error.process_status = process_status::PAUSED;
    }
    throw;
  } catch (...) {
  }
  // Anything else: one error carrying the text of the failure.
  const std::string error_text = lib::exception_util::get_msg(e);
  const Json send_params = Json{{"error", error_text}};
  if (one_order) {
    one_order->send_log(conf::log_key::PROCESS_ERROR, std::string(), "processError", send_params,
                        lib::pyformat("%s %s", log_data(), error_text), nullptr, true);
  }
  throw CommonException({.message = std::string(base_strategy::INIT_FAILED_MSG),
                         .log_key = std::string(conf::log_key::PROCESS_ERROR),
                         .params = send_params,
                         .strategy_status = strategy_status});
  co_return;
}

asio::awaitable<bool> FutureUsdGrid::check_response_code(Json code, bool send_now, OrderPtr order,
                                                         std::optional<std::string> side) {
  auto self = shared_from_this();
  const CodeRow row = classify(code);
  switch (row) {
    case CodeRow::none:
      co_return true;
    case CodeRow::server_key:
    case CodeRow::local_key:
    case CodeRow::need_login: {
      std::string error_status(status::NEED_LOGIN);
      if (row == CodeRow::server_key) error_status = status::KEY_ERROR;
      if (row == CodeRow::local_key) error_status = status::KEY_INVALID;
      const std::int64_t now = now_seconds();
      // The first sighting stands until an ordinary code clears the map.
      if (!check_code_time.contains(error_status) || !check_code_time[error_status].is_number_integer()) {
        check_code_time[error_status] = now;
      }
      const std::int64_t first_seen = check_code_time[error_status].get<std::int64_t>();
      if (send_now || now - first_seen > PERSIST_SECONDS) {
        strategy_status = error_status;
        // Tested and cleared with no suspension between: only the first task
        // that meets the failure pauses and warns.
        if (run_state) {
          co_await pause(nullptr);
          if (row != CodeRow::need_login) co_await send_api_key_error_warn();
        }
      }
      co_return false;
    }
    case CodeRow::symbol_missing: {
      Json warning = co_await get_warning_data();
      co_await send_warn(std::string(conf::log_key::SYMBOL_NOT_EXIST), "fail", std::move(warning));
      process_fail(std::string(conf::log_key::SYMBOL_NOT_EXIST), std::string(SYMBOL_NOT_EXIST_MSG));
      co_return false;
    }
    case CodeRow::reduce_leverage: {
      // The order object raises that side's leverage itself, at most once a minute.
      if (side == "long" || side == "short") {
        if (!order) order = one_order;
        if (order && (order->trade_type == "swap" || order->trade_type == "future")) {
          const Json side_value(*side);
          co_await order->handle_reduce_leverage(side_value);
        }
      }
      co_return true;
    }
    case CodeRow::healthy:
      break;
  }
  check_code_time = Json::object();
  co_return true;
}

asio::awaitable<bool> FutureUsdGrid::check_api_error() {
  auto self = shared_from_this();
  // Only the answer's code matters: a working key learns that order 1 does not exist.
  Json code = nullptr;
  if (one_dao) {
    auto result = co_await one_dao->cancel_order_return_code(Json(1));
    code = std::move(result.code);
  }
  co_return co_await check_response_code(std::move(code), true);
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
