// The status record (the host's report and the stored snapshot) and the
// TP/SL record of one state change of a take-profit/stop-loss configuration.
#include <cmath>
#include <string>

#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/customize/base_customize_support.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::customize {

namespace {

using lib::dict_util::value_of;
using support::text_of;

std::string json_text(const Json& value) { return lib::json_util::encode(value, "{}"); }

// Rounded to `places` decimals, ties to even.
double round_even(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::nearbyint(value * scale) / scale;
}

}  // namespace

bool BaseCustomize::reports_queues() const {
  return version != VERSION_V1 && version != VERSION_V2 && version != VERSION_V3;
}

asio::awaitable<Json> BaseCustomize::get_info() {
  const auto self = shared_from_this();
  const double now_time = co_await lib::time_util::get_now_time(one_dao);
  Json info = Json::object();
  info["identifier"] = identifier;
  info["checkSymbol"] = symbol;
  info["api_key_id"] = api_key_id;
  info["trade_type"] = trade_type;
  info["isolated"] = isolated;
  info["margin_coin"] = margin_coin;
  info["account_type"] = account_type;
  info["longPosition"] = text_of(long_position);
  info["longOpenSheet"] = text_of(long_open_sheet);
  info["longOpenBalance"] = text_of(long_open_balance);
  info["shortPosition"] = text_of(short_position);
  info["shortOpenSheet"] = text_of(short_open_sheet);
  info["shortOpenBalance"] = text_of(short_open_balance);
  info["orderList"] = json_text(order_list);
  info["stopOrderList"] = json_text(stop_order_list);
  info["strategyHash"] = text_of(strategy_hash);
  info["version"] = version;
  info["orderIndex"] = std::to_string(order_index);
  info["createTime"] = create_time ? std::to_string(*create_time) : std::string("None");
  info["entryNumber"] = std::to_string(entry_number);
  info["shortEntryNumber"] = std::to_string(short_entry_number);
  info["updateVersion"] = static_cast<std::int64_t>(std::trunc(now_time));
  info["positionType"] = position_type;
  info["calPosition"] = cal_position;
  info["positions"] = positions;
  info["win"] = text_of(win);
  info["orderIdList"] = json_text(order_id_list);
  info["winRatio"] = "0";
  info["maxCost"] = text_of(max_cost);
  info["lossExit"] = loss_exit;
  // The script signals already taken travel with the record, so a restart
  // from either copy still drops a repeated delivery.
  info["handledSignalIds"] = lib::json_util::encode(handled_signal_ids, "[]");
  if (reports_queues()) {
    info["newStop"] = json_text(new_stop_list);
    info["newSignal"] = json_text(new_signal_list);
    info["stopCache"] = json_text(update_stop_config);
    info["signalCache"] = json_text(update_signal_list);
    if (max_cost > 0) {
      const double won = lib::number_util::get_number(win, 0).value_or(0);
      info["winRatio"] = round_even(won / max_cost, ratio_precision);
    }
  }
  if (finish_time) info["finishTime"] = std::to_string(*finish_time);
  co_return info;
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
  record["dealAmount"] = text_of(deal_amount);
  record["isCont"] = false;
  record["amountUnit"] = one_order && one_order->pos_unit ? Json(*one_order->pos_unit) : Json(nullptr);
  const auto text_when_set = [&record, &one_config](const char* from, const char* to) {
    const Json value = value_of(one_config, from);
    if (!value.is_null()) record[to] = text_of(value);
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
