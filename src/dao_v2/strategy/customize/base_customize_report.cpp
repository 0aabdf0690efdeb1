// The status record (the host's report and the stored snapshot) and the
// TP/SL record of one state change of a take-profit/stop-loss configuration.
#include <cmath>
#include <string>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace {

using lib::dict_util::value_of;
using common::record_text::text_of;

std::string json_text(const Json& value) { return lib::json_util::encode(value, "{}"); }

// Rounded to `places` decimals, ties to even.
double round_even(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::nearbyint(value * scale) / scale;
}

// What the status record is read from: the strategy and the exchange's time
// of the record, its "updateVersion".
struct CustomizeRecord {
  const BaseCustomize& s;
  std::int64_t update_version;
};

using CustomizeRow = runtime::rows::Row<CustomizeRecord>;

template <auto Field>
Json field_of(const CustomizeRecord& r) {
  return runtime::rows::held(r.s.*Field);
}
// The figures in the text form the host restores them from.
template <auto Field>
Json figure_of(const CustomizeRecord& r) {
  return text_of(r.s.*Field);
}
// Counters and times as their standard text ("None" when unset).
template <auto Field>
Json count_of(const CustomizeRecord& r) {
  return lib::value_text::str(runtime::rows::held(r.s.*Field));
}
template <auto Field>
Json map_of(const CustomizeRecord& r) {
  return json_text(r.s.*Field);
}
bool carries_queues(const CustomizeRecord& r) { return r.s.reports_queues(); }

// The ratio is reported only by the versions that keep the queues, and only
// once there is a cost to measure it against.
Json win_ratio(const CustomizeRecord& r) {
  if (!r.s.reports_queues() || r.s.max_cost <= 0) return "0";
  const double won = lib::number_util::get_number(r.s.win, 0).value_or(0);
  return round_even(won / r.s.max_cost, r.s.ratio_precision);
}

constexpr CustomizeRow CUSTOMIZE_ROWS[] = {
    {"identifier", field_of<&BaseCustomize::identifier>},
    {"checkSymbol", field_of<&BaseCustomize::symbol>},
    {"api_key_id", field_of<&BaseCustomize::api_key_id>},
    {"trade_type", field_of<&BaseCustomize::trade_type>},
    {"isolated", field_of<&BaseCustomize::isolated>},
    {"margin_coin", field_of<&BaseCustomize::margin_coin>},
    {"account_type", field_of<&BaseCustomize::account_type>},
    {"longPosition", figure_of<&BaseCustomize::long_position>},
    {"longOpenSheet", figure_of<&BaseCustomize::long_open_sheet>},
    {"longOpenBalance", figure_of<&BaseCustomize::long_open_balance>},
    {"shortPosition", figure_of<&BaseCustomize::short_position>},
    {"shortOpenSheet", figure_of<&BaseCustomize::short_open_sheet>},
    {"shortOpenBalance", figure_of<&BaseCustomize::short_open_balance>},
    {"orderList", map_of<&BaseCustomize::order_list>},
    {"stopOrderList", map_of<&BaseCustomize::stop_order_list>},
    {"strategyHash", figure_of<&BaseCustomize::strategy_hash>},
    {"version", field_of<&BaseCustomize::version>},
    {"orderIndex", count_of<&BaseCustomize::order_index>},
    {"createTime", count_of<&BaseCustomize::create_time>},
    {"entryNumber", count_of<&BaseCustomize::entry_number>},
    {"shortEntryNumber", count_of<&BaseCustomize::short_entry_number>},
    {"updateVersion", [](const CustomizeRecord& r) -> Json { return r.update_version; }},
    {"positionType", field_of<&BaseCustomize::position_type>},
    {"calPosition", field_of<&BaseCustomize::cal_position>},
    {"positions", field_of<&BaseCustomize::positions>},
    {"win", figure_of<&BaseCustomize::win>},
    {"orderIdList", map_of<&BaseCustomize::order_id_list>},
    {"winRatio", win_ratio},
    {"maxCost", figure_of<&BaseCustomize::max_cost>},
    {"lossExit", field_of<&BaseCustomize::loss_exit>},
    // The script signals already taken travel with the record, so a restart
    // from either copy still drops a repeated delivery.
    {"handledSignalIds",
     [](const CustomizeRecord& r) -> Json { return lib::json_util::encode(r.s.handled_signal_ids, "[]"); }},
    {"newStop", map_of<&BaseCustomize::new_stop_list>, carries_queues},
    {"newSignal", map_of<&BaseCustomize::new_signal_list>, carries_queues},
    {"stopCache", map_of<&BaseCustomize::update_stop_config>, carries_queues},
    {"signalCache", map_of<&BaseCustomize::update_signal_list>, carries_queues},
    {"finishTime", count_of<&BaseCustomize::finish_time>, 
     [](const CustomizeRecord& r) { return r.s.finish_time.has_value(); }},
};

}  // namespace

std::string BaseCustomize::report_text(const Json& value) const {
  if (rules.float_point_text && value.is_number_float()) return lib::value_text::str(value);
  return text_of(value);
}

bool BaseCustomize::reports_queues() const {
  return version != VERSION_V1 && version != VERSION_V2 && version != VERSION_V3;
}

asio::awaitable<Json> BaseCustomize::get_info() {
  const auto self = shared_from_this();
  const double now_time = co_await core.clocks.exchange(one_dao);
  const CustomizeRecord source{*this, static_cast<std::int64_t>(std::trunc(now_time))};
  co_return runtime::rows::record_of(source, CUSTOMIZE_ROWS);
}

asio::awaitable<void> BaseCustomize::send_stop_config(Json one_config, int status, Json stop_log_key,
                                                      Json stop_log_params, Json deal_amount) {
  const auto self = shared_from_this();
  const Json signal_id = value_of(one_config, "signal_id");
  if (signal_id.is_null()) co_return;
  Json record = Json::object();
  record["id"] = text_of(signal_id);
  record["hash"] = strategy_hash;
  record["triggerType"] = std::to_string(status);
  record["dealAmount"] = report_text(deal_amount);
  record["isCont"] = false;
  record["amountUnit"] = one_order && one_order->pos_unit ? Json(*one_order->pos_unit) : Json(nullptr);
  const auto text_when_set = [this, &record, &one_config](const char* from, const char* to) {
    const Json value = value_of(one_config, from);
    if (!value.is_null()) record[to] = report_text(value);
  };
  text_when_set("sheet", "amount");
  text_when_set("created_at", "createTime");
  text_when_set("open_signal_id", "orderId");
  if (one_order && one_order->is_cont) record["isCont"] = true;
  record["side"] = value_of(one_config, "side") == "bid" ? "buy" : "sell";
  if (!stop_log_key.is_null()) record["logKey"] = text_of(stop_log_key);
  if (!stop_log_params.is_null()) record["logParams"] = stop_log_params;
  text_when_set("stop_type", "type");
  if (!value_of(one_config, "profit_price").is_null()) {
    text_when_set("profit_price", "tpPrice");
    record["tpType"] = text_of(value_of(one_config, "profit_type"));
  }
  if (!value_of(one_config, "loss_price").is_null()) {
    text_when_set("loss_price", "slPrice");
    record["slType"] = text_of(value_of(one_config, "loss_type"));
  }
  text_when_set("trigger_at", "triggerTime");
  record["_send_type"] = "stopOrder";
  Json& pending = new_stop_list[text_of(signal_id)];
  if (!pending.is_array()) pending = Json::array();
  pending.push_back(std::move(record));
  Json save_info = co_await get_info();
  co_await save_data_to_db(std::move(save_info));
}

}  // namespace dao_v2::strategy::customize
