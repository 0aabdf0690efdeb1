// The status record: every setting and state field under its parameter key,
// which is also what the host sends back to resume the strategy; so each
// value is written in a form init_conf reads back to the same value (an unset
// id, price bound or terminate setting as the empty text).
#include <optional>
#include <string>

#include "dao_v2/strategy/dca/base_dca.h"
#include "lib/json_util.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_dca {

namespace {

std::string text(const Json& value) { return lib::value_text::str(value); }
template <typename T>
std::string text(const std::optional<T>& value) {
  return value ? lib::value_text::str(Json(*value)) : lib::value_text::str(Json(nullptr));
}
std::string text(double value) { return lib::value_text::str(Json(value)); }
std::string text(std::int64_t value) { return std::to_string(value); }

}  // namespace

asio::awaitable<Json> BaseDca::get_info() {
  co_await get_profit_data(last_ticker_price);
  co_await add_win_ratio();
  // Shared with the round records: each record the host gets has its own number.
  ++request_index;

  const bool has_order = one_order != nullptr;
  const int price_digits = has_order ? static_cast<int>(one_order->price_precision.value_or(0)) : 0;
  Json average = average_price ? Json(*average_price) : Json(nullptr);
  Json unit = has_order && one_order->pos_unit ? Json(*one_order->pos_unit) : Json(nullptr);
  // A signal price never read (no price signal) is the constructor's integer.
  const std::string shown_signal_price =
      signal_type == PRICE_SIGNAL ? text(signal_price) : text(static_cast<std::int64_t>(signal_price));

  Json r = Json::object();
  r["api_key_id"] = api_key_id;
  r["identifier"] = identifier;
  r["checkSymbol"] = symbol;
  r["trade_type"] = trade_type;
  r["isolated"] = isolated;
  r["margin_coin"] = margin_coin;
  r["account_type"] = account_type;
  r["priceRatio"] = text(price_ratio);
  r["priceRatioMul"] = text(price_ratio_mul);
  r["profitRatio"] = text(profit_ratio);
  r["firstTrade"] = text(first_trade);
  r["dcaTrade"] = text(dca_trade);
  r["dcaTradeMul"] = text(dca_trade_mul);
  r["dcaNumber"] = text(dca_number);
  r["maxPrice"] = text(max_price);
  r["minPrice"] = text(min_price);
  r["openInterval"] = text(open_interval);
  r["isTriggered"] = is_triggered;
  r["triggerType"] = trigger_type;
  r["triggerPrice"] = text(trigger_price);
  r["orders"] = lib::json_util::encode(orders, std::string("{}"));
  r["finishOrders"] = lib::json_util::encode(finish_orders, std::string("{}"));
  r["orderProfitId"] = text(order_profit_id);
  r["profitOrderTime"] = text(order_profit_time);
  r["totalSheet"] = text(total_sheet);
  r["totalAmount"] = text(total_amount);
  r["totalTrade"] = text(total_trade);
  r["sheetIsCont"] = has_order && one_order->is_cont ? "1" : "0";
  r["sheetUnit"] = std::move(unit);
  r["openOrderId"] = text(open_order_id);
  r["openOrderTime"] = text(open_order_time);
  r["totalYearProfitRatio"] = text(total_year_profit_ratio);
  r["dcaYearProfitRatio"] = text(dca_year_profit_ratio);
  r["floatYearProfitRatio"] = text(float_year_profit_ratio);
  r["profitTime"] = text(profit_time);
  r["finishNumber"] = text(finish_number);
  r["openIndex"] = text(open_index);
  r["oneWin"] = text(one_win);
  r["requestId"] = text(request_index);
  r["winPercentInterval"] = win_percent_interval;
  r["winPercentList"] = lib::json_util::encode(win_percent_list, std::string("[]"));
  r["sellWhenStopped"] = sell_when_stopped;
  r["lossRatio"] = text(loss_ratio);
  r["lossExit"] = loss_exit;
  r["openPrice"] = text(open_price);
  r["initCurrency"] = text(init_currency);
  r["dcaIndex"] = text(dca_index);
  r["profitPrice"] = text(profit_price);
  r["lossPrice"] = text(loss_price);
  r["averagePrice"] = lib::string_util::format_data_v2(average, price_digits);
  r["createProfit"] = create_profit;
  r["limitOrderNumber"] = text(limit_order_number);
  r["signalType"] = signal_type;
  r["addSignalType"] = add_signal_type;
  r["coinType"] = coin_type;
  r["signalPrice"] = shown_signal_price;
  r["signalOrderType"] = signal_order_type;
  r["version"] = version;
  r["reinvestRatio"] = text(reinvest_ratio);
  r["updateTime"] = text(lib::time_util::local_whole_seconds());
  r["minDailyVolumeBtc"] = text(min_daily_volume_btc);
  r["minDailyVolumeUsdt"] = text(min_daily_volume_usdt);
  r["maxHoldPeriod"] = text(max_hold_period);
  r["maxHoldNum"] = text(max_hold_num);
  r["maxHoldUnit"] = max_hold_unit;
  r["terminateConditionType"] =
      terminate_condition_type ? Json(*terminate_condition_type) : Json(nullptr);
  r["terminateTriggerPrice"] = text(terminate_trigger_price);
  r["cycleEndTerminate"] = text(Json(cycle_end_terminate));

  // What is unset goes out as the empty text, which init_conf reads back as unset.
  if (open_order_id.is_null()) r["openOrderId"] = "";
  if (order_profit_id.is_null()) r["orderProfitId"] = "";
  if (!max_price) r["maxPrice"] = "";
  if (!min_price) r["minPrice"] = "";
  if (!terminate_condition_type) r["terminateConditionType"] = "";

  r["runState"] = get_run_state_info();
  update_time_info(r);
  co_return r;
}

}  // namespace dao_v2::strategy::dca::base_dca
