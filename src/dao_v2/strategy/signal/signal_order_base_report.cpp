// The status record (every restored key in the text form init_conf reads
// back), the price reporter that also drives the signal check, the notice of
// every warning about a trigger, and the expiry.
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace {

// An absent text turns into an empty one, so the caller needs no test of its own: "usdt" gives
// "USDT", no value gives "". The cast to unsigned char matters because std::toupper is undefined
// for a negative char, which a byte above 127 can be.
std::string upper(const std::optional<std::string>& text) {
  std::string out = text.value_or(std::string());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

using SignalRow = runtime::rows::Row<SignalOrderBase>;
template <auto Field>
constexpr Json (*signal_value)(const SignalOrderBase&) = runtime::rows::value<SignalOrderBase, Field>;
template <auto Field>
constexpr Json (*signal_text)(const SignalOrderBase&) = runtime::rows::text<SignalOrderBase, Field>;
// The order map and the stop-loss list are maps, so they are encoded into one JSON string each
// instead of going through the plain text form of the single values.
template <auto Field>
Json signal_map_text(const SignalOrderBase& s) {
  return lib::json_util::encode(s.*Field, "{}");
}

// The signal order's entries after the base's, each restored key in the text
// form init_conf reads back; "triggered" and "strategyStatus" are the base's,
// written again at their place.
constexpr SignalRow SIGNAL_ROWS[] = {
    {"side", signal_value<&SignalOrderBase::side>},
    {"op", signal_value<&SignalOrderBase::op>},
    {"signalType", signal_value<&SignalOrderBase::signal_type>},
    {"triggerId", signal_value<&SignalOrderBase::trigger_id>},
    {"multiTrigger", signal_text<&SignalOrderBase::multi_trigger>},
    {"priceType", signal_value<&SignalOrderBase::price_type>},
    {"price", signal_text<&SignalOrderBase::price>},
    {"queue", signal_text<&SignalOrderBase::queue>},
    {"totalSheet", signal_text<&SignalOrderBase::total_sheet>},
    {"totalTrade", signal_text<&SignalOrderBase::total_settle_trade>},
    {"expireTime", signal_text<&SignalOrderBase::expire_time>},
    {"triggered", signal_value<&SignalOrderBase::is_triggered>},
    {"orderList", signal_map_text<&SignalOrderBase::order_list>},
    {"triggerNum", signal_text<&SignalOrderBase::trigger_num>},
    {"finishTriggerNum", signal_text<&SignalOrderBase::finish_trigger_num>},
    {"orderNum", signal_text<&SignalOrderBase::order_num>},
    {"expectedTotalSheet", signal_text<&SignalOrderBase::expected_total_sheet>},
    {"expectedTotalTrade", signal_text<&SignalOrderBase::expected_total_trade>},
    {"totalOrderSheet", signal_text<&SignalOrderBase::total_order_sheet>},
    {"totalOrderTrade", signal_text<&SignalOrderBase::total_order_trade>},
    {"totalFilledSheet", signal_text<&SignalOrderBase::total_filled_sheet>},
    {"totalFilledTrade", signal_text<&SignalOrderBase::total_filled_trade>},
    {"leverage", signal_text<&SignalOrderBase::leverage>},
    {"takeProfitPrice", signal_text<&SignalOrderBase::take_profit_price>},
    {"stopLossPrice", signal_text<&SignalOrderBase::stop_loss_price>},
    {"takeProfitRatio", signal_text<&SignalOrderBase::take_profit_ratio>},
    {"stopLossRatio", signal_text<&SignalOrderBase::stop_loss_ratio>},
    {"strategyStatus", signal_value<&SignalOrderBase::strategy_status>},
    {"takeProfitDegree", signal_text<&SignalOrderBase::take_profit_degree>},
    {"stopLossDegree", signal_text<&SignalOrderBase::stop_loss_degree>},
    {"stopLossList", signal_map_text<&SignalOrderBase::stop_loss_list>},
};

// Runs as a task of its own, apart from the pass that started it. It therefore takes the channel
// as a shared pointer and the record by value: both must live until the send ends, whatever the
// strategy does meanwhile.
asio::awaitable<void> price_report(std::shared_ptr<lib::request_channel::RequestChannel> runner, Json record) {
  try {
    co_await runner->connect_send_log(std::move(record), "lastPrice", false);
  } catch (...) {
    // A report that cannot go out is lost; the next one follows in 3 s.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
}

}  // namespace

// Describes the trigger by its settings: the two totals are the configured ones, not what was
// filled. The units come from the order object, so while there is none they keep the notice's
// defaults.
SignalNotice SignalOrderBase::make_notice() const {
  SignalNotice notice;
  notice.identifier = identifier;
  notice.price_type = price_type;
  notice.order_side = side;
  notice.op = op;
  notice.trigger_type = signal_type;
  notice.total_sheet = total_sheet;
  notice.total_trade = total_settle_trade;
  if (one_order) {
    notice.sheet_unit = upper(one_order->pos_unit);
    notice.sheet_is_cont = one_order->is_cont;
    notice.trade_unit = upper(one_order->balance_key);
  }
  return notice;
}

asio::awaitable<Json> SignalOrderBase::get_info() {
  const auto self = shared_from_this();
  // An account's figures go out in its master's record, never in one of their own.
  if (account) co_return nullptr;
  Json info = co_await get_base_info();
  runtime::rows::put(info, *this, SIGNAL_ROWS);
  co_return info;
}

// One pass of the price process: refresh the price, report it if due, then check the trigger. The
// steps share one try, so a failure in an earlier step skips the later ones for this pass only; it
// is logged and the next pass starts afresh. The bool that the check returns is not used here.
asio::awaitable<void> price_pass(BaseStrategy& strategy, runtime::core::Every& report,
                                 std::function<asio::awaitable<bool>()> check) {
  const auto self = strategy.shared_from_this();
  std::exception_ptr failure;
  try {
    if (strategy.one_dao) co_await strategy.update_price_data();
    // Tested after the refresh, so a price that arrives in this pass already serves it. The
    // trigger check waits for a price as well.
    if (strategy.last_ticker_price) {
      // Without a price the report waits for one, however long it has been due.
      co_await report.run_due();
      // Outside the report's timer on purpose: the trigger is checked at every pass that has a
      // price, however rarely the price is reported. With is_check_state off the reports still go
      // out.
      if (strategy.is_check_state) co_await check();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation has to travel on to whoever stops the process; logged like an ordinary failure,
  // it would let the process carry on after its stop.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  strategy.log_info("发送价格异常: " + lib::exception_util::get_msg(failure));
}

// The timer's action holds the strategy by reference, so the timer must not outlive it. The signal
// order meets this by keeping the timer as its own member.
runtime::core::Every last_price_report(BaseStrategy& strategy, double interval_seconds) {
  // Seconds become whole milliseconds, rounded to the nearest: 0.5 gives 500 ms, 3 gives 3000 ms.
  const auto period = std::chrono::milliseconds(std::llround(interval_seconds * 1000));
  return strategy.core.every("last price", period, [&strategy]() -> asio::awaitable<void> {
    // Asked for at each report rather than captured once, so a channel that appears or changes
    // later is picked up. Without one this report is skipped.
    const auto runner = strategy.channel();
    if (!runner || !strategy.last_ticker_price) co_return;
    Json record{{"last", lib::value_text::str(Json(*strategy.last_ticker_price))}};
    // Handed off instead of awaited: price_pass waits for this action before it checks the
    // trigger, and a slow send would delay that check.
    runtime::run_steps::hand_off(strategy.core.tasks, price_report(runner, std::move(record)), "last price");
  });
}

asio::awaitable<void> SignalOrderBase::send_price() {
  const auto self = shared_from_this();
  // start_run_async_process_list sets the timer before it starts this process; the test covers a
  // call that comes without that, since the next line dereferences the optional.
  if (!price_report_timer) restart_price_report_timer();
  co_await price_pass(*this, *price_report_timer, [this]() { return check_trigger(); });
}

void SignalOrderBase::restart_price_report_timer() {
  // Replaces any earlier timer and reads send_price_interval now, so a changed interval counts
  // only after another call. Not to be called while a price pass is inside the old timer's
  // run_due, as emplace destroys that timer.
  price_report_timer.emplace(last_price_report(*this, send_price_interval));
}

asio::awaitable<void> SignalOrderBase::send_expire() {
  const auto self = shared_from_this();
  // Built before the first suspension, so the warning carries the settings as they stood at the
  // expiry.
  const Json notice = make_notice().to_json();
  log_info("信号委托过期");
  co_await send_warn(std::string(conf::log_key::EXPIRED), "fail", notice);
  // The status handed over here matters at the exit: run_exit_sync_process_list leaves the orders
  // of a run that ended itself alone, except when the status is EXPIRED. Open orders are then
  // cancelled, unless keep_pending_orders is "1".
  process_fail(std::string(conf::log_key::EXPIRED), "信号委托过期", Json::object(),
               std::string(conf::strategy_status_constant::EXPIRED));
}

}  // namespace dao_v2::strategy::signal::signal_order_base
