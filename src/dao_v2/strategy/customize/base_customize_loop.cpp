// The main loop: a pass every half second takes fresh prices, at most one
// queued script signal, every queued manual operation and the TP/SL watch;
// timers of steady time bring the status report and the fill check.
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/handled_ids.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace {

using dao_v2::common::base_conf::upper_text;
using lib::dict_util::value_of;

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds SYNC_INFO_INTERVAL = 60s;

OpAndSide op_and_side_of(const std::string& signal_type) {
  if (signal_type == "enter_long") return OpAndSide{"open", "bid"};
  if (signal_type == "exit_long") return OpAndSide{"close", "ask"};
  if (signal_type == "enter_short") return OpAndSide{"open", "ask"};
  if (signal_type == "exit_short") return OpAndSide{"close", "bid"};
  return OpAndSide{};
}

}  // namespace

asio::awaitable<OpAndSide> BaseCustomize::get_op_and_side(std::string signal_type) {
  co_return op_and_side_of(signal_type);
}

Json BaseCustomize::take_signal() {
  Json signal = Json(Json::value_t::discarded);
  if (signal_list.empty()) return signal;
  const Json queued = signal_list.front();
  signal_list.erase(signal_list.begin());
  if (queued.is_string()) {
    const Json decoded = lib::json_util::decode(queued.get_ref<const std::string&>(), signal);
    log_info(lib::pyformat("处理信号 %s", lib::value_text::str(queued)), true, true);
    if (decoded.is_discarded()) {
      log_info(lib::pyformat("信号处理有误 %s", "invalid JSON"), true, true);
      return signal;
    }
    return decoded;
  }
  log_info(lib::pyformat("处理信号 %s", lib::value_text::str(queued)), true, true);
  if (queued.is_object()) return queued;
  return signal;
}

bool BaseCustomize::signal_seen(const Json& signal_id) {
  if (signal_id.is_null()) return false;
  return handled_ids::seen_before(handled_signal_ids, common::record_text::text_of(signal_id), max_handled_signal_ids);
}

void BaseCustomize::restore_handled_signal_ids(const Json& source) {
  handled_signal_ids = handled_ids::restore(value_of(source, "handledSignalIds"), max_handled_signal_ids);
}

asio::awaitable<void> BaseCustomize::refuse_signal(int status, std::string_view info_key, Json signal_id,
                                                   std::string signal_type) {
  return signal_error(status, Json(std::string(info_key)), std::move(signal_id), nullptr, nullptr,
                      Json(std::move(signal_type)), nullptr, nullptr, 0);
}

std::optional<BaseCustomize::TakenSignal> BaseCustomize::read_signal(const Json& signal) {
  // A signal that is no map, or whose action or script id is no text, is
  // refused like one of another strategy, not taken for a failure of the strategy.
  bool check = signal.is_object();
  const Json method = value_of(signal, "method");
  const Json action = value_of(signal, "action");
  const Json hash = value_of(signal, "hash");
  // A class that reads no extras of a signal ignores them, whatever they hold.
  const Json script_id = rules.signal_extras ? value_of(signal, "script_id") : Json();
  if (method != "script_signal") check = false;
  if (!action.is_string()) check = false;
  if (hash.is_null() || hash != strategy_hash) check = false;
  if (!script_id.is_null() && !script_id.is_string()) check = false;
  TakenSignal taken;
  taken.signal_id = value_of(signal, "id");
  if (!check) {
    log_info("信号识别失败", true);
    return std::nullopt;
  }
  // A repeated delivery of a signal already taken would trade twice.
  if (signal_seen(taken.signal_id)) {
    log_info(lib::pyformat("重复信号，忽略 %s", common::record_text::text_of(taken.signal_id)), true, true);
    return std::nullopt;
  }
  taken.action = lower_text(action.get<std::string>());
  taken.script_id = script_id.is_string() ? script_id.get<std::string>() : std::string();
  if (rules.signal_extras) taken.limit_price = lib::number_util::get_number(value_of(signal, "limitPrice"));
  return taken;
}

const SignalOrderConfig* BaseCustomize::order_config_of(const SignalAction& action, const std::string& script_id) const {
  if (action.id && script_id.empty()) return nullptr;
  const auto config = order_config.find(signal_key(action.key, script_id));
  return config == order_config.end() ? nullptr : &config->second;
}

asio::awaitable<void> BaseCustomize::dispatch_signal(Json signal, double last_price, base_strategy::BookPrice book) {
  const std::optional<TakenSignal> taken = read_signal(signal);
  if (!taken) co_return;
  const auto entry = signal_conf.find(taken->action);
  bool supported = false;
  if (entry != signal_conf.end()) supported = co_await check_signal_support(entry->second);
  if (!supported) {
    log_info("信号 action 不支持", true);
    co_await refuse_signal(4, conf::log_key::CUSTOMIZE_SIGN_TYPE_NOT_SUPPORT, taken->signal_id, upper_text(taken->action));
    co_return;
  }
  const SignalAction found = entry->second;
  if (found.key == "cancel_all_orders") {
    const auto [cancel_success, has_orders] = co_await cancel_all_orders();
    std::string_view info_key = conf::log_key::CANCEL_ORDER;
    int status = 5;
    if (!cancel_success) {
      status = 4;
      info_key = has_orders ? conf::log_key::CANCEL_ORDER_FAIL : conf::log_key::NO_ORDERS_TO_CANCEL;
    }
    co_await refuse_signal(status, info_key, taken->signal_id, upper_text(found.key));
    co_return;
  }
  const SignalOrderConfig* configuration = order_config_of(found, taken->script_id);
  if (!configuration) {
    log_info("下单配置缺失", true);
    co_await refuse_signal(4, conf::log_key::CUSTOMIZE_NOT_HAVE_ORDER_CONFIG, taken->signal_id, upper_text(found.key));
    co_return;
  }
  co_await signal_order_of(*configuration, found.key, taken->signal_id, last_price, book, taken->limit_price);
}

asio::awaitable<bool> BaseCustomize::signal_order_of(SignalOrderConfig config, std::string signal_key, Json signal_id,
                                                     double last_price, base_strategy::BookPrice book,
                                                     std::optional<double> limit_price) {
  return handler_signal_order(std::move(config), std::move(signal_key), std::move(signal_id), last_price, book.bid,
                              book.ask, limit_price);
}

asio::awaitable<void> BaseCustomize::main_pass(LoopTimers& timers) {
  co_await check_identifier();
  const base_strategy::CachePrice cache = get_cache_price();
  const base_strategy::BookPrice book = get_book_price();
  std::optional<double> last_price = cache.price;
  if (!last_price) {
    co_await get_last_kline();
    last_price = last_ticker_price;
    if (!last_price) co_return;
  }
  Json signal = next_signal();
  if (!signal.is_discarded()) co_await dispatch_signal(std::move(signal), *last_price, book);
  co_await handler_op(*last_price);
  co_await check_stop_order(last_price, cache.highest, cache.lowest, cache.time);
  co_await timers.sync_info.run_due();
  co_await timers.check_orders.run_due();
}

Json BaseCustomize::next_signal() {
  Json signal = Json(Json::value_t::discarded);
  std::exception_ptr intake_failure;
  try {
    signal = take_signal();
  } catch (...) {
    intake_failure = std::current_exception();
  }
  if (intake_failure) {
    if (lib::exception_util::is_cancellation(intake_failure)) std::rethrow_exception(intake_failure);
    log_info(lib::pyformat("信号处理有误 %s", lib::exception_util::get_msg(intake_failure)), true, true);
  }
  return signal;
}

BaseCustomize::LoopTimers BaseCustomize::loop_timers() {
  return LoopTimers{
      core.every("sync_info", SYNC_INFO_INTERVAL,
                 [this]() -> asio::awaitable<void> {
                   post_send_info();
                   co_return;
                 }),
      core.every("check_orders", order_check_period, [this]() -> asio::awaitable<void> { co_await check_order_status(); }),
  };
}

asio::awaitable<void> BaseCustomize::_check_ratio() {
  const auto self = shared_from_this();
  LoopTimers timers = loop_timers();
  co_await init_strategy_status();
  post_send_info();
  const std::function<asio::awaitable<void>()> pass = [this, &timers] { return main_pass(timers); };
  co_await base_strategy::run_main_loop(*this, "customize", loop_pass_seconds, pass);
}

}  // namespace dao_v2::strategy::customize
