#include "dao_v2/strategy/global_position_stop/global_position_stop_multi.h"

#include <exception>
#include <utility>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::global_position_stop::global_position_stop_multi {

namespace {

void info(const std::string& text) { lib::log_util::info(text, true, true); }

// The last four characters of a key: what log lines show of it.
std::string tail_of(const std::string& key) { return key.size() > 4 ? key.substr(key.size() - 4) : key; }

std::string text_or(const Json& entry, const char* key, const std::string& absent) {
  const Json value = entry.value(key, Json(nullptr));
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return absent;
  return value.is_string() ? value.get<std::string>() : lib::value_text::str(value);
}

Json refused(const char* message) { return Json{{"success", false}, {"message", message}}; }

}  // namespace

GlobalPositionStopMulti::GlobalPositionStopMulti(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_,
                                                 Json strategy_id_)
    : GlobalPositionStop(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "global_position_stop_multi";
}

std::string GlobalPositionStopMulti::log_data() const {
  return lib::pyformat("[多账户全仓位监控:%s]", lib::value_text::str(strategy_id));
}

std::string GlobalPositionStopMulti::account_label(const Account& account) const {
  return " 账户 " + account.account_name;
}

asio::awaitable<void> GlobalPositionStopMulti::init_conf() {
  const Json config_list = params.value("config_list", Json::array());
  if (!config_list.is_array() || config_list.empty()) param_error("config_list");
  const std::string market = co_await read_watch_settings("多账户持仓监控 ");
  info(lib::pyformat("%s 开始初始化多账户DAO，账户数: %s", log_data(), config_list.size()));
  accounts.clear();
  for (const Json& entry : config_list) {
    const std::string key = entry.is_object() ? text_or(entry, "api_key_id", "") : std::string();
    if (key.empty()) {
      lib::log_util::process_error(lib::pyformat("%s 账户配置缺少api_key_id", log_data()));
      continue;
    }
    const std::string kind = text_or(entry, "trade_type", "futures");
    const std::string name = text_or(entry, "account_name", tail_of(key));
    const Json type = entry.value("account_type", Json(nullptr));
    std::exception_ptr failure;
    Account account;
    try {
      account.dao = co_await build_monitor(market, key, kind, type);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      lib::log_util::process_error(lib::pyformat("%s 创建账户DAO失败 %s: %s", log_data(), tail_of(key),
                                                 lib::exception_util::get_msg(failure)));
      continue;
    }
    account.api_key_id = key;
    account.account_name = name;
    account.spot = kind == "spot";
    // A later entry of the same key replaces the earlier one.
    if (Account* earlier = find_account(Json(key))) {
      *earlier = std::move(account);
    } else {
      accounts.push_back(std::move(account));
    }
    lib::log_util::info(lib::pyformat("%s 成功创建账户DAO: %s (%s), account_type=%s", log_data(), name, tail_of(key),
                                      type.is_string() && !type.get_ref<const std::string&>().empty()
                                          ? type.get<std::string>()
                                          : std::string("classic")),
                        true);
  }
  if (accounts.empty()) param_error("无法初始化任何账户DAO");
  if (!accounts.empty()) global_position_dao = accounts.front().dao;
  info(lib::pyformat("%s 多账户DAO初始化完成，成功: %s/%s", log_data(), accounts.size(), config_list.size()));
  lib::log_util::info(lib::pyformat("%s 多账户止盈配置: %s (%s), 止损配置: %s (%s), 账户数: %s", log_data(),
                                    side_text(profit), side_word(profit), side_text(loss), side_word(loss),
                                    config_list.size()),
                      true);
}

Json GlobalPositionStopMulti::account_fields(const Account& account) const {
  return Json{{"multiAccount", true}, {"api_key_id", account.api_key_id}, {"account_name", account.account_name}};
}

asio::awaitable<void> GlobalPositionStopMulti::send_trigger_notification(Account& account, std::string action_type,
                                                                         double total_pnl, Json close_result) {
  try {
    // The loss threshold keeps its configured sign here.
    const double threshold = action_type == "profit" ? profit.value : loss.value;
    Json record = global_position_stop::trigger_record(action_type, total_pnl, threshold, execution_mode,
                                                       core.clocks.wall_seconds(), monitor_name, notifications, nullptr);
    const Json fields = account_fields(account);
    for (const auto& field : fields.items()) record[field.key()] = field.value();
    if (close_result.is_object()) {
      auto count = [&close_result](const char* key) {
        return static_cast<std::int64_t>(*lib::number_util::get_number(close_result.value(key, Json(0)), 0));
      };
      record["closeResult"] =
          Json{{"successCount", count("success")}, {"failCount", count("fail")}, {"skipCount", count("skip")}};
      const Json error = close_result.value("error", Json(nullptr));
      if (!error.is_null() && !(error.is_string() && error.get_ref<const std::string&>().empty())) record["error"] = error;
    }
    const std::string status = global_position_stop::trigger_status(close_result);
    co_await send_warn(MULTI_TRIGGER_WARNING_KEY, status, std::move(record));
    lib::log_util::info(lib::pyformat("%s 发送账户 %s 触发通知: warningStatus=%s, actionType=%s", log_data(),
                                      account.account_name, status, action_type),
                        true);
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::pyformat("%s 发送账户触发通知异常: %s", log_data(), lib::exception_util::get_msg(e)));
  }
}

Account* GlobalPositionStopMulti::commanded(const Json& api_key_id, Json& refusal) {
  const std::string key = api_key_id.is_string() ? api_key_id.get<std::string>() : lib::value_text::str(api_key_id);
  Account* account = find_account(api_key_id);
  if (!account) {
    info(lib::pyformat("%s 账户 %s 不存在", log_data(), tail_of(key)));
    refusal = refused(NO_ACCOUNT_TEXT);
    return nullptr;
  }
  if (!run_begun) {
    info(lib::pyformat("%s 账户 %s 触发状态未初始化", log_data(), tail_of(key)));
    refusal = refused(NOT_STARTED_TEXT);
    return nullptr;
  }
  return account;
}

Json GlobalPositionStopMulti::done(const Account& account, const char* message) const {
  return Json{{"success", true}, {"message", message}, {"api_key_id", account.api_key_id},
              {"account_name", account.account_name}};
}

asio::awaitable<Json> GlobalPositionStopMulti::stop_single_account(Json api_key_id) {
  Json refusal;
  Account* account = commanded(api_key_id, refusal);
  if (!account) co_return refusal;
  if (account->profit || account->loss) {
    info(lib::pyformat("%s 账户 %s 已触发，无需终止", log_data(), tail_of(account->api_key_id)));
    co_return refused("账户已触发");
  }
  account->profit = account->loss = account->manual_stop = true;
  account->paused = false;
  info(lib::pyformat("%s 账户 %s (%s) 已手动终止监控", log_data(), account->account_name, tail_of(account->api_key_id)));
  const Json answer = done(*account, "账户已终止监控");
  try {
    Json record = Json::object();
    record["actionType"] = "manual_stop";
    record["actionName"] = "手动终止";
    record["executionMode"] = execution_mode;
    record["timestamp"] = core.clocks.wall_seconds();
    record["monitor_name"] = monitor_name;
    record["notifications"] = notifications;
    const Json fields = account_fields(*account);
    for (const auto& field : fields.items()) record[field.key()] = field.value();
    co_await send_warn(MULTI_STOP_WARNING_KEY, "success", std::move(record));
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::pyformat("%s 发送账户终止通知异常: %s", log_data(), lib::exception_util::get_msg(e)));
  }
  co_return answer;
}

asio::awaitable<Json> GlobalPositionStopMulti::pause_single_account(Json api_key_id) {
  Json refusal;
  Account* account = commanded(api_key_id, refusal);
  if (!account) co_return refusal;
  if (account->profit || account->loss) {
    info(lib::pyformat("%s 账户 %s 已触发或已停止", log_data(), tail_of(account->api_key_id)));
    co_return refused("账户已触发或已停止");
  }
  if (account->paused) {
    info(lib::pyformat("%s 账户 %s 已暂停", log_data(), tail_of(account->api_key_id)));
    co_return refused("账户已暂停");
  }
  account->paused = true;
  info(lib::pyformat("%s 账户 %s (%s) 已暂停监控", log_data(), account->account_name, tail_of(account->api_key_id)));
  co_return done(*account, "账户已暂停监控");
}

asio::awaitable<Json> GlobalPositionStopMulti::resume_single_account(Json api_key_id) {
  Json refusal;
  Account* account = commanded(api_key_id, refusal);
  if (!account) co_return refusal;
  if (account->manual_stop) {
    info(lib::pyformat("%s 账户 %s 已终止，无法恢复", log_data(), tail_of(account->api_key_id)));
    co_return refused("账户已终止，无法恢复");
  }
  if (account->profit || account->loss) {
    info(lib::pyformat("%s 账户 %s 已触发，无法恢复", log_data(), tail_of(account->api_key_id)));
    co_return refused("账户已触发，无法恢复");
  }
  if (!account->paused) {
    info(lib::pyformat("%s 账户 %s 未暂停", log_data(), tail_of(account->api_key_id)));
    co_return refused("账户未暂停");
  }
  account->paused = false;
  info(lib::pyformat("%s 账户 %s (%s) 已恢复监控", log_data(), account->account_name, tail_of(account->api_key_id)));
  co_return done(*account, "账户已恢复监控");
}

}  // namespace dao_v2::strategy::global_position_stop::global_position_stop_multi
