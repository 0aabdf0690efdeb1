#include "dao_v2/strategy/global_position_stop/global_position_stop.h"

#include <exception>
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/global_position_stop/close_out.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::global_position_stop::global_position_stop {

namespace factory = ::dao_v2::common::global_position_factory;

namespace {

void info(const std::string& text) { lib::log_util::info(text, true, true); }

bool empty_value(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// A level as the log lines show it: 100 as 100.0.
std::string level_text(double value) { return lib::value_text::str(Json(value)); }

}  // namespace

Threshold read_threshold(const Json& params, const std::string& key) {
  const Json value = params.is_object() ? params.value(key, Json("")) : Json("");
  if (empty_value(value)) return {};
  const std::optional<double> level = lib::number_util::get_number(value);
  // A level that is not a number must not silently disarm the stop.
  if (!level) BaseStrategy::param_error(key);
  return {true, *level};
}

bool profit_fires(const Threshold& profit, double total) { return profit.enabled && total >= profit.value; }
bool loss_fires(const Threshold& loss, double total) { return loss.enabled && total < loss.value; }

Json trigger_record(const std::string& action_type, double total_pnl, double threshold_value,
                    const std::string& execution_mode, std::int64_t timestamp, const Json& monitor_name,
                    const Json& notifications, const Json& close_result) {
  Json record = Json::object();
  record["actionType"] = action_type;
  record["actionName"] = action_type == "profit" ? "止盈" : "止损";
  record["currentPnl"] = total_pnl;
  record["thresholdValue"] = threshold_value;
  record["executionMode"] = execution_mode;
  record["timestamp"] = timestamp;
  record["monitor_name"] = monitor_name;
  record["notifications"] = notifications;
  if (close_result.is_object() && close_result.contains("error") && !empty_value(close_result["error"])) {
    record["error"] = close_result["error"];
  }
  return record;
}

std::string trigger_status(const Json& close_result) {
  if (!close_result.is_object()) return "success";
  const std::optional<double> fail = lib::number_util::get_number(close_result.value("fail", Json(0)), 0);
  return fail && *fail > 0 ? "fail" : "success";
}

GlobalPositionStop::GlobalPositionStop(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "global_position_stop";
  request_origin = conf::process_config::ProcessConfig::global_position_stop_request_origin;
  make_monitor = [](factory::DaoArgs args) { return factory::GlobalPositionFactory::create_dao(std::move(args)); };
}

std::string GlobalPositionStop::log_data() const {
  return lib::pyformat("[全仓位监控:%s]", lib::value_text::str(strategy_id));
}

bool GlobalPositionStop::spot() const { return trade_type == "spot"; }

asio::awaitable<bool> GlobalPositionStop::init() {
  std::exception_ptr failure;
  try {
    co_await init_conf();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await check_init_order_exception(failure);
  co_return true;
}

std::string GlobalPositionStop::side_text(const Threshold& threshold) {
  return threshold.enabled ? "启用(" + level_text(threshold.value) + " USDT)" : std::string("禁用");
}

std::string GlobalPositionStop::side_word(const Threshold& threshold) {
  return threshold.enabled ? "enabled" : "disabled";
}

std::string GlobalPositionStop::account_label(const Account&) const { return ""; }

asio::awaitable<std::string> GlobalPositionStop::read_watch_settings(const std::string& default_name) {
  profit = read_threshold(params, "profitValue");
  loss = read_threshold(params, "lossValue");
  const Json mode = params.contains("executionMode") ? params["executionMode"] : Json("alert");
  if (mode != "alert" && mode != "auto") param_error("executionMode");
  execution_mode = mode.get<std::string>();
  if (params.contains("notifications")) notifications = params["notifications"];
  if (params.contains("monitor_name")) {
    monitor_name = params["monitor_name"];
  } else {
    const std::string id = lib::value_text::str(strategy_id);
    monitor_name = default_name + (id.size() > 3 ? id.substr(id.size() - 3) : id);
  }
  const Json pair = params.value("identifier", Json(nullptr));
  if (empty_value(pair)) param_error("identifier");
  identifier = pair;
  const std::optional<std::string> market = co_await get_market_from_identifier(lib::value_text::str(pair));
  if (!market || market->empty()) param_error("无法从identifier获取交易所信息");
  uid = params.value("uid", Json(nullptr));
  co_return *market;
}

asio::awaitable<GlobalPositionDaoPtr> GlobalPositionStop::build_monitor(std::string market, std::string key,
                                                                        std::string trade_type_text,
                                                                        Json account_type_value) {
  factory::DaoArgs args;
  args.conn_dao = channel();
  args.market = market;
  args.api_key_id = key;
  args.request_origin = request_origin;
  args.trade_type = trade_type_text;
  if (uid.is_string()) args.userid = uid.get<std::string>();
  if (!uid.is_null() && !uid.is_string()) args.userid = lib::value_text::str(uid);
  args.symbol = lib::value_text::str(identifier);
  if (account_type_value.is_string()) args.account_type = account_type_value.get<std::string>();
  args.context = engine_context;
  co_return co_await make_monitor(std::move(args));
}

asio::awaitable<void> GlobalPositionStop::init_conf() {
  const Json& key = get_params("api_key_id");
  if (key.is_null()) param_error("api_key_id");
  api_key_id = key;
  trade_type = params.value("trade_type", Json("futures"));
  account_type = params.value("account_type", Json(nullptr));
  const std::string market = co_await read_watch_settings("持仓监控 ");
  const std::string key_text = api_key_id.is_string() ? api_key_id.get<std::string>() : lib::value_text::str(api_key_id);
  lib::log_util::info(lib::pyformat("%s 创建DAO参数: market=%s, api_key_id=%s, trade_type=%s, uid=%s, identifier=%s",
                                    log_data(), market,
                                    key_text.empty() ? std::string("None")
                                                     : key_text.substr(key_text.size() > 8 ? key_text.size() - 8 : 0),
                                    lib::value_text::str(trade_type), lib::value_text::str(uid),
                                    lib::value_text::str(identifier)),
                      true);
  std::exception_ptr failure;
  try {
    const std::string kind = trade_type.is_string() ? trade_type.get<std::string>() : "futures";
    global_position_dao = co_await build_monitor(market, key_text, kind, account_type);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    throw exceptions::common_exception::CommonException(
        {.message = "初始化失败",
         .code = conf::api_code_config::ERROR,
         .log_key = "processError",
         .params = Json{{"error", lib::exception_util::get_msg(failure)}}});
  }
  accounts.clear();
  Account account;
  account.api_key_id = key_text;
  account.account_name = key_text;
  account.dao = global_position_dao;
  account.spot = spot();
  accounts.push_back(std::move(account));
  lib::log_util::info(lib::pyformat("%s 成功创建全仓位监控DAO，交易所: %s, 交易类型: %s", log_data(), market,
                                    lib::value_text::str(trade_type)),
                      true);
  lib::log_util::info(lib::pyformat("%s 止盈配置: %s (%s), 止损配置: %s (%s)", log_data(), side_text(profit),
                                    side_word(profit), side_text(loss), side_word(loss)),
                      true);
}

asio::awaitable<std::optional<std::string>> GlobalPositionStop::get_market_from_identifier(std::string pair) {
  try {
    const dao::coin::PairConfig conf = co_await get_identifier_conf(pair);
    if (conf && conf->is_object() && conf->contains("market") && !(*conf)["market"].is_null()) {
      const std::string market = lib::value_text::str((*conf)["market"]);
      lib::log_util::info(lib::pyformat("%s 从identifier获取到市场信息: %s", log_data(), market), true);
      co_return market;
    }
  } catch (const std::exception& e) {
    lib::log_util::info(
        lib::pyformat("%s 通过identifier获取市场信息失败: %s", log_data(), lib::exception_util::get_msg(e)), true);
  }
  co_return std::nullopt;
}

asio::awaitable<void> GlobalPositionStop::start(Json params_) {
  auto self = shared_from_this();
  bool running = false;
  try {
    bool stop = false;
    if (params_.is_object() && params_.value("method", Json()) == "init_and_stop") {
      co_await close_process(params_);
      if (process_is_running) co_return;
      stop = true;
    } else {
      if (process_is_running) {
        // A loop still winding down after a stop is taken back, so that
        // exactly one loop watches.
        core.run_state = true;
        co_await send_start_response();
        co_return;
      }
      core.run_state = true;
    }
    running = true;
    process_is_running = true;
    profit_triggered = false;
    loss_triggered = false;
    info(lib::pyformat("%s 重置触发状态: profit_triggered=%s, loss_triggered=%s", log_data(), false, false));
    if (!stop) co_await send_start_response();
    co_await monitor_positions(params_);
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::pyformat("%s %s", log_data(), lib::exception_util::get_msg(e)));
  }
  if (running) process_is_running = false;
}

Account* GlobalPositionStop::find_account(const Json& key) {
  if (!key.is_string()) return nullptr;
  for (Account& account : accounts) {
    if (account.api_key_id == key.get_ref<const std::string&>()) return &account;
  }
  return nullptr;
}

asio::awaitable<void> GlobalPositionStop::monitor_positions(Json start_params) {
  info(lib::pyformat("%s 开始监控全%s盈亏", log_data(), spot() ? "现货持仓" : "合约仓位"));
  // Every run re-arms every account; a start that resumes one account
  // watches only that one.
  const bool resume_one = start_params.is_object() && start_params.value("_resume_single_account", Json(false)) == true;
  const Json resumed = resume_one ? start_params.value("api_key_id", Json(nullptr)) : Json(nullptr);
  for (Account& account : accounts) {
    const bool paused = resume_one && !(resumed.is_string() && resumed.get_ref<const std::string&>() == account.api_key_id);
    account.profit = account.loss = account.manual_stop = account.unavailable = false;
    account.paused = paused;
  }
  run_begun = true;
  // One check per interval, the first after a whole interval. The last
  // account to finish ends the run, and with it the loop; a stop ends the
  // wait at once, and a start that takes the winding-down loop back sets the
  // run flag again under a fresh token, which keeps the loop going with a
  // whole interval ahead.
  runtime::loop_owner::Loop loop;
  loop.name = MONITOR_LOOP;
  loop.period = check_interval;
  GlobalPositionStop* self = this;
  const lib::periodic::Pass pass = [self]() -> asio::awaitable<void> {
    bool failed = false;
    try {
      // Index by index: a command of the host may change an account's state
      // while a read awaits, never the list.
      for (std::size_t i = 0; i < self->accounts.size(); ++i) {
        if (!self->accounts[i].watched()) continue;
        const std::optional<double> total = co_await self->get_total_positions_pnl(self->accounts[i]);
        // Judged only on a total read in this check, and only while watched.
        if (total && self->accounts[i].watched()) co_await self->check_trigger_conditions(self->accounts[i], *total);
      }
      bool finished = true;
      for (const Account& account : self->accounts) finished = finished && account.finished();
      if (finished) {
        info(lib::pyformat("%s 触发条件满足，停止监控", self->log_data()));
        self->core.run_state = false;
      }
    } catch (const std::exception& e) {
      lib::log_util::process_error(
          lib::pyformat("%s 监控循环异常: %s", self->log_data(), lib::exception_util::get_msg(e)));
      failed = true;
    }
    // A failed cycle pauses before the next one's own wait.
    if (failed) co_await self->core.sleep(ERROR_PAUSE);
  };
  co_await core.loop(runtime::loop_owner::enter(all_process, std::string(MONITOR_LOOP), Json(std::string(MONITOR_LOOP))),
                     std::move(loop), pass);
  info(lib::pyformat("%s 全仓位监控结束", log_data()));
}

asio::awaitable<std::optional<double>> GlobalPositionStop::get_total_positions_pnl(Account& account) {
  const std::string label = account_label(account);
  if (!account.dao) {
    lib::log_util::process_error(lib::pyformat("%s%s global_position_dao未初始化", log_data(), label));
    co_return std::nullopt;
  }
  const std::optional<double> total = co_await account.dao->get_total_unrealised_pnl_usdt();
  if (!total) {
    // Judging a failed read as 0 would fire a take-profit at 0 or a
    // stop-loss above 0 during an outage.
    if (!account.unavailable) {
      lib::log_util::process_error(lib::pyformat("%s%s 无法获取总盈亏，跳过本次检查", log_data(), label));
    }
    account.unavailable = true;
    co_return std::nullopt;
  }
  if (account.unavailable) lib::log_util::info(lib::pyformat("%s%s 总盈亏恢复读取", log_data(), label), true);
  account.unavailable = false;
  last_total_pnl = total;
  lib::log_util::info(lib::pyformat("%s%s 当前总%s: %s USDT", log_data(), label,
                                    account.spot ? "浮动盈亏" : "未实现盈亏", *total),
                      true);
  co_return total;
}

asio::awaitable<bool> GlobalPositionStop::check_trigger_conditions(Account& account, double total_pnl) {
  const std::string label = account_label(account);
  if (!account.profit && profit_fires(profit, total_pnl)) {
    info(lib::pyformat("%s%s 触发止盈条件: 当前盈亏 %s >= 止盈线 %s", log_data(), label, total_pnl, profit.value));
    co_await trigger_action(account, "profit", total_pnl);
    account.profit = true;
    profit_triggered = true;
    co_return true;
  }
  if (!account.loss && loss_fires(loss, total_pnl)) {
    info(lib::pyformat("%s%s 触发止损条件: 当前盈亏 %s < 止损阈值 %s", log_data(), label, total_pnl, loss.value));
    co_await trigger_action(account, "loss", total_pnl);
    account.loss = true;
    loss_triggered = true;
    co_return true;
  }
  co_return false;
}

asio::awaitable<void> GlobalPositionStop::trigger_action(Account& account, std::string action_type, double total_pnl) {
  const std::string name = action_type == "profit" ? "止盈" : "止损";
  const std::string label = account_label(account);
  Json result = nullptr;
  try {
    if (execution_mode == "auto") {
      info(lib::pyformat("%s%s 开始执行自动%s平仓", log_data(), label, name));
      result = co_await close_out::close_all_positions(account.dao, account.spot, log_data() + label, name);
    } else {
      info(lib::pyformat("%s%s %s提醒模式，不执行平仓操作", log_data(), label, name));
    }
  } catch (const std::exception& e) {
    lib::log_util::process_error(
        lib::pyformat("%s%s 执行%s操作异常: %s", log_data(), label, name, lib::exception_util::get_msg(e)));
    result = close_out::failed_whole(lib::exception_util::get_msg(e));
  }
  co_await send_trigger_notification(account, action_type, total_pnl, std::move(result));
}

asio::awaitable<void> GlobalPositionStop::send_trigger_notification(Account&, std::string action_type,
                                                                    double total_pnl, Json close_result) {
  try {
    const double threshold = action_type == "profit" ? profit.value : -loss.value;
    Json record = trigger_record(action_type, total_pnl, threshold, execution_mode, core.clocks.wall_seconds(),
                                 monitor_name, notifications, close_result);
    co_await send_warn(TRIGGER_WARNING_KEY, trigger_status(close_result), std::move(record));
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::pyformat("%s 发送触发通知异常: %s", log_data(), lib::exception_util::get_msg(e)));
  }
}

asio::awaitable<void> GlobalPositionStop::close_process(Json, bool) {
  core.run_state = false;
  info(lib::pyformat("%s 全仓位监控策略关闭", log_data()));
  co_return;
}

}  // namespace dao_v2::strategy::global_position_stop::global_position_stop
