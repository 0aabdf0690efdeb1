// The multi-account split order's price feed (every half second) on the
// borrowed order object: the last price kept and reported, and the trigger
// that starts a cycle on every running account: the price or a candle
// crossing the trigger price ("lt", "gt"), or a host signal with the order's
// trigger id ("tv"), which with multi_trigger opens one more cycle each.
#include <exception>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/split_multi.h"
#include "dao_v2/strategy/split/split_rules.h"
#include "lib/exception_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::split_multi {

asio::awaitable<void> SplitMulti::start_run_async_process_list() {
  auto self = std::static_pointer_cast<SplitMulti>(shared_from_this());
  last_price_report.restart();
  runtime::run_steps::hand_off(
      core.tasks,
      [](std::shared_ptr<SplitMulti> s) -> asio::awaitable<void> {
        co_await s->run_continuous_process([p = s.get()]() -> asio::awaitable<void> { co_await p->send_price(); },
                                           "send_price", s->send_price_sleep_interval, false);
      }(self),
      "send_price");
  runtime::run_steps::hand_off(
      core.tasks,
      [](std::shared_ptr<SplitMulti> s) -> asio::awaitable<void> {
        co_await s->run_continuous_process(
            [p = s.get()]() -> asio::awaitable<void> { co_await p->sub_websocket_data(); }, "sub_websocket_data",
            s->sub_websocket_interval, false);
      }(self),
      "sub_websocket_data");
  co_return;
}

asio::awaitable<void> SplitMulti::send_price() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const std::optional<double> last_price = get_cache_price().price;
    last_price_report.offer(last_price, channel());
    if (!last_price) co_return;
    std::optional<double> check_price;
    if (is_triggered != "1" && !trigger_type.empty()) {
      const std::int64_t now = co_await core.clocks.exchange_seconds(one_dao);
      if (now > send_long_no_trigger_time && send_long_no_trigger_time > 0 && trigger_type != "tv") {
        co_await send_long_no_trigger();
        co_return;
      }
      if (trigger_type == "lt" || trigger_type == "gt") {
        dao_v2::exchange::market_cache::SharedKlines candles;
        if (one_dao) candles = co_await one_dao->get_server_kline();
        if (const auto hit = split_rules::price_trigger(trigger_type, trigger_price.value_or(0), candles,
                                                        create_time.value_or(0), last_price)) {
          check_price = hit->price;
          fire();
          log_info(hit->line, true, true);
          trigger_num = 1;
          add_trigger_record(trigger_num);
        }
        if (is_triggered == "1" && last_order_time == 0) co_await send_first_order(check_price);
      } else {
        const bool accepted = co_await check_trigger(last_price);
        if (accepted) fire();
      }
    }
    // A start queued behind a refused signal fires the master as the first would have.
    if (co_await check_trigger(last_price) && is_triggered != "1") fire();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("发送价格异常: " + lib::exception_util::get_msg(failure));
}

asio::awaitable<bool> SplitMulti::check_trigger(std::optional<double> order_price) {
  if (trigger_type != "tv" || signal_list.empty()) co_return false;
  const Json signal = std::move(signal_list.front());
  signal_list.pop_front();
  const auto log = [this](const std::string& line, bool import_data) { log_info(line, true, import_data); };
  if (!split_rules::start_signal(signal, trigger_id, log)) co_return false;
  const std::optional<std::int64_t> cycle = split_rules::signal_cycle(multi_trigger, is_triggered == "1", trigger_num, log);
  if (!cycle) co_return false;
  trigger_num = *cycle;
  add_trigger_record(trigger_num);
  co_await send_first_order(order_price);
  co_return true;
}

void SplitMulti::fire() {
  is_triggered = "1";
  strategy_status = std::string(conf::strategy_status_constant::RUNNING);
  share_settings();
}

void SplitMulti::add_trigger_record(std::int64_t number) {
  // Only the accounts registered now take the cycle; nothing waits in the walk.
  for (const Json& key : running.keys()) {
    if (const SplitInstancePtr one = split_instance(key)) one->triggerred(number);
  }
  post_send_info();
}

}  // namespace dao_v2::strategy::split::split_multi
