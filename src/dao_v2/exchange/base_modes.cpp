// Leverage, the account's mode settings, configuration and permissions, and
// margin borrowing: each operation runs its hook through the frame and hands
// its caller the hook's answer or a neutral value.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::base {

namespace {

namespace log_key = conf::log_key;

constexpr std::string_view GET_LEVERAGE_ERROR_TEXT = "获取杠杆失败 %s";

// The log keys and texts of one mode read.
struct ModeLogs {
  std::string_view fail_key;
  std::string_view fail_text;
  std::string_view error_key;
  std::string_view error_text;
};
constexpr ModeLogs POSITION_MODE_LOGS{GET_POSITION_MODE_FAIL, GET_POSITION_MODE_FAIL_TEXT, GET_POSITION_MODE_ERROR,
                                      GET_POSITION_MODE_ERROR_TEXT};
constexpr ModeLogs MARGIN_MODE_LOGS{"getMarginModeFail", "获取保证金模式配置失败", "getMarginModeError",
                                    "获取保证金模式配置失败, %s"};
constexpr ModeLogs ASSET_MODE_LOGS{"getAssetModeFail", "获取资产模式配置失败", "getAssetModeError",
                                   "获取资产模式配置失败, %s"};
constexpr ModeLogs ADJUST_MARGIN_MODE_LOGS{log_key::ADJUST_MARGIN_MODE_FAIL, "调整保证金模式失败",
                                           log_key::ADJUST_MARGIN_MODE_ERROR, "调整保证金模式失败, %s"};

constexpr std::string_view ACCOUNT_CONF_ERROR_TEXT = "获取账户配置失败, %s";
constexpr std::string_view API_RESTRICTIONS_ERROR_TEXT = "获取api权限失败, %s";

constexpr std::string_view MAX_BORROW_FAIL_TEXT = "获取当前最大可借失败";
constexpr std::string_view MAX_BORROW_ERROR_TEXT = "获取当前最大可借失败, %s";
constexpr std::string_view BORROW_LIMIT_FAIL_TEXT = "获取平台限制额度失败";
constexpr std::string_view BORROW_LIMIT_ERROR_TEXT = "获取平台限制额度失败, %s";
constexpr std::string_view BORROW_FAIL_TEXT = "借币失败";
constexpr std::string_view BORROW_ERROR_TEXT = "借币失败, %s";
constexpr std::string_view REPAY_FAIL_TEXT = "还币失败";
constexpr std::string_view REPAY_ERROR_TEXT = "还币失败, %s";

// What borrow_limit answers when its caller carries on after too little asset.
constexpr int BORROW_LIMIT_CONTINUE_RESULT = -1;

using lib::time_util::steady_whole_seconds;


Frame mode_frame(const ModeLogs& logs, std::optional<bool> is_send, ErrorTime error_time) {
  return plain_frame(logs.fail_key, logs.fail_text, logs.error_key, logs.error_text, is_send, error_time);
}

// A kept flag whose recovery always reaches the host, and no time stamp.
Frame reported_flag_frame(bool BaseDao::*flag, const HealthLogs& logs, std::string_view error_text,
                          std::optional<bool> is_send) {
  Frame frame = flag_frame(flag, logs, error_text, is_send);
  frame.recovery_is_send = true;
  frame.error_time = ErrorTime::never;
  return frame;
}

// The cache is written only once the hook has answered, with the clock read
// after it, so a slow reply still gets its full window.
asio::awaitable<Json> fetch_position_mode(BaseDao& dao) {
  Json reply = co_await dao.init_position_mode_return_code_details();
  dao.cache_position_mode_data = reply;
  dao.cache_position_mode_time = steady_whole_seconds() + dao.cache_position_mode_interval;
  co_return reply;
}

// Relays report this code as a number or as its text; both mean the same.
asio::awaitable<Json> with_numeric_asset_code(asio::awaitable<Json> hook) {
  try {
    co_return co_await std::move(hook);
  } catch (CommonException& e) {
    const Json& code = e.get_code();
    if (code.is_string() && code.get<std::string>() == std::to_string(conf::api_code_config::HAVE_NOT_ENOUGH_ASSET)) {
      e.set_code(conf::api_code_config::HAVE_NOT_ENOUGH_ASSET);
    }
    throw;
  }
}

// A side's leverage: 0 for a side without an entry, none for an entry without one.
Json side_leverage(const Json& position, std::string_view side) {
  auto entry = position.find(std::string(side));
  if (entry == position.end()) return 0;
  if (!entry->is_object()) return nullptr;
  auto leverage = entry->find("leverage");
  return leverage == entry->end() ? Json(nullptr) : *leverage;
}

bool is_positive(const Json& leverage) {
  std::optional<double> value = lib::number_util::get_number(leverage);
  return value && std::isfinite(*value) && *value > 0;
}

}  // namespace

// ---- leverage ---------------------------------------------------------------

asio::awaitable<Json> BaseDao::get_leverage(std::string side, std::optional<bool> is_send,
                                            std::optional<bool> is_update) {
  if (!cache_leverage_data.is_object()) cache_leverage_data = Json::object();
  if (!is_update.value_or(false)) {
    auto entry = cache_leverage_data.find(side);
    if (entry != cache_leverage_data.end() && entry->is_object()) {
      // A stamp of 0 (none, or unreadable) was never taken: the steady clock
      // may itself be young enough to make it look recent.
      const std::int64_t stored = lib::number_util::get_int(entry->value("time", Json(nullptr)), 0).value_or(0);
      if (stored != 0 && lib::time_util::steady_whole_seconds() - stored < leverage_interval) {
        std::optional<double> cached = lib::number_util::get_number(entry->value("leverage", Json(nullptr)));
        // A non-finite leverage is never served; the hook is asked instead.
        if (cached && std::isfinite(*cached)) co_return Json(*cached);
      }
    }
  }
  Frame frame = plain_frame(GET_LEVERAGE_FAIL, GET_LEVERAGE_FAIL_TEXT, GET_LEVERAGE_ERROR, GET_LEVERAGE_ERROR_TEXT,
                            is_send, ErrorTime::never);
  // The error log reaches the host whatever the caller asked.
  frame.error_is_send = true;
  Outcome<Json> outcome = co_await guard(std::move(frame), get_leverage_detail(side));
  if (!outcome.ok()) co_return nullptr;
  cache_leverage_data[side] = Json{{"leverage", *outcome.value}, {"time", lib::time_util::steady_whole_seconds()}};
  co_return std::move(*outcome.value);
}

asio::awaitable<Json> BaseDao::_get_leverage_detail_from_position(std::string side) {
  const bool fresh = co_await check_update_position(false);
  if (!fresh) co_return nullptr;
  if (!cache_position_data.is_object() || cache_position_data.empty()) co_return nullptr;
  const Json long_leverage = side_leverage(cache_position_data, conf::constant_config::POSITION_SIDE_LONG);
  const Json short_leverage = side_leverage(cache_position_data, conf::constant_config::POSITION_SIDE_SHORT);
  // A side without a leverage of its own takes the other side's, as it stands.
  if (side == conf::constant_config::POSITION_SIDE_LONG) {
    co_return is_positive(long_leverage) ? long_leverage : short_leverage;
  }
  if (side == conf::constant_config::POSITION_SIDE_SHORT) {
    co_return is_positive(short_leverage) ? short_leverage : long_leverage;
  }
  co_return nullptr;
}

asio::awaitable<bool> BaseDao::adjust_leverage(Json leverage, std::optional<bool> is_send,
                                               std::optional<std::string> side) {
  if (leverage.is_null()) co_return false;
  Frame frame = flag_frame(&BaseDao::adjust_leverage_state, ADJUST_LEVERAGE_LOGS, ADJUST_LEVERAGE_ERROR_TEXT, is_send);
  frame.recovery_is_send = true;
  Outcome<bool> outcome = co_await guard(std::move(frame), adjust_leverage_detail(std::move(leverage), std::move(side)));
  co_return outcome.value_or(false);
}

// ---- account modes, configuration, permissions -------------------------------

asio::awaitable<ReturnCodeResult<Json>> BaseDao::init_position_mode_return_code(std::optional<bool> is_send) {
  const std::int64_t started = lib::time_util::steady_whole_seconds();
  // A none reply is kept but never served, so the next read asks again.
  if (started < cache_position_mode_time && !cache_position_mode_data.is_null()) {
    co_return ReturnCodeResult<Json>{conf::api_code_config::SUCCESS, cache_position_mode_data};
  }
  Outcome<Json> outcome =
      co_await guard(mode_frame(POSITION_MODE_LOGS, is_send, ErrorTime::on_failure), fetch_position_mode(*this));
  // The failure is dated when the read began, not when the reply gave up.
  if (!outcome.ok()) error_time = started;
  co_return outcome.return_code(nullptr);
}

asio::awaitable<ReturnCodeResult<Json>> BaseDao::init_margin_mode_return_code(std::optional<bool> is_send) {
  Outcome<Json> outcome = co_await guard(mode_frame(MARGIN_MODE_LOGS, is_send, ErrorTime::on_failure),
                                         init_margin_mode_return_code_details());
  co_return outcome.return_code(nullptr);
}

asio::awaitable<ReturnCodeResult<Json>> BaseDao::init_asset_mode_return_code(std::optional<bool> is_send) {
  Outcome<Json> outcome = co_await guard(mode_frame(ASSET_MODE_LOGS, is_send, ErrorTime::on_failure),
                                         init_asset_mode_return_code_details());
  co_return outcome.return_code(nullptr);
}

asio::awaitable<bool> BaseDao::adjust_margin_mode(std::string margin_mode, std::optional<bool> is_send) {
  Outcome<bool> outcome = co_await guard(mode_frame(ADJUST_MARGIN_MODE_LOGS, is_send, ErrorTime::never),
                                         adjust_margin_mode_detail(std::move(margin_mode)));
  co_return outcome.value_or(false);
}

asio::awaitable<ReturnCodeResult<Json>> BaseDao::get_account_conf_return_code(std::optional<bool> is_send) {
  Frame frame =
      reported_flag_frame(&BaseDao::get_account_conf_state, ACCOUNT_CONF_LOGS, ACCOUNT_CONF_ERROR_TEXT, is_send);
  Outcome<Json> outcome = co_await guard(std::move(frame), get_account_conf_details());
  co_return outcome.return_code(nullptr);
}

asio::awaitable<Json> BaseDao::get_account_conf(std::optional<bool> is_send) {
  ReturnCodeResult<Json> got = co_await get_account_conf_return_code(is_send);
  co_return std::move(got.result);
}

asio::awaitable<Json> BaseDao::get_api_restrictions(std::optional<bool> is_send) {
  Frame frame = reported_flag_frame(&BaseDao::get_api_restrictions_state, API_RESTRICTIONS_LOGS,
                                    API_RESTRICTIONS_ERROR_TEXT, is_send);
  Outcome<Json> outcome = co_await guard(std::move(frame), get_api_restrictions_details());
  co_return outcome.value_or(nullptr);
}

// ---- margin borrowing -------------------------------------------------------

asio::awaitable<Json> BaseDao::max_borrow(std::string asset, bool is_update, std::optional<bool> is_send) {
  Frame frame = plain_frame(log_key::GET_MAX_BORROW_FAIL, MAX_BORROW_FAIL_TEXT, log_key::GET_MAX_BORROW_ERROR,
                            MAX_BORROW_ERROR_TEXT, is_send, ErrorTime::never);
  Outcome<Json> outcome = co_await guard(std::move(frame), max_borrow_details(std::move(asset), is_update));
  co_return outcome.value_or(nullptr);
}

asio::awaitable<Json> BaseDao::borrow_limit(std::string asset, bool is_update, std::optional<bool> is_send,
                                            bool is_send_continue) {
  Frame frame = plain_frame(log_key::GET_BORROW_LIMIT_FAIL, BORROW_LIMIT_FAIL_TEXT, log_key::GET_BORROW_LIMIT_ERROR,
                            BORROW_LIMIT_ERROR_TEXT, is_send, ErrorTime::never);
  asio::awaitable<Json> hook = borrow_limit_details(std::move(asset), is_update);
  if (!is_send_continue) {
    Outcome<Json> outcome = co_await guard(std::move(frame), std::move(hook));
    co_return outcome.value_or(nullptr);
  }
  frame.other_fail_code = conf::api_code_config::HAVE_NOT_ENOUGH_ASSET;
  frame.other_fail_key = log_key::BORROW_LIMIT_FAIL_AND_CONTINUE;
  Outcome<Json> outcome = co_await guard(std::move(frame), with_numeric_asset_code(std::move(hook)));
  if (outcome.ok()) co_return std::move(*outcome.value);
  const bool short_of_asset = outcome.kind == OutcomeKind::relay_failure && outcome.code.is_number() &&
                              outcome.code == conf::api_code_config::HAVE_NOT_ENOUGH_ASSET;
  co_return short_of_asset ? Json(BORROW_LIMIT_CONTINUE_RESULT) : Json(nullptr);
}

asio::awaitable<bool> BaseDao::borrow(std::string asset, Json amount, std::optional<bool> is_send,
                                      bool is_send_continue) {
  const std::string_view fail_key = is_send_continue ? log_key::BORROW_FAIL_AND_CONTINUE : log_key::BORROW_FAIL;
  Frame frame = plain_frame(fail_key, BORROW_FAIL_TEXT, log_key::BORROW_ERROR, BORROW_ERROR_TEXT, is_send,
                            ErrorTime::never);
  Outcome<bool> outcome = co_await guard(std::move(frame), borrow_details(std::move(asset), std::move(amount)));
  co_return outcome.value_or(false);
}

asio::awaitable<bool> BaseDao::repay(std::string asset, Json amount, std::optional<bool> is_send) {
  Frame frame = plain_frame(log_key::REPAY_FAIL, REPAY_FAIL_TEXT, log_key::REPAY_ERROR, REPAY_ERROR_TEXT, is_send,
                            ErrorTime::never);
  Outcome<bool> outcome = co_await guard(std::move(frame), repay_details(std::move(asset), std::move(amount)));
  co_return outcome.value_or(false);
}

}  // namespace dao_v2::exchange::base
