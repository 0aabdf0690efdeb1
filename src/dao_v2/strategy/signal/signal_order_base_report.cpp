// The status record (every restored key in the text form init_conf reads
// back), the price reporter that also drives the signal check, the notice of
// every warning about a trigger, and the expiry.
#include <cctype>
#include <exception>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace {

std::string upper(const std::optional<std::string>& text) {
  std::string out = text.value_or(std::string());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string text_of(double value) { return lib::value_text::str(Json(value)); }
std::string text_of(std::int64_t value) { return std::to_string(value); }

asio::awaitable<void> price_report(std::shared_ptr<lib::request_channel::RequestChannel> runner, Json record) {
  try {
    co_await runner->connect_send_log(std::move(record), "lastPrice", false);
  } catch (...) {
    // A report that cannot go out is lost; the next one follows in 3 s.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
}

}  // namespace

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
  Json info = co_await get_base_info();
  info["side"] = side;
  info["op"] = op;
  info["signalType"] = signal_type;
  info["triggerId"] = trigger_id;
  info["multiTrigger"] = text_of(multi_trigger);
  info["priceType"] = price_type;
  info["price"] = text_of(price);
  info["queue"] = text_of(queue);
  info["totalSheet"] = text_of(total_sheet);
  info["totalTrade"] = text_of(total_settle_trade);
  info["expireTime"] = text_of(expire_time);
  info["triggered"] = is_triggered;
  info["orderList"] = lib::json_util::encode(order_list, "{}");
  info["triggerNum"] = text_of(trigger_num);
  info["finishTriggerNum"] = text_of(finish_trigger_num);
  info["orderNum"] = text_of(order_num);
  info["expectedTotalSheet"] = text_of(expected_total_sheet);
  info["expectedTotalTrade"] = text_of(expected_total_trade);
  info["totalOrderSheet"] = text_of(total_order_sheet);
  info["totalOrderTrade"] = text_of(total_order_trade);
  info["totalFilledSheet"] = text_of(total_filled_sheet);
  info["totalFilledTrade"] = text_of(total_filled_trade);
  info["leverage"] = text_of(leverage);
  info["takeProfitPrice"] = text_of(take_profit_price);
  info["stopLossPrice"] = text_of(stop_loss_price);
  info["takeProfitRatio"] = text_of(take_profit_ratio);
  info["stopLossRatio"] = text_of(stop_loss_ratio);
  info["strategyStatus"] = strategy_status;
  info["takeProfitDegree"] = text_of(take_profit_degree);
  info["stopLossDegree"] = text_of(stop_loss_degree);
  info["stopLossList"] = lib::json_util::encode(stop_loss_list, "{}");
  co_return info;
}

asio::awaitable<void> SignalOrderBase::send_price() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await update_price_data();
    const std::optional<double> last = last_ticker_price;
    last_send_price_time += send_price_sleep_interval;
    if (last) {
      if (last_send_price_time >= send_price_interval) {
        last_send_price_time = 0;
        if (const auto runner = channel()) {
          Json record{{"last", lib::value_text::str(Json(*last))}};
          runtime::run_steps::hand_off(core.tasks, price_report(runner, std::move(record)), "last price");
        }
      }
      if (is_check_state) co_await check_trigger();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("发送价格异常: " + lib::exception_util::get_msg(failure));
}

asio::awaitable<void> SignalOrderBase::send_expire() {
  const auto self = shared_from_this();
  const Json notice = make_notice().to_json();
  log_info("信号委托过期");
  co_await send_warn(std::string(conf::log_key::EXPIRED), "fail", notice);
  process_fail(std::string(conf::log_key::EXPIRED), "信号委托过期", Json::object(),
               std::string(conf::strategy_status_constant::EXPIRED));
}

}  // namespace dao_v2::strategy::signal::signal_order_base
