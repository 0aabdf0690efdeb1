// What an exchange answer's relay code means for the whole strategy, the
// probe of its API keys, and the warnings these send.
#include <cmath>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::base_strategy {

namespace {

namespace api = conf::api_code_config;
namespace status = conf::strategy_status_constant;

// Key and login errors act only after they have lasted this long (seconds).
constexpr std::int64_t PERSIST_SECONDS = 60;

enum class CodeRow { healthy_null, server_key, local_key, need_login, symbol_missing, account_mode, reduce_leverage, healthy };

// The host sends codes as numbers or as their decimal texts: both mean the
// same code, so every row matches both (a text "10000" is a login error too).
CodeRow classify(const Json& code, bool multi_symbol, const Json& multi_account) {
  if (code.is_null()) return CodeRow::healthy_null;
  const std::optional<std::int64_t> number = lib::number_util::get_int(code);
  const bool whole = number && (code.is_number_integer() || code.is_string() ||
                                (code.is_number_float() && code.get<double>() == static_cast<double>(*number)));
  if (!whole) return CodeRow::healthy;
  const Json normal = *number;
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(normal)) return CodeRow::server_key;
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(normal)) return CodeRow::local_key;
  if (*number == api::NEED_LOGIN) return CodeRow::need_login;
  if (!multi_symbol && *number == api::SYMBOL_NOT_EXIST) return CodeRow::symbol_missing;
  if (multi_account != true && *number == api::ADJUST_ACCOUNT_MODE) return CodeRow::account_mode;
  if (*number == api::REDUCE_LEVERAGE) return CodeRow::reduce_leverage;
  return CodeRow::healthy;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

}  // namespace

asio::awaitable<bool> BaseStrategy::check_response_code(Json code, bool send_now, OrderPtr order, Json side,
                                                        bool multi_symbol, Json multi_account) {
  const CodeRow row = classify(code, multi_symbol, multi_account);
  switch (row) {
    case CodeRow::healthy_null:
      co_return true;
    case CodeRow::server_key:
    case CodeRow::local_key:
    case CodeRow::need_login: {
      std::string error_status(status::NEED_LOGIN);
      if (row == CodeRow::server_key) error_status = status::KEY_ERROR;
      if (row == CodeRow::local_key) error_status = status::KEY_INVALID;
      const std::int64_t now = now_seconds();
      const std::int64_t first_seen = check_code_time.try_emplace(error_status, now).first->second;
      if (send_now || now - first_seen > PERSIST_SECONDS) {
        strategy_status = error_status;
        if (run_state) {
          co_await pause();
          if (row != CodeRow::need_login) co_await send_api_key_error_warn();
        }
      }
      co_return false;
    }
    case CodeRow::symbol_missing:
      co_await send_symbol_not_exist_warn();
      process_fail(std::string(conf::log_key::SYMBOL_NOT_EXIST), "币对不存在");
      co_return false;
    case CodeRow::account_mode:
      co_await send_adjust_account_mode_warn();
      co_await pause();
      co_return false;
    case CodeRow::reduce_leverage: {
      if (side == "long" || side == "short") {
        if (!order) order = one_order;
        if (order && (order->trade_type == "swap" || order->trade_type == "future")) {
          co_await order->handle_reduce_leverage(side);
        }
      }
      co_return true;
    }
    case CodeRow::healthy:
      break;
  }
  check_code_time.clear();
  co_return true;
}

asio::awaitable<bool> BaseStrategy::check_api_error() {
  // Cancelling an order that does not exist costs nothing and shows whether the key works.
  const std::pair<DaoPtr, bool> legs[3] = {
      {one_dao, true}, {primary_dao, check_primary_api_key}, {secondary_dao, check_secondary_api_key}};
  for (const auto& [dao, probe] : legs) {
    if (!dao || !probe) continue;
    auto answer = co_await dao->cancel_order_return_code(1);
    const bool healthy = co_await check_response_code(std::move(answer.code), true);
    if (!healthy) co_return false;
  }
  co_return true;
}

namespace {

asio::awaitable<void> send_fail_warning(BaseStrategy& strategy, std::string_view key) {
  try {
    Json params = Json::object();
    params["dbKey"] = strategy.identifier;
    co_await strategy.send_warn(std::string(key), "fail", std::move(params));
  } catch (...) {
    auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(error));
  }
}

}  // namespace

asio::awaitable<void> BaseStrategy::send_api_key_error_warn() { co_await send_fail_warning(*this, "apiKeyError"); }

asio::awaitable<void> BaseStrategy::send_symbol_not_exist_warn() {
  co_await send_fail_warning(*this, conf::log_key::SYMBOL_NOT_EXIST);
}

asio::awaitable<void> BaseStrategy::send_adjust_account_mode_warn() {
  co_await send_fail_warning(*this, conf::log_key::ADJUST_ACCOUNT_MODE);
}

}  // namespace dao_v2::strategy::base_strategy
