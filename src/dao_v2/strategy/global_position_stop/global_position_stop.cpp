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

asio::awaitable<void> GlobalPositionStop::init_conf() {
  const Json& key = get_params("api_key_id");
  if (key.is_null()) param_error("api_key_id");
  api_key_id = key;
  trade_type = params.value("trade_type", Json("futures"));
  account_type = params.value("account_type", Json(nullptr));
  uid = params.value("uid", Json(nullptr));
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
    monitor_name = "持仓监控 " + (id.size() > 3 ? id.substr(id.size() - 3) : id);
  }
  const Json pair = params.value("identifier", Json(nullptr));
  if (empty_value(pair)) param_error("identifier");
  identifier = pair;
  const std::string pair_text = lib::value_text::str(pair);
  const std::optional<std::string> market = co_await get_market_from_identifier(pair_text);
  if (!market || market->empty()) param_error("无法从identifier获取交易所信息");
  const std::string key_text = api_key_id.is_string() ? api_key_id.get<std::string>() : lib::value_text::str(api_key_id);
  lib::log_util::info(lib::pyformat("%s 创建DAO参数: market=%s, api_key_id=%s, trade_type=%s, uid=%s, identifier=%s",
                                    log_data(), *market,
                                    key_text.empty() ? std::string("None")
                                                     : key_text.substr(key_text.size() > 8 ? key_text.size() - 8 : 0),
                                    lib::value_text::str(trade_type), lib::value_text::str(uid), pair_text),
                      true);
  factory::DaoArgs args;
  args.conn_dao = channel();
  args.market = *market;
  args.api_key_id = key_text;
  args.request_origin = request_origin;
  args.trade_type = trade_type.is_string() ? trade_type.get<std::string>() : "futures";
  if (uid.is_string()) args.userid = uid.get<std::string>();
  if (!uid.is_null() && !uid.is_string()) args.userid = lib::value_text::str(uid);
  args.symbol = pair_text;
  if (account_type.is_string()) args.account_type = account_type.get<std::string>();
  args.context = engine_context;
  std::exception_ptr failure;
  try {
    global_position_dao = co_await make_monitor(std::move(args));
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
  lib::log_util::info(lib::pyformat("%s 成功创建全仓位监控DAO，交易所: %s, 交易类型: %s", log_data(), *market,
                                    lib::value_text::str(trade_type)),
                      true);
  lib::log_util::info(
      lib::pyformat("%s 止盈配置: %s (%s), 止损配置: %s (%s)", log_data(),
                    profit.enabled ? "启用(" + level_text(profit.value) + " USDT)" : std::string("禁用"),
                    profit.enabled ? "enabled" : "disabled",
                    loss.enabled ? "启用(" + level_text(loss.value) + " USDT)" : std::string("禁用"),
                    loss.enabled ? "enabled" : "disabled"),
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
    co_await monitor_positions();
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::pyformat("%s %s", log_data(), lib::exception_util::get_msg(e)));
  }
  if (running) process_is_running = false;
}

asio::awaitable<void> GlobalPositionStop::monitor_positions() {
  info(lib::pyformat("%s 开始监控全%s盈亏", log_data(), spot() ? "现货持仓" : "合约仓位"));
  // One check per interval, the first after a whole interval. The firing
  // ends the run, and with it the loop; a stop ends the wait at once, and a
  // start that takes the winding-down loop back sets the run flag again under
  // a fresh token, which keeps the loop going with a whole interval ahead.
  runtime::loop_owner::Loop loop;
  loop.name = MONITOR_LOOP;
  loop.period = check_interval;
  GlobalPositionStop* self = this;
  const lib::periodic::Pass pass = [self]() -> asio::awaitable<void> {
    bool failed = false;
    try {
      const std::optional<double> total = co_await self->get_total_positions_pnl();
      if (total && co_await self->check_trigger_conditions(*total)) {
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

asio::awaitable<std::optional<double>> GlobalPositionStop::get_total_positions_pnl() {
  if (!global_position_dao) {
    lib::log_util::process_error(lib::pyformat("%s global_position_dao未初始化", log_data()));
    co_return std::nullopt;
  }
  const std::optional<double> total = co_await global_position_dao->get_total_unrealised_pnl_usdt();
  if (!total) {
    // Judging a failed read as 0 would fire a take-profit at 0 or a
    // stop-loss above 0 during an outage.
    if (!pnl_unavailable_) lib::log_util::process_error(lib::pyformat("%s 无法获取总盈亏，跳过本次检查", log_data()));
    pnl_unavailable_ = true;
    co_return std::nullopt;
  }
  if (pnl_unavailable_) lib::log_util::info(lib::pyformat("%s 总盈亏恢复读取", log_data()), true);
  pnl_unavailable_ = false;
  last_total_pnl = total;
  lib::log_util::info(lib::pyformat("%s 当前总%s: %s USDT", log_data(), spot() ? "浮动盈亏" : "未实现盈亏", *total), true);
  co_return total;
}

asio::awaitable<bool> GlobalPositionStop::check_trigger_conditions(double total_pnl) {
  if (!profit_triggered && profit_fires(profit, total_pnl)) {
    info(lib::pyformat("%s 触发止盈条件: 当前盈亏 %s >= 止盈线 %s", log_data(), total_pnl, profit.value));
    co_await trigger_action("profit", total_pnl);
    profit_triggered = true;
    co_return true;
  }
  if (!loss_triggered && loss_fires(loss, total_pnl)) {
    info(lib::pyformat("%s 触发止损条件: 当前盈亏 %s < 止损阈值 %s", log_data(), total_pnl, loss.value));
    co_await trigger_action("loss", total_pnl);
    loss_triggered = true;
    co_return true;
  }
  co_return false;
}

asio::awaitable<void> GlobalPositionStop::trigger_action(std::string action_type, double total_pnl) {
  const std::string name = action_type == "profit" ? "止盈" : "止损";
  try {
    Json result = nullptr;
    if (execution_mode == "auto") {
      info(lib::pyformat("%s 开始执行自动%s平仓", log_data(), name));
      result = co_await close_out::close_all_positions(global_position_dao, spot(), log_data(), name);
    } else {
      info(lib::pyformat("%s %s提醒模式，不执行平仓操作", log_data(), name));
    }
    co_await send_trigger_notification(action_type, total_pnl, std::move(result));
  } catch (const std::exception& e) {
    lib::log_util::process_error(
        lib::pyformat("%s 执行%s操作异常: %s", log_data(), name, lib::exception_util::get_msg(e)));
  }
}

asio::awaitable<void> GlobalPositionStop::send_trigger_notification(std::string action_type, double total_pnl,
                                                                    Json close_result) {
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
