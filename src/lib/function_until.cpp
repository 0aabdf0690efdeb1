#include "lib/function_until.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "conf/log_key.h"
#include "conf/log_type.h"
#include "conf/process_config.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace lib::function_until {
namespace {

// Not among the shared log keys: the host knows it from this check alone.
constexpr std::string_view GET_ACCOUNT_MODE = "getAccountMode";

constexpr std::string_view POSITION_MODE_RETRY_TEXT = "获取持仓模式配置失败，请重试";
constexpr std::string_view OK_SIMPLE_MODE_TEXT = "OK的账户模式不能是简单交易模式";

// Reports the failure to the host and leaves the reason for the runner's stop report.
void refuse(OrderLogSender& one_order, std::string_view log_key, std::string_view text, Json* stop_params) {
  const std::string key(log_key);
  const std::string type(conf::log_type::ERROR);
  one_order.send_log(key, "", type, nullptr, std::string(text));
  if (stop_params && stop_params->is_object()) {
    (*stop_params)["log_key"] = key;
    (*stop_params)["log_type"] = type;
  }
}

// Level 1 is OKX's simple trading mode; an unknown level counts as simple.
bool is_simple_mode(const Json& acct_level) {
  if (acct_level.is_null()) return true;
  if (acct_level.is_string()) return acct_level.get_ref<const std::string&>() == "1";
  return acct_level.is_number() && acct_level == 1;
}

}  // namespace

asio::awaitable<bool> get_binance_position_mode(std::shared_ptr<PositionModeReader> one_dao,
                                                std::shared_ptr<OrderLogSender> one_order,
                                                Json* stop_params) {
  const int tries = conf::process_config::get().binance_position_mode_retry_max_number;
  for (int attempt = 0; attempt < tries; ++attempt) {
    const Json read = co_await one_dao->get_position_mode();
    if (read.is_boolean() && read.get<bool>()) co_return true;
    co_await time_util::wait_for(RETRY_WAIT);
  }
  refuse(*one_order, conf::log_key::GET_POSITION_MODE_RETRY, POSITION_MODE_RETRY_TEXT, stop_params);
  co_return false;
}

asio::awaitable<bool> check_okex_account_mode(std::shared_ptr<PositionModeReader> one_dao,
                                              std::shared_ptr<OrderLogSender> one_order,
                                              Json* stop_params) {
  return check_okex_account_mode_by(LEG_ACCOUNT_MODE_RULE, std::move(one_dao), std::move(one_order), stop_params);
}

asio::awaitable<bool> check_okex_account_mode_by(const AccountModeRule& rule,
                                                 std::shared_ptr<PositionModeReader> one_dao,
                                                 std::shared_ptr<OrderLogSender> one_order,
                                                 Json* stop_params) {
  // The rule is copied: a caller's temporary does not outlive the first suspension.
  const AccountModeRule judged = rule;
  std::string_view log_key = GET_ACCOUNT_MODE;
  std::string log_str(judged.unusable_text);
  for (int attempt = 0; attempt < OKEX_ACCOUNT_MODE_TRIES; ++attempt) {
    if (attempt > 0) co_await time_util::wait_for(RETRY_WAIT);
    const Json data = co_await one_dao->get_position_mode(false, true);
    const Json* first = nullptr;
    if (data.is_object()) {
      const auto info = data.find("info");
      if (info != data.end() && info->is_array() && !info->empty()) first = &info->front();
    }
    if (first && !first->is_object() && judged.no_map_raises) {
      throw std::runtime_error("the OKX account configuration is no map");
    }
    if (!first || !first->is_object()) {
      log_key = GET_ACCOUNT_MODE;
      log_str = judged.fills_answer ? pyformat(judged.unusable_text, data) : std::string(judged.unusable_text);
      continue;
    }
    const auto level = first->find("acctLv");
    if (level != first->end() && !is_simple_mode(*level)) co_return true;
    log_key = conf::log_key::OK_ACCOUNT_MODE_ERROR;
    log_str = std::string(OK_SIMPLE_MODE_TEXT);
    if (judged.simple_mode_ends) break;
  }
  refuse(*one_order, log_key, log_str, stop_params);
  co_return false;
}

}  // namespace lib::function_until
