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

// Without a known precision the value passes through unrounded, so a total kept before any
// precision is set still adds up.
double round_at(double value, std::optional<std::int64_t> places) {
  if (!places) return value;
  return lib::number_util::plain_round(value, *places);
}

}  // namespace

// Only the "sign" member of the runner's params is queued; the rest is dropped here. A signal that
// arrives while checking is off is discarded, not held back for when checking resumes.
void queue_signal(std::deque<Json>& queue, const Json& params_, bool is_check_state, const IntakeLog& log) {
  const Json sign = value_of(params_, "sign");
  if (sign.is_null()) {
    log("接收到空信号", true, false);
    return;
  }
  log(lib::pyformat("接收到信号: %s", sign), true, true);
  if (!is_check_state) {
    log("当前不处理信号，忽略", true, false);
    return;
  }
  queue.push_back(sign);
}

bool take_signal(std::deque<Json>& queue, const SignalRules& rules, const IntakeLog& log) {
  if (queue.empty()) return false;
  Json signal_data = nullptr;
  try {
    Json one_signal = std::move(queue.front());
    // The signal leaves the queue before it is decoded or judged, so a malformed or refused one is
    // used up and cannot block those behind it.
    queue.pop_front();
    // Text and an object are read alike.
    if (one_signal.is_string()) signal_data = lib::json_util::decode(one_signal.get_ref<const std::string&>());
    else if (one_signal.is_object()) signal_data = one_signal;
    log(lib::pyformat("处理信号 %s", one_signal), true, true);
  } catch (const std::exception& e) {
    log(lib::pyformat("信号处理有误 %s", lib::exception_util::get_msg(e)), true, true);
    return false;
  }
  // A signal that is neither text nor an object, or text that decodes to null, ends here with no
  // refusal line of its own.
  if (signal_data.is_null()) return false;
  // Thrown outside the try block above, so it reaches the caller instead of being logged as a
  // refusal.
  if (!signal_data.is_object()) throw std::invalid_argument("信号内容不是字典: " + lib::value_text::str(signal_data));
  const auto refuse = [&log](const char* line) {
    log(line, true, false);
    return false;
  };
  const Json method = value_of(signal_data, "method");
  // A TradingView signal is matched by method and id alone; its side is not compared with the
  // strategy's.
  if (rules.signal_type == TV_SIGNAL) {
    if (method != TV_METHOD) return refuse("TradingView信号类型有误");
    const Json id = value_of(signal_data, "id");
    if (id.is_null()) return refuse("信号id有误");
    // Ids are compared as text, so a numeric id 123 in the alert matches the trigger id "123".
    const std::string id_text = id.is_string() ? id.get<std::string>() : lib::value_text::str(id);
    if (id_text != rules.trigger_id) return refuse("信号id不匹配");
    return true;
  }
  if (method != INDICATOR_METHOD) return refuse("信号类型有误");
  const Json type = value_of(signal_data, "signal_type");
  if (type.is_null() || type != rules.signal_type) return refuse("信号类型不匹配");
  const Json signal_side = value_of(signal_data, "side");
  if (signal_side.is_null()) return refuse("信号买卖方向有误");
  // The two vocabularies are paired here: bid accepts only "buy", ask only "sell".
  if ((rules.side == cc::SIDE_BID && signal_side != "buy") || (rules.side == cc::SIDE_ASK && signal_side != "sell")) {
    return refuse("信号买卖方向与设置方向不一致");
  }
  return true;
}

// Nothing is stored here; the caller keeps the number. With repeats on, a trigger_num of 4 gives
// 5; a single trigger gets 1 whatever trigger_num holds.
std::optional<std::int64_t> next_trigger_number(std::int64_t multi_trigger, const std::string& is_triggered,
                                                std::int64_t trigger_num, const IntakeLog& log) {
  if (multi_trigger == 1) {
    log("接收到第" + std::to_string(trigger_num + 1) + "次触发信号", true, true);
    return trigger_num + 1;
  }
  if (is_triggered == cc::TRIGGER_STATUS_TRIGGERED) {
    log("不允许多次触发，忽略当前信号", true, false);
    return std::nullopt;
  }
  return 1;
}

IntakeLog SignalOrderBase::intake_log() const {
  // The returned function holds a bare `this`, so it must not outlive the strategy; check_trigger
  // keeps a shared pointer for its whole run.
  return [this](const std::string& line, bool is_print, bool import_data) { log_info(line, is_print, import_data); };
}

asio::awaitable<void> SignalOrderBase::handler_signal(Json params_) {
  queue_signal(signal_list, params_, is_check_state, intake_log());
  co_return;
}

asio::awaitable<bool> SignalOrderBase::check_trigger() {
  const auto self = shared_from_this();
  const IntakeLog log = intake_log();
  if (!take_signal(signal_list, SignalRules{signal_type, trigger_id, side}, log)) co_return false;
  const std::optional<std::int64_t> number = next_trigger_number(multi_trigger, is_triggered, trigger_num, log);
  if (!number) co_return false;
  // Stored before the placement is awaited, so a status record taken meanwhile already carries the
  // new number.
  trigger_num = *number;
  co_await add_trigger_record(trigger_num);
  const double now = co_await core.clocks.exchange(one_dao);
  // Exchange time cut to whole seconds (1000.9 becomes 1000), whereas the record's own time comes
  // from the local clock.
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
  // A run key that still has a live entry is left alone: no totals grow and no second order goes
  // out.
  if (order_list.contains(run_key) && !order_list[run_key].is_null()) co_return false;
  // The expected totals grow by one configured size per trigger, and only for a size that is set.
  // Rounding each sum stops binary drift from building up: 0.1 + 0.2 at one place stays 0.3.
  if (total_sheet > 0) expected_total_sheet = round_at(expected_total_sheet + total_sheet, one_order->amount_precision);
  if (total_settle_trade > 0) expected_total_trade = round_at(expected_total_trade + total_settle_trade, asset_precision);
  TriggerRecord record;
  record.key = run_key;
  record.time = core.clocks.wall_seconds();
  // The entry must be in place before create_order, which is handed nothing but the run key.
  order_list[run_key] = record.to_json();
  post_send_info();
  log_info("添加触发记录，序号:" + run_key + "，状态:running", true, true);
  co_await create_order(run_key);
  // True says the trigger was recorded, not that its order was placed; the id create_order returns
  // is not looked at.
  co_return true;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
