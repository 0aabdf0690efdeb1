// The status record: every setting and state field under its parameter key,
// which is also what the host sends back to resume the strategy; so each
// value is written in a form init_conf reads back to the same value (an unset
// id, price bound or terminate setting as the empty text).
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/dca/dca_fields.h"
#include "lib/json_util.h"
#include "lib/string_util.h"

namespace dao_v2::strategy::dca::base_dca {

namespace {

using dca_fields::as_held;
using dca_fields::as_text;
using dca_fields::Field;
using dca_fields::text;

// What is unset goes out as the empty text, which init_conf reads back as unset.
template <auto Member>
Json text_or_empty(const BaseDca& d) {
  // Bound by reference, so a large Json member is not copied just to be tested. The member pointer
  // is a template argument, which makes each instantiation a plain function that fits a table row.
  const auto& value = d.*Member;
  // The two kinds of member mark "unset" differently: a Json member, such as an order id, by null,
  // and an optional by holding nothing.
  if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Json>) {
    // id_or_none turns this empty text back into null, so a resumed strategy does not take it for
    // an order to query.
    if (value.is_null()) return "";
  } else {
    // Tests presence, not value: an optional that holds 0 is still written as a number. init_conf
    // leaves a price bound empty unless it is above 0.
    if (!value) return "";
  }
  return text(value);
}

// Gives 0 both without an order object and when its precision is unset, so a record can be built
// before the order object exists.
int price_digits(const BaseDca& d) {
  return d.one_order ? static_cast<int>(d.one_order->price_precision.value_or(0)) : 0;
}

// Each row pairs a key with a function that reads one value from a const strategy; the lambdas
// capture nothing, so the table can be constexpr. Key and member names can differ: "checkSymbol"
// holds symbol, "profitOrderTime" holds order_profit_time and "requestId" holds request_index.
// Where init_conf reads a key, both sides must change together. A renamed "finishNumber" would
// quietly resume at 0, while a renamed "priceRatio" would make the resume fail on a missing
// parameter. Some rows, such as "sheetUnit" and "runState", are not read by init_conf itself.
constexpr Field STATUS_FIELDS[] = {
    {"api_key_id", as_held<&BaseDca::api_key_id>},
    {"identifier", as_held<&BaseDca::identifier>},
    {"checkSymbol", as_held<&BaseDca::symbol>},
    {"trade_type", as_held<&BaseDca::trade_type>},
    {"isolated", as_held<&BaseDca::isolated>},
    {"margin_coin", as_held<&BaseDca::margin_coin>},
    {"account_type", as_held<&BaseDca::account_type>},
    {"priceRatio", as_text<&BaseDca::price_ratio>},
    {"priceRatioMul", as_text<&BaseDca::price_ratio_mul>},
    {"profitRatio", as_text<&BaseDca::profit_ratio>},
    {"firstTrade", as_text<&BaseDca::first_trade>},
    {"dcaTrade", as_text<&BaseDca::dca_trade>},
    {"dcaTradeMul", as_text<&BaseDca::dca_trade_mul>},
    {"dcaNumber", as_text<&BaseDca::dca_number>},
    {"maxPrice", text_or_empty<&BaseDca::max_price>},
    {"minPrice", text_or_empty<&BaseDca::min_price>},
    {"openInterval", as_text<&BaseDca::open_interval>},
    {"isTriggered", as_held<&BaseDca::is_triggered>},
    {"triggerType", as_held<&BaseDca::trigger_type>},
    {"triggerPrice", as_text<&BaseDca::trigger_price>},
    {"orders", [](const BaseDca& d) -> Json { return lib::json_util::encode(d.orders, std::string("{}")); }},
    {"finishOrders",
     [](const BaseDca& d) -> Json { return lib::json_util::encode(d.finish_orders, std::string("{}")); }},
    {"orderProfitId", text_or_empty<&BaseDca::order_profit_id>},
    {"profitOrderTime", as_text<&BaseDca::order_profit_time>},
    {"totalSheet", as_text<&BaseDca::total_sheet>},
    {"totalAmount", as_text<&BaseDca::total_amount>},
    {"totalTrade", as_text<&BaseDca::total_trade>},
    {"sheetIsCont", [](const BaseDca& d) -> Json { return d.one_order && d.one_order->is_cont ? "1" : "0"; }},
    {"sheetUnit",
     [](const BaseDca& d) -> Json {
       // Null covers both a missing order object and an unset unit. Both branches are spelled as
       // Json because the conditional needs one common type.
       return d.one_order && d.one_order->pos_unit ? Json(*d.one_order->pos_unit) : Json(nullptr);
     }},
    {"openOrderId", text_or_empty<&BaseDca::open_order_id>},
    {"openOrderTime", as_text<&BaseDca::open_order_time>},
    {"totalYearProfitRatio", as_text<&BaseDca::total_year_profit_ratio>},
    {"dcaYearProfitRatio", as_text<&BaseDca::dca_year_profit_ratio>},
    {"floatYearProfitRatio", as_text<&BaseDca::float_year_profit_ratio>},
    {"profitTime", as_text<&BaseDca::profit_time>},
    {"finishNumber", as_text<&BaseDca::finish_number>},
    {"openIndex", as_text<&BaseDca::open_index>},
    // The round's profit as its round record shows it: "0" until something is booked.
    {"oneWin", [](const BaseDca& d) -> Json { return d.round_win_text(); }},
    {"requestId", as_text<&BaseDca::request_index>},
    {"winPercentInterval", as_held<&BaseDca::win_percent_interval>},
    {"winPercentList",
     [](const BaseDca& d) -> Json { return lib::json_util::encode(d.win_percent_list, std::string("[]")); }},
    {"sellWhenStopped", as_held<&BaseDca::sell_when_stopped>},
    {"lossRatio", as_text<&BaseDca::loss_ratio>},
    {"lossExit", as_held<&BaseDca::loss_exit>},
    {"openPrice", as_text<&BaseDca::open_price>},
    {"initCurrency", as_text<&BaseDca::init_currency>},
    {"dcaIndex", as_text<&BaseDca::dca_index>},
    {"profitPrice", as_text<&BaseDca::profit_price>},
    {"lossPrice", as_text<&BaseDca::loss_price>},
    {"averagePrice",
     [](const BaseDca& d) -> Json {
       // An unset average goes to the formatter as null, not as 0. After init_conf the member does
       // hold a value, 0 when the host sent none, so null stands for a strategy whose parameters
       // have not been read.
       const Json average = d.average_price ? Json(*d.average_price) : Json(nullptr);
       return lib::string_util::format_data_v2(average, price_digits(d));
     }},
    {"createProfit", as_held<&BaseDca::create_profit>},
    {"limitOrderNumber", as_text<&BaseDca::limit_order_number>},
    {"signalType", as_held<&BaseDca::signal_type>},
    {"addSignalType", as_held<&BaseDca::add_signal_type>},
    {"coinType", as_held<&BaseDca::coin_type>},
    // A signal price never read (no price signal) is the constructor's integer.
    {"signalPrice",
     [](const BaseDca& d) -> Json {
       // init_conf refuses a negative price for this signal type, so a configured strategy writes
       // 0 or more here.
       if (d.signal_type == PRICE_SIGNAL) return text(d.signal_price);
       // The cast would cut off a fraction, but init_conf assigns signal_price only for the price
       // signal, so in this branch there is none to lose.
       return text(static_cast<std::int64_t>(d.signal_price));
     }},
    {"signalOrderType", as_held<&BaseDca::signal_order_type>},
    {"version", as_held<&BaseDca::version>},
    {"reinvestRatio", as_text<&BaseDca::reinvest_ratio>},
    {"updateTime", [](const BaseDca& s) -> Json { return text(s.core.clocks.wall_seconds()); }},
    {"minDailyVolumeBtc", as_text<&BaseDca::min_daily_volume_btc>},
    {"minDailyVolumeUsdt", as_text<&BaseDca::min_daily_volume_usdt>},
    {"maxHoldPeriod", as_text<&BaseDca::max_hold_period>},
    {"maxHoldNum", as_text<&BaseDca::max_hold_num>},
    {"maxHoldUnit", as_held<&BaseDca::max_hold_unit>},
    {"terminateConditionType",
     [](const BaseDca& d) -> Json { return d.terminate_condition_type ? Json(*d.terminate_condition_type) : Json(""); }},
    {"terminateTriggerPrice", as_text<&BaseDca::terminate_trigger_price>},
    {"cycleEndTerminate", [](const BaseDca& d) -> Json { return text(Json(d.cycle_end_terminate)); }},
    {"runState", [](const BaseDca& d) -> Json { return d.get_run_state_info(); }},
};

}  // namespace

// Not a plain getter: each call reworks the profit figures and uses up a record number, so calling
// it just to look at the state changes what the host sees next. Everything that suspends comes
// first; from the numbering on, the record is filled without a suspension point, so its rows
// belong to one moment.
asio::awaitable<Json> BaseDca::get_info() {
  // Works from the ticker price already stored, which may be unset. Both awaited steps must come
  // before the table is read, or their updates would only show in the next record.
  co_await get_profit_data(last_ticker_price);
  co_await add_win_ratio();
  // Shared with the round records: each record the host gets has its own number.
  ++request_index;
  Json r = Json::object();
  // Reads request_index after it was raised: a strategy resumed with "requestId" 7 writes 8 in its
  // next record, if no round record took that number first.
  dca_fields::put(r, *this, STATUS_FIELDS);
  // Runs on the filled record, so the table's rows are already in place when the time entries are
  // handled.
  update_time_info(r);
  co_return r;
}

}  // namespace dao_v2::strategy::dca::base_dca
