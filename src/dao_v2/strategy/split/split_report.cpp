// What the split order tells the host: its state snapshot ("splitInfo"), each
// filled slice ("splitOrderCache"), and the logs of its start, a long wait
// for the trigger, its success, failure and expiry.
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/split/split.h"
#include "dao_v2/strategy/split/split_values.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::split {

namespace {

namespace status = conf::strategy_status_constant;
// Every record is asked for at once, so the interval never holds one back.
constexpr std::chrono::seconds SEND_INFO_INTERVAL{10};
using split_values::num_text;
using split_values::round_down;
using split_values::round_up;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes outside ASCII.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Can be called before the order object exists: the contract flag is then false, the coin unit
// null and the trade unit empty. Most figures go out as text, and the lists and objects that are
// encoded here travel as JSON strings. An unset trigger_price reads "None", while an unset
// trigger_id is null.
Json Split::info_record() const {
  const bool is_cont = one_order && one_order->is_cont;
  const Json coin = one_order && one_order->coin_name ? Json(*one_order->coin_name) : Json(nullptr);
  const std::string balance = one_order ? upper(one_order->balance_key.value_or("")) : std::string();
  return Json{{"used_amount", num_text(used_sheet)},
              {"used_trade", num_text(used_trade)},
              {"used_real_amount", num_text(used_amount)},
              {"average_price", num_text(average_price)},
              {"filled_order_ids", filled_order_ids},
              {"filled_order_num", std::to_string(filled_order_num)},
              {"order_id", order_id},
              {"triggered", is_trigger},
              {"order_index", std::to_string(order_index)},
              {"order_list", lib::json_util::encode(order_list, std::string("{}"))},
              {"last_order_time", std::to_string(last_order_time)},
              {"updateTime", std::to_string(core.clocks.wall_seconds())},
              {"checkSymbol", symbol},
              {"trigger_type", trigger_type},
              {"trigger_price", trigger_price ? num_text(*trigger_price) : std::string("None")},
              {"trigger_id", trigger_id ? Json(*trigger_id) : Json(nullptr)},
              {"multi_trigger", std::to_string(multi_trigger)},
              {"trigger_num", std::to_string(trigger_num)},
              {"finish_trigger_num", std::to_string(finish_trigger_num)},
              {"now_run_num", now_run_num},
              {"run_list", lib::json_util::encode(run_list, std::string("[]"))},
              {"finish_data", lib::json_util::encode(finish_data, std::string("{}"))},
              {"expected_total_sheet", num_text(expected_total_sheet)},
              {"expected_total_trade", num_text(expected_total_trade)},
              {"createTime", std::to_string(create_time)},
              {"total_sheet_is_cont", is_cont},
              {"total_sheet_unit", coin},
              {"total_trade_unit", balance},
              {"sheet_is_cont", is_cont ? "1" : "0"},
              {"sheet_unit", coin}};
}

runtime::status_sender::Hooks Split::status_hooks() {
  namespace sender = runtime::status_sender;
  // The record and log hooks hold a bare `this`, so they must not be called once the Split is
  // gone; send_info keeps a shared pointer while it waits on the sender. The record is built when
  // the sender asks for it and so shows the state of that moment.
  sender::Hooks hooks;
  hooks.terms = [] {
    return sender::Terms{.info_type = "splitInfo", .interval = SEND_INFO_INTERVAL, .family_spacing = false};
  };
  hooks.record = [this]() -> asio::awaitable<Json> { co_return info_record(); };
  hooks.log = [this](std::uint64_t, std::uint64_t) { log_info("发送程序数据", true); };
  hooks.delivery = runtime::record_resender::delivery_of(*this);
  return hooks;
}

asio::awaitable<void> Split::send_info() {
  auto self = shared_from_this();
  co_await core.status_sender.send(true);
}

// Encodes the slice right away, so later changes to the order's state don't reach the payload, and
// sends it in a task of its own so that the caller doesn't wait for the host.
void Split::send_order_cache(Json one_cache) {
  auto self = shared_from_this();
  Json payload{{"order_cache", lib::json_util::encode(one_cache, std::string("{}"))},
               {"api_key_id", api_key_id ? Json(*api_key_id) : Json(nullptr)}};
  // The connection is held weakly. If it is gone the slice is not sent and no error is raised.
  // Otherwise the task takes its own shared pointer, which keeps the channel alive until the send
  // is over.
  auto channel = conn_dao.lock();
  if (!channel) return;
  hand_off(
      [](std::shared_ptr<Split> s, std::shared_ptr<lib::request_channel::RequestChannel> c,
         Json p) -> asio::awaitable<void> {
        s->log_info("发送订单缓存数据", true);
        std::exception_ptr failure;
        try {
          co_await c->connect_send_info(std::move(p), s->order_cache_type);
        } catch (...) {
          failure = std::current_exception();
        }
        // Every exception, a cancellation included, ends as an error line in the log; the slice is
        // not sent again from here.
        if (failure) lib::log_util::process_error(lib::pyformat("%s 发送订单缓存失败", s->process_type_name));
      }(self, channel, std::move(payload)),
      "splitOrderCache");
}

namespace {

// The report total of the chosen measure: all runs recorded so far, else one run.
double report_total(double expected, double one_run) { return expected > 0 ? expected : one_run; }

}  // namespace

// The fields shared by the notices below, which add their own to it. An unset option is sent as an
// empty string, so the three keys are present in each notice.
Json Split::base_params() const {
  return Json{{"identifier", identifier.value_or("")},
              {"price_type", price_type.value_or("")},
              {"order_side", order_side.value_or("")}};
}

// Adds how far the order has come, in amount if total_sheet is positive and in settle currency if
// not. one_order must be set, since precision and unit come from it; send_fail tests for that
// before it calls.
void Split::add_progress(Json& params_, bool with_remaining, bool with_percent) const {
  if (total_sheet > 0) {
    const std::int64_t digits = one_order->amount_precision.value_or(8);
    // Once runs have been recorded, progress is measured against their sum. With total_sheet 10,
    // three runs recorded as 30 and 12 used, the remainder is 18 and the share 0.4, where a single
    // run's 10 would give a negative remainder.
    const double total = report_total(expected_total_sheet, total_sheet);
    // Used is rounded up and remaining down, so the pair doesn't promise more than is left. At 2
    // digits, 3.333 used of 10 gives 3.34 used and 6.66 remaining.
    params_["used_amount"] = round_up(used_sheet, digits);
    if (with_remaining) params_["remaining_amount"] = round_down(total - used_sheet, digits);
    params_["is_cont"] = one_order->is_cont;
    params_["unit"] = get_sheet_unit();
    // A fraction and not a percentage, cut to 4 digits: 9.9999 of 10 gives 0.9999, so an order
    // just short of its total doesn't show as 1.
    if (with_percent) params_["used_percent"] = round_down(used_sheet / total, 4);
    return;
  }
  const double total = report_total(expected_total_trade, total_settle_trade);
  params_["used_trade"] = lib::number_util::format_number_v2(Json(used_trade));
  if (with_remaining) {
    params_["remaining_trade"] = round_down(total - used_trade, one_order->price_precision.value_or(8));
  }
  params_["unit"] = upper(one_order->balance_key.value_or(""));
  if (with_percent) params_["used_percent"] = round_down(used_trade / total, 4);
}

void Split::send_first_order(std::optional<double> order_price) {
  last_order_time = core.clocks.wall_seconds();
  // A limit order's own positive price comes first, then the price handed in by the caller, then
  // null.
  const Json reported = price_type == "limit" && price.value_or(0) > 0 ? Json(*price)
                        : order_price                                  ? Json(*order_price)
                                                                       : Json(nullptr);
  const Json currency = one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
  Json params_ = base_params();
  params_.update(Json{{"price", reported},
                      {"price_unit", currency},
                      {"trigger_type", trigger_type},
                      {"trigger_price", trigger_price ? Json(*trigger_price) : Json(nullptr)},
                      {"trigger_price_unit", currency}});
  // These are the sizes of one run, not the sum over recorded runs that add_progress uses, as the
  // notice announces a start.
  if (total_sheet > 0) {
    params_["total_amount"] = total_sheet;
    params_["single_amount"] = single_sheet;
    params_["is_cont"] = one_order->is_cont;
    params_["unit"] = get_sheet_unit();
  } else {
    params_["total_trade"] = total_settle_trade;
    params_["single_trade"] = single_settle_trade;
    params_["unit"] = upper(one_order->balance_key.value_or(""));
  }
  one_order->send_log(Json(conf::log_key::SPLIT_START), std::string(), "log", params_, std::string("开始拆单"));
}

void Split::send_long_no_trigger() {
  const Json currency = one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
  Json params_ = base_params();
  params_.update(Json{{"trigger_type", trigger_type},
                      {"trigger_price", trigger_price ? Json(*trigger_price) : Json(nullptr)},
                      {"trigger_price_unit", currency}});
  add_progress(params_, true, true);
  send_long_no_trigger_time = -1;
  one_order->send_log(Json(conf::log_key::SPLIT_LONG_NO_TRIGGER), std::string(), "log", params_,
                      std::string("拆单长时间未达触发价"));
}

// Reports the average of the finished run when its record has one, else the order's overall
// average. A record with "ap" 101.5 reports 101.5; a record that is no object, or whose "ap" is
// missing, zero or negative, falls back to average_price.
void Split::send_finish_info(const Json& cache_data) {
  const std::string text = lib::pyformat("%s 拆单成功", api_key_id.value_or(""));
  double run_average = 0;
  if (cache_data.is_object()) {
    run_average = lib::number_util::get_number(cache_data.value("ap", Json(nullptr)), 0.0).value_or(0);
  }
  if (run_average <= 0) run_average = average_price;
  Json params_ = base_params();
  params_.update(
      Json{{"average_price", round_up(run_average, one_order->price_precision.value_or(8))},
           {"average_price_unit", one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr)},
           {"multi_trigger", std::to_string(multi_trigger)}});
  // Two sources make up the number of fills: the ids still listed and a separate count. With 3 ids
  // and a count of 20, the notice says 23.
  const std::int64_t trade_count = static_cast<std::int64_t>(filled_order_ids.size()) + filled_order_num;
  add_progress(params_, false, true);
  params_["trade_count"] = trade_count;
  one_order->send_log(Json(conf::log_key::SPLIT_SUCCESS), std::string(), "log", params_, text);
}

// Sends no log of its own; the success notice is send_finish_info's. The callback, if there is
// one, runs before the run state is cleared.
void Split::send_success() {
  if (policy && policy->success) policy->success();
  core.run_state = false;
  stop_by_self = true;
}

// With a fail callback in the policy, the report is left to it and no log is written here. Both
// ways clear run_state and set stop_by_self, so the instance stops whoever does the telling.
void Split::send_fail(const std::string& fail_status) {
  if (policy && policy->fail) {
    policy->fail(fail_status);
    core.run_state = false;
    stop_by_self = true;
    return;
  }
  const std::string text = lib::pyformat("%s 拆单失败 %s", api_key_id.value_or(""), fail_message);
  Json params_ = base_params();
  params_.update(Json{{"message", fail_message}});
  // A failure can come before the order object exists. add_progress and send_log both need it, so
  // without one only the local log gets the text.
  if (one_order) {
    add_progress(params_, true, false);
    one_order->send_log(Json(conf::log_key::SPLIT_FAIL), std::string(), "error", params_, text);
  } else {
    lib::log_util::info(text);
  }
  core.run_state = false;
  stop_by_self = true;
}

void Split::send_expire() {
  Json params_ = base_params();
  params_.update(
      Json{{"average_price", round_up(average_price, one_order->price_precision.value_or(8))},
           {"average_price_unit", one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr)}});
  add_progress(params_, false, true);
  params_["trade_count"] = static_cast<std::int64_t>(filled_order_ids.size()) + filled_order_num;
  // Comes before run_state is cleared, so the cycles are already closed in finish_data when the
  // run stops. The notice's figures were collected above and read none of the fields changed here.
  mark_expired();
  one_order->send_log(Json(conf::log_key::SPLIT_EXPIRE), std::string(), "error", params_, std::string("拆单委托过期"));
  core.run_state = false;
  stop_by_self = true;
}

// Closes the current cycle and the queued ones as expired, with one timestamp for all. With
// now_run_num "2", a queue of "3" and "4" and a record for each, finish_trigger_num goes from 1 to
// 4 and the queue ends up empty.
void Split::mark_expired() {
  const std::int64_t now = core.clocks.wall_seconds();
  const auto mark = [&](const std::string& key, const char* line) {
    // A cycle without a record in finish_data is skipped and not counted. The test also matters
    // because operator[] would create an entry for a missing key.
    if (!finish_data.contains(key) || !finish_data[key].is_object()) return;
    finish_data[key]["s"] = status::EXPIRED;
    finish_data[key]["ft"] = now;
    ++finish_trigger_num;
    log_info(std::string(line) + key + " 已标记为过期", true, true);
  };
  if (!now_run_num.empty()) mark(now_run_num, "当前执行轮次 ");
  for (const Json& key : Json(run_list)) mark(lib::value_text::str(key), "未执行轮次 ");
  // Emptied even if some keys had no record, so no queued cycle is left to be taken up after the
  // expiry.
  run_list = Json::array();
}

}  // namespace dao_v2::strategy::split::split
