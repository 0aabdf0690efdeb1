// The main loop (expiry, order check, status record, the take-profit and
// stop-loss watch), the periodic processes beside it, the pair's market
// data, and the end of a run: the triggers' open orders cancelled and what
// filled booked, unless the stop keeps pending orders.
#include <chrono>
#include <cmath>
#include <exception>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace {

std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

void SignalOrderBase::post_send_info() {
  if (account) {
    account->status_changed();
    return;
  }
  hand_offs::send_info(*this);
}

asio::awaitable<void> SignalOrderBase::_check_ratio() {
  const auto self = shared_from_this();
  co_await init_strategy_status();
  if (core.run_state) {
    if (account) co_await account->probe_key(*this);
    else co_await check_api_error();
    post_send_info();
  }
  // The order check and the status record, timed on the steady clock (the
  // exchange's time only dates the expiry); the first pass does both.
  const auto seconds = [](std::int64_t n) { return std::chrono::milliseconds(n * 1000); };
  runtime::core::Every check_orders_every(core.clocks, "check orders", seconds(check_orders_interval),
                                          [this]() -> asio::awaitable<void> { co_await check_orders(); });
  runtime::core::Every send_info_timer(core.clocks, "send info", seconds(send_info_every),
                                       [this]() -> asio::awaitable<void> {
                                         post_send_info();
                                         co_return;
                                       });
  check_orders_every.restart(check_orders_every.period());
  send_info_timer.restart(send_info_timer.period());
  runtime::loop_owner::Hold hold([] {});
  // The pause before each pass ends on the loop's shared grain: a thousand
  // strategies wake their loop once per grain, not once each.
  runtime::loop_owner::Loop loop;
  loop.name = "signal order";
  loop.period = std::chrono::milliseconds(std::llround(loop_pass_seconds * 1000));
  loop.grain = runtime::loop_owner::Grain::coarse;
  const lib::periodic::Pass pass = [this, &check_orders_every, &send_info_timer]() -> asio::awaitable<void> {
    if (!core.run_state) co_return;
    if (!is_check_state) co_return;
    std::exception_ptr failure;
    try {
      const double now_value = co_await core.clocks.exchange(one_dao);
      const auto now_time = static_cast<std::int64_t>(std::trunc(now_value));
      if (expire_time > 0 && expire_time < now_time) {
        co_await send_expire();
        co_return;
      }
      co_await check_orders_every.run_due();
      co_await send_info_timer.run_due();
      if (!stop_loss_list.empty()) co_await check_stop_loss();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    if (!account) {
      co_await send_process_fail(failure);
      co_return;
    }
    const std::string text = lib::exception_util::get_msg(failure);
    log_info("检查订单异常: " + text);
    process_fail(std::string(conf::log_key::PROCESS_ERROR), account->process_fail_text(text, true),
                 Json{{"error", text}});
  };
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), runtime::loop_owner::watch(core.run_state), pass);
}

asio::awaitable<void> SignalOrderBase::start_run_async_process_list() {
  const auto self = std::static_pointer_cast<SignalOrderBase>(shared_from_this());
  // An account's signals, prices and market data are its master's.
  if (account) co_return;
  restart_price_report_timer();
  hand_offs::process(
      *this,
      run_continuous_process([self]() { return self->send_price(); }, "send_price", send_price_sleep_interval, false,
                             runtime::loop_owner::Grain::coarse),
      "send_price");
  hand_offs::process(*this,
                     run_continuous_process([self]() { return self->sub_websocket_data(); }, "sub_websocket_data",
                                            resubscribe_seconds, false, runtime::loop_owner::Grain::coarse),
                     "sub_websocket_data");
  co_return;
}

asio::awaitable<void> SignalOrderBase::sub_websocket_one_order_data() {
  const auto self = shared_from_this();
  if (account || !one_dao || !one_dao->run_state) co_return;
  co_await one_dao->cache_book();
  co_await one_dao->cache_ticker();
}

asio::awaitable<void> SignalOrderBase::unsub_websocket_one_order_data() {
  const auto self = shared_from_this();
  if (!one_order) co_return;
  co_await one_dao->uncache_book();
  co_await one_dao->uncache_ticker();
  one_order->close();
}

asio::awaitable<void> SignalOrderBase::start_run_sync_process_list() {
  const auto self = shared_from_this();
  co_await check_ratio();
}

asio::awaitable<void> SignalOrderBase::run_exit_sync_process_list() {
  const auto self = shared_from_this();
  co_await BaseStrategy::run_exit_sync_process_list();
  // A run that ended itself leaves its orders as they stand (a single
  // trigger's run ends only once its order is booked); a stop of the host
  // and the expiry leave nothing open unless asked to.
  const bool ended_itself = stop_by_self && strategy_status != conf::strategy_status_constant::EXPIRED;
  if (keep_pending_orders == "1" || ended_itself) co_return;
  std::exception_ptr failure;
  try {
    co_await cancel_open_orders();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("撤销订单异常: " + lib::exception_util::get_msg(failure), true, true);
}

asio::awaitable<void> SignalOrderBase::cancel_open_orders() {
  const auto self = shared_from_this();
  // The bookings below may close a trigger; the end the run already has
  // (expired, stopped by the host) is the one that stands.
  const std::string status_now = strategy_status;
  const auto mot = static_cast<double>(conf::process_config::get().process_mot);
  for (const std::string& key : keys_of(order_list)) {
    if (!order_list.contains(key) || !order_list[key].is_object()) continue;
    TriggerRecord record = TriggerRecord::from_json(order_list[key]);
    if (record.order_id.empty() && !record.client_id.empty()) {
      const ClientIdAnswer answer = co_await look_up_client_id(record.client_id);
      if (answer.order_id.is_null()) continue;
      record.order_id = lib::value_text::str(answer.order_id);
      if (answer.order_id.is_string()) record.order_id = answer.order_id.get<std::string>();
      if (order_list.contains(key)) order_list[key]["order_id"] = record.order_id;
    }
    if (record.order_id.empty()) continue;
    log_info(lib::pyformat("撤销订单 %s", record.order_id));
    std::optional<Order> now_order =
        co_await one_order->cancel_one_order(Json(record.order_id), true, std::nullopt, nullptr, mot);
    co_await order_finish(std::move(now_order), key);
  }
  strategy_status = status_now;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
