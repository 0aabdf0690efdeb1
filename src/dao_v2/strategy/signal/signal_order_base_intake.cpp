// The signal intake: the runner's signals queued as they come, examined one
// per pass of the price reporter against the form, type, trigger id, side
// and the repeat rule, and an accepted one opened as a trigger whose order
// is placed at once.
#include <cmath>
#include <exception>
#include <stdexcept>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;
using lib::dict_util::value_of;

namespace {

double round_at(double value, std::optional<std::int64_t> places) {
  if (!places) return value;
  return lib::number_util::plain_round(value, *places);
}

}  // namespace

asio::awaitable<void> SignalOrderBase::handler_signal(Json params_) {
  const Json sign = value_of(params_, "sign");
  if (sign.is_null()) {
    log_info("接收到空信号", true);
    co_return;
  }
  log_info(lib::pyformat("接收到信号: %s", sign), true, true);
  if (!is_check_state) {
    log_info("当前不处理信号，忽略", true);
    co_return;
  }
  signal_list.push_back(sign);
}

asio::awaitable<bool> SignalOrderBase::check_trigger() {
  const auto self = shared_from_this();
  if (signal_list.empty()) co_return false;
  Json signal_data = nullptr;
  try {
    Json one_signal = std::move(signal_list.front());
    signal_list.pop_front();
    // Text and an object are read alike.
    if (one_signal.is_string()) signal_data = lib::json_util::decode(one_signal.get_ref<const std::string&>());
    else if (one_signal.is_object()) signal_data = one_signal;
    log_info(lib::pyformat("处理信号 %s", one_signal), true, true);
  } catch (const std::exception& e) {
    log_info(lib::pyformat("信号处理有误 %s", lib::exception_util::get_msg(e)), true, true);
    co_return false;
  }
  if (signal_data.is_null()) co_return false;
  if (!signal_data.is_object()) throw std::invalid_argument("信号内容不是字典: " + lib::value_text::str(signal_data));
  const auto refuse = [this](const char* line) {
    log_info(line, true);
    return false;
  };
  const Json method = value_of(signal_data, "method");
  if (signal_type == TV_SIGNAL) {
    if (method != TV_METHOD) co_return refuse("TradingView信号类型有误");
    const Json id = value_of(signal_data, "id");
    if (id.is_null()) co_return refuse("信号id有误");
    const std::string id_text = id.is_string() ? id.get<std::string>() : lib::value_text::str(id);
    if (id_text != trigger_id) co_return refuse("信号id不匹配");
  } else {
    if (method != INDICATOR_METHOD) co_return refuse("信号类型有误");
    const Json type = value_of(signal_data, "signal_type");
    if (type.is_null() || type != signal_type) co_return refuse("信号类型不匹配");
    const Json signal_side = value_of(signal_data, "side");
    if (signal_side.is_null()) co_return refuse("信号买卖方向有误");
    if ((side == cc::SIDE_BID && signal_side != "buy") || (side == cc::SIDE_ASK && signal_side != "sell")) {
      co_return refuse("信号买卖方向与设置方向不一致");
    }
  }
  if (multi_trigger == 1) {
    trigger_num += 1;
    log_info("接收到第" + std::to_string(trigger_num) + "次触发信号", true, true);
  } else if (is_triggered == cc::TRIGGER_STATUS_TRIGGERED) {
    co_return refuse("不允许多次触发，忽略当前信号");
  } else {
    trigger_num = 1;
  }
  co_await add_trigger_record(trigger_num);
  const double now = co_await core.clocks.exchange(one_dao);
  trigger_time = static_cast<std::int64_t>(std::trunc(now));
  is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
  // The placement may have ended the run (a single trigger's order done
  // without a watch to follow, or given up; a stop meanwhile): the end it
  // reached is the status the last record and the runner's report carry.
  if (core.run_state) strategy_status = conf::strategy_status_constant::RUNNING;
  co_return true;
}

asio::awaitable<bool> SignalOrderBase::add_trigger_record(std::int64_t number) {
  const auto self = shared_from_this();
  const std::string run_key = std::to_string(number);
  if (order_list.contains(run_key) && !order_list[run_key].is_null()) co_return false;
  if (total_sheet > 0) expected_total_sheet = round_at(expected_total_sheet + total_sheet, one_order->amount_precision);
  if (total_settle_trade > 0) expected_total_trade = round_at(expected_total_trade + total_settle_trade, asset_precision);
  TriggerRecord record;
  record.key = run_key;
  record.time = core.clocks.wall_seconds();
  order_list[run_key] = record.to_json();
  post_send_info();
  log_info("添加触发记录，序号:" + run_key + "，状态:running", true, true);
  co_await create_order(run_key);
  co_return true;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
