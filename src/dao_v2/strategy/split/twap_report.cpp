// The status record and the five outcome reports: the start, a long wait for
// the trigger, success, failure and expiry. The three ends stop the run.
#include <cmath>

#include "conf/log_key.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/decimal_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::twap {

namespace {

namespace du = lib::decimal_util;

using runtime::rows::held;

// An absent precision counts as 0 places, so the figure becomes a whole number: 1.2 turns into 2.
double up(double value, const std::optional<std::int64_t>& places) {
  return du::digits_up(value, static_cast<int>(places.value_or(0))).to_double();
}
// Serves what remains and the done fraction. Cutting at 4 places turns 0.99999 into 0.9999, so
// rounding alone cannot make an unfinished run read as 1.
double down(double value, const std::optional<std::int64_t>& places) {
  return du::digits_down(value, static_cast<int>(places.value_or(0))).to_double();
}

using TwapRow = runtime::rows::Row<Twap>;
// This and the next template turn a member pointer into a plain function pointer of one signature,
// which lets the row table mix them with its captureless lambdas.
template <auto Field>
constexpr Json (*twap_value)(const Twap&) = runtime::rows::value<Twap, Field>;
template <auto Field>
constexpr Json (*twap_text)(const Twap&) = runtime::rows::text<Twap, Field>;

// The twap's entries after the base's, in the order the host reads them; the
// base's "triggered", "updateTime" and "strategyStatus" are written again at
// their place.
constexpr TwapRow TWAP_ROWS[] = {
    {"op", twap_value<&Twap::op>},
    {"orderSide", twap_text<&Twap::order_side>},
    {"triggerType", twap_value<&Twap::trigger_type>},
    {"triggerPrice", twap_text<&Twap::trigger_price>},
    {"triggered", twap_value<&Twap::is_triggered>},
    {"orderIndex", twap_text<&Twap::order_index>},
    {"orderList", [](const Twap& t) -> Json { return lib::json_util::encode(t.order_list).value_or("None"); }},
    {"price", twap_text<&Twap::price>},
    {"priceType", twap_text<&Twap::price_type>},
    {"over", twap_text<&Twap::over>},
    {"queue", twap_text<&Twap::queue>},
    {"totalAmount", twap_text<&Twap::total_sheet>},
    {"totalTrade", twap_text<&Twap::total_settle_trade>},
    {"singleAmount", twap_text<&Twap::single_sheet>},
    {"singleTrade", twap_text<&Twap::single_settle_trade>},
    {"usedAmount", twap_text<&Twap::used_sheet>},
    {"usedTrade", twap_text<&Twap::used_trade>},
    {"usedRealAmount", twap_text<&Twap::used_amount>},
    {"averagePrice", twap_text<&Twap::average_price>},
    {"maxPrice", twap_text<&Twap::max_price>},
    {"minPrice", twap_text<&Twap::min_price>},
    {"filledOrderIds", twap_value<&Twap::filled_order_ids>},
    {"randomQuantityPercent", twap_text<&Twap::random_quantity_percent>},
    {"sleepTime", twap_text<&Twap::sleep_time>},
    {"expireTime", twap_text<&Twap::expire_time>},
    {"lastOrderTime", twap_text<&Twap::last_order_time>},
    {"updateTime", [](const Twap& s) -> Json { return std::to_string(s.core.clocks.wall_seconds()); }},
    {"checkSymbol", twap_text<&Twap::symbol>},
    {"strategyStatus", twap_value<&Twap::strategy_status>},
};

}  // namespace

// The unit that goes with figures counted in sheets. A missing pos_unit gives an empty text, not
// null. one_order must be set, as it must for the reports below.
std::string Twap::get_sheet_unit() const {
  if (one_order->is_cont) return "张";
  return one_order->pos_unit.value_or(std::string());
}

// The progress part that the reports merge into their own entries. total_sheet picks the measure:
// above 0 everything is told in sheets, otherwise in trade. with_count has an effect only together
// with with_percent.
Json Twap::used_params(bool with_remaining, bool with_percent, bool with_count) const {
  Json out = Json::object();
  const bool in_sheets = total_sheet > 0;
  // The unit follows the same choice as the figures, so the two must be switched together.
  const Json unit = in_sheets ? Json(get_sheet_unit()) : held(one_order->currency_name);
  if (in_sheets) {
    out["used_amount"] = up(used_sheet, one_order->amount_precision);
    // Used is rounded up and the rest down, so the pair does not claim more left than there is: a
    // total of 10 with 3.333 used at 2 places reads 3.34 used and 6.66 remaining.
    if (with_remaining) out["remaining_amount"] = down(total_sheet - used_sheet, one_order->amount_precision);
  } else {
    out["used_trade"] = lib::number_util::format_number_v2(Json(used_trade));
    if (with_remaining) out["remaining_trade"] = down(total_settle_trade - used_trade, one_order->price_precision);
  }
  // The done fraction, not a percentage.
  const double total = in_sheets ? total_sheet : total_settle_trade;
  // A total of 0 gives 0 instead of a division by zero. With 2.5 used of 10 the value is 0.25.
  const double done = total > 0 ? (in_sheets ? used_sheet : used_trade) / total : 0;
  // The long wait names the unit after the fraction, the ends before it.
  if (with_percent && with_count) {
    out["unit"] = unit;
    out["used_percent"] = down(done, 4);
    // order_finish adds an id only for a slice with a filled size, so slices cancelled without a
    // trade are not counted here.
    out["trade_count"] = filled_order_ids.size();
  } else if (with_percent) {
    out["used_percent"] = down(done, 4);
    out["unit"] = unit;
  } else {
    out["unit"] = unit;
  }
  return out;
}

// Reports the start and places nothing itself. order_price is the price the report names; the body
// has no await and runs through once it is awaited.
asio::awaitable<void> Twap::send_first_order(std::optional<double> order_price) {
  // Stamped before the report is built, so the time stands even if sending the log throws.
  // get_info shows it as lastOrderTime.
  last_order_time = core.clocks.wall_seconds();
  const Json unit_name = held(one_order->currency_name);
  Json params_ = Json{{"identifier", identifier},
                      {"price_type", held(price_type)},
                      {"order_side", held(order_side)},
                      {"price", held(order_price)},
                      {"price_unit", unit_name},
                      {"trigger_type", trigger_type},
                      {"trigger_price", held(trigger_price)},
                      {"trigger_price_unit", unit_name}};
  // The same test as in used_params, so the start and the later reports speak of the same measure.
  // If both totals are set, only the sheet figures are told.
  if (total_sheet > 0) {
    params_["total_amount"] = total_sheet;
    params_["single_amount"] = held(single_sheet);
    params_["unit"] = get_sheet_unit();
  } else {
    params_["total_trade"] = total_settle_trade;
    params_["single_trade"] = held(single_settle_trade);
    params_["unit"] = unit_name;
  }
  one_order->send_log(conf::log_key::TWAP_START, std::string(), "log", params_, std::string("开始运行时间加权"));
  co_return;
}

// Unlike the three ends, this report does not call end_run: the run goes on waiting.
asio::awaitable<void> Twap::send_long_no_trigger() {
  Json params_ = Json{{"identifier", identifier},
                      {"price_type", held(price_type)},
                      {"order_side", held(order_side)},
                      {"trigger_type", trigger_type},
                      {"trigger_price", held(trigger_price)},
                      {"trigger_price_unit", held(one_order->currency_name)}};
  params_.update(used_params(true, true, false));
  // Written before the log goes out, so the mark is in place even if send_log throws.
  send_long_no_trigger_time = -1;
  one_order->send_log(conf::log_key::TWAP_LONG_NO_TRIGGER, std::string(), "log", params_,
                      std::string("时间加权长时间未达触发价"));
  co_return;
}

// The average price is the one order_finish keeps up to date, rounded up to the price precision.
// end_run comes after the log, so the run still counts as running while the report is sent.
asio::awaitable<void> Twap::send_success() {
  const std::string line = lib::pyformat("%s 时间加强成功", api_key_id);
  Json params_ = Json{{"identifier", identifier},
                      {"price_type", held(price_type)},
                      {"order_side", held(order_side)},
                      {"average_price", up(average_price, one_order->price_precision)},
                      {"average_price_unit", held(one_order->currency_name)}};
  params_.update(used_params(false, true, true));
  one_order->send_log(conf::log_key::TWAP_SUCCESS, std::string(), "log", params_, line);
  end_run();
  co_return;
}

// Reads fail_message, so the caller sets it first. add_fail does so on each failure and comes here
// once its count passes 1000, that is on the 1001st. The report gives the used and remaining
// figures but no done fraction.
asio::awaitable<void> Twap::send_fail() {
  const std::string line = lib::pyformat("%s 时间加权失败 %s", api_key_id, held(fail_message));
  Json params_ = Json{{"identifier", identifier},
                      {"price_type", held(price_type)},
                      {"order_side", held(order_side)},
                      {"message", held(fail_message)}};
  params_.update(used_params(true, false, false));
  one_order->send_log(conf::log_key::TWAP_FAIL, std::string(), "error", params_, line);
  end_run();
  co_return;
}

// Carries the same figures as the success report, since part of the total may have been filled by
// the deadline, but is logged at the error level.
asio::awaitable<void> Twap::send_expire() {
  Json params_ = Json{{"identifier", identifier},
                      {"price_type", held(price_type)},
                      {"order_side", held(order_side)},
                      {"average_price", up(average_price, one_order->price_precision)},
                      {"average_price_unit", held(one_order->currency_name)}};
  params_.update(used_params(false, true, true));
  one_order->send_log(conf::log_key::TWAP_EXPIRE, std::string(), "error", params_, std::string("时间加权委托过期"));
  end_run();
  co_return;
}

// Only sets flags and cancels nothing. Slices still in order_list are dealt with by later checks:
// with run_state false, quiet_check declines to skip the pass and check_one_order cancels a slice
// whatever its price type.
void Twap::end_run() {
  core.run_state = false;
  stop_by_self = true;
}

// The base entries have to be in place before the rows are put, because some rows write a base key
// again and the twap's value is the one to keep.
asio::awaitable<Json> Twap::get_info() {
  Json info = co_await get_base_info();
  runtime::rows::put(info, *this, TWAP_ROWS);
  co_return info;
}

}  // namespace dao_v2::strategy::split::twap
