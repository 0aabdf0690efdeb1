#include "dao_v2/strategy/runtime/response_code.h"

#include <optional>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "lib/time_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::runtime::response_code {

namespace {

namespace api = conf::api_code_config;
namespace status = conf::strategy_status_constant;

bool is_number_code(const Json& code, int wanted) {
  if (!code.is_number() || code.is_boolean()) return false;
  return code.get<double>() == static_cast<double>(wanted);
}

// A code in any of its forms as the integer it stands for; none when it is
// no whole number.
std::optional<Json> whole_code(const Json& code) {
  const std::optional<std::int64_t> number = lib::number_util::get_int(code);
  const bool whole = number && (code.is_number_integer() || code.is_string() ||
                                (code.is_number_float() && code.get<double>() == static_cast<double>(*number)));
  if (!whole) return std::nullopt;
  return Json(*number);
}

bool acts(std::int64_t first, std::int64_t now, bool send_now) { return send_now || now - first > PERSIST_SECONDS; }

}  // namespace

Row classify(const Json& code, const Reading& reading) {
  if (code.is_null()) return Row::none;
  if (code.is_boolean()) return Row::healthy;
  Json read = code;
  if (reading.any_form) {
    std::optional<Json> whole = whole_code(code);
    if (!whole) return Row::healthy;
    read = std::move(*whole);
  }
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(read)) return Row::server_key;
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(read)) return Row::local_key;
  if (is_number_code(read, api::NEED_LOGIN)) return Row::need_login;
  if (reading.symbol_missing && is_number_code(read, api::SYMBOL_NOT_EXIST)) return Row::symbol_missing;
  if (reading.account_mode && is_number_code(read, api::ADJUST_ACCOUNT_MODE)) return Row::account_mode;
  if (reading.reduce_leverage && is_number_code(read, api::REDUCE_LEVERAGE)) return Row::reduce_leverage;
  return Row::healthy;
}

bool lasted(FirstSeen& first_seen, const std::string& status, bool send_now) {
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  return acts(first_seen.try_emplace(status, now).first->second, now, send_now);
}

bool lasted(Json& first_seen, const std::string& status, bool send_now) {
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  if (!first_seen.is_object()) first_seen = Json::object();
  Json& slot = first_seen[status];
  if (!slot.is_number_integer()) slot = now;
  return acts(slot.get<std::int64_t>(), now, send_now);
}

asio::awaitable<bool> judge(Row row, bool send_now, const Hooks& hooks) {
  switch (row) {
    case Row::none:
      co_return true;
    case Row::server_key:
    case Row::local_key:
    case Row::need_login: {
      std::string error_status(status::NEED_LOGIN);
      if (row == Row::server_key) error_status = status::KEY_ERROR;
      if (row == Row::local_key) error_status = status::KEY_INVALID;
      if (hooks.lasted(error_status, send_now)) {
        hooks.strategy_status = error_status;
        // Tested and cleared with no suspension between: only the first task
        // that meets the failure pauses and warns.
        if (hooks.running()) {
          co_await hooks.pause();
          if (row != Row::need_login) co_await hooks.key_warning();
        }
      }
      co_return false;
    }
    case Row::symbol_missing:
      co_await hooks.symbol_missing();
      co_return false;
    case Row::account_mode:
      co_await hooks.account_mode();
      co_return false;
    case Row::reduce_leverage:
      co_await hooks.reduce_leverage();
      co_return true;
    case Row::healthy:
      break;
  }
  hooks.clear();
  co_return true;
}

}  // namespace dao_v2::strategy::runtime::response_code
