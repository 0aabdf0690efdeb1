#include "dao_v2/strategy/order_monitor/order_monitor_dao.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/common/order_base.h"
#include "lib/number_util.h"
#include "conf/order_state.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::order_monitor::order_monitor_dao {

namespace status = conf::strategy_status_constant;
using model::order_model::Order;

namespace {

// A required key: absent (null included) is its parameter error.
Json required(const Json& params, const char* key) {
  const Json value = params.is_object() ? params.value(key, Json(nullptr)) : Json(nullptr);
  if (value.is_null()) BaseStrategy::param_error(key);
  return value;
}

Json or_empty_text(const Json& value) {
  return lib::number_util::is_empty_or_zero(value) ? Json("") : value;
}

}  // namespace

OrderMonitorDao::OrderMonitorDao(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "orderMonitor";
  request_origin = conf::process_config::ProcessConfig::default_request_origin;
}

asio::awaitable<void> OrderMonitorDao::init_conf() {
  bool ready = false;
  std::exception_ptr failure;
  try {
    const Json id = required(params, "order_id");
    if (id.is_string() && id.get<std::string>().empty()) param_error("order_id");
    order_id = lib::value_text::str(id);
    const Json pair = required(params, "identifier");
    identifier = pair;
    co_await require_fresh_conf(lib::value_text::str(pair));
    api_key_id = required(params, "api_key_id");
    trade_type = params.value("trade_type", Json(nullptr));
    isolated = params.value("isolated", Json(nullptr));
    margin_coin = params.value("margin_coin", Json(nullptr));
    account_type = params.value("account_type", Json(nullptr));
    monitor_duration = lib::number_util::get_int(params.value("monitor_duration", Json(nullptr)))
                           .value_or(DEFAULT_MONITOR_DURATION);
    if (monitor_duration <= 0) monitor_duration = DEFAULT_MONITOR_DURATION;
    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), params, request_origin, true);
    one_dao = one_order->dao;
    strategy_status = std::string(status::RUNNING);
    ready = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!ready && one_order) one_order->close();
  if (failure) co_await check_init_order_exception(failure);
}

asio::awaitable<bool> OrderMonitorDao::watch_pass() {
  const std::int64_t elapsed = core.clocks.wall_seconds() - start_time;
  if (elapsed >= monitor_duration) {
    if (!ever_read_) {
      // Not one read in the whole watch: the host must not take the quiet end
      // for an order that stood.
      const std::string text = lib::pyformat("监控时长已到，订单%s一直无法查询", order_id);
      process_fail("processError", text, Json{{"error", text}});
      co_return false;
    }
    log_info("监控时长已到，程序退出", true);
    co_await close_process();
    co_return false;
  }
  if (core.clocks.steady_ms() < next_read_ms_) co_return false;
  // One read a pass; the pace between reads is the retry.
  const std::optional<Order> order = co_await one_dao->get_order(Json(order_id), false, false, true);
  // The next read waits 2, 3, 4, 5, 5, ... s after this one ends.
  next_wait_ = std::min(next_wait_ + 1, check_interval);
  next_read_ms_ = core.clocks.steady_ms() + next_wait_ * 1000;
  if (!order || order->order_id.is_null()) co_return false;
  ever_read_ = true;
  // An order the exchange no longer knows: nothing to tell, the watch goes on.
  if (order->is_empty) co_return true;
  if (!dao_v2::common::order_base::OrderBase::check_order_finish(order)) co_return true;
  co_await close_process();
  const auto cancel = conf::order_state::get_cancel_state();
  if (order->state && std::find(cancel.begin(), cancel.end(), *order->state) != cancel.end()) {
    co_await send_cancel_notification(*order);
  }
  co_return true;
}

asio::awaitable<void> OrderMonitorDao::_check_ratio() {
  start_time = core.clocks.wall_seconds();
  next_wait_ = 1;
  next_read_ms_ = 0;
  ever_read_ = false;
  // A pass a second; the pass reads only once its wait has gone by, so the
  // first read comes at once and the duration is judged every second.
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = std::chrono::seconds(1);
  loop.first_passes = 1;
  OrderMonitorDao* self = this;
  const lib::periodic::Pass pass = [self]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await self->watch_pass();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_await self->send_process_fail(failure);
  };
  co_await core.loop(runtime::loop_owner::Hold([] {}), std::move(loop), pass);
}

Json OrderMonitorDao::cancel_params(const Order& order) const {
  Json out = Json::object();
  out["identifier"] = identifier;
  out["api_key_id"] = api_key_id;
  out["price"] = or_empty_text(order.price);
  out["priceUnit"] = one_order && one_order->currency_name ? Json(*one_order->currency_name) : Json("");
  out["side"] = order.side ? Json(*order.side) : Json(nullptr);
  out["op"] = order.op ? Json(*order.op) : Json(nullptr);
  out["amount"] = or_empty_text(order.amount);
  out["amountIsCont"] = one_order ? one_order->is_cont : false;
  out["amountUnit"] = one_order && one_order->pos_unit ? Json(*one_order->pos_unit) : Json("");
  out["cancelReason"] = order.cancel_reason ? Json(*order.cancel_reason) : Json("");
  return out;
}

asio::awaitable<void> OrderMonitorDao::send_cancel_notification(const Order& order) {
  std::exception_ptr failure;
  try {
    Json warning = cancel_params(order);
    if (on_cancel) {
      co_await on_cancel(std::move(warning));
    } else {
      co_await send_warn(CANCEL_WARNING_KEY, "fail", std::move(warning));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await send_process_fail(failure);
}

}  // namespace dao_v2::strategy::order_monitor::order_monitor_dao
