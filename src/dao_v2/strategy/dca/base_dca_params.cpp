// The host's parameters and the resume from the last status record. A restart
// is no path of its own: the host sends the last status record back as the
// parameters, so every key is read the same way for a new strategy (which
// lacks the state keys, and gets their defaults) and for a resumed one.
#include <exception>
#include <string>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/dca/dca_conf_reading.h"
#include "lib/json_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the frame of `init`;
// the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::dca::base_dca {

namespace {

using dca_conf_reading::as_text;
using dca_conf_reading::flag_of;
using dca_conf_reading::given;
using dca_conf_reading::int_of;
using dca_conf_reading::is_one_of;
using dca_conf_reading::is_flag_text;
using dca_conf_reading::is_text;
using dca_conf_reading::number_of;

double number_or(const Json& params, std::string_view key, double default_value) {
  return number_of(params, key).value_or(default_value);
}
std::int64_t int_or(const Json& params, std::string_view key, std::int64_t default_value) {
  return int_of(params, key).value_or(default_value);
}

// A figure the base keeps as a number the host sent: the default stays an
// integer, as the record then shows it ("0", not "0.0").
Json figure_or_zero(const Json& params, std::string_view key) {
  const std::optional<double> number = number_of(params, key);
  return number ? Json(*number) : Json(0);
}

// A text kept as sent; absent: `fallback`.
std::string text_or(const Json& params, std::string_view key, std::string fallback = std::string()) {
  const Json* value = given(params, key);
  return value == nullptr ? std::move(fallback) : as_text(*value);
}

// One of the two flag texts; anything else is "0".
std::string flag_text(const Json& params, std::string_view key) {
  const Json* value = given(params, key);
  return is_text(value, "1") ? std::string("1") : std::string("0");
}

// An order id as sent; the empty text, which the record writes for none, is none.
Json id_or_none(const Json& params, std::string_view key) {
  const Json* value = given(params, key);
  if (value == nullptr || is_text(value, "")) return nullptr;
  return *value;
}

// A time of the run; 0 or less is none.
std::optional<std::int64_t> time_or_none(const Json& params, std::string_view key) {
  const std::int64_t seconds = int_or(params, key, 0);
  if (seconds <= 0) return std::nullopt;
  return seconds;
}

// A JSON value that may come as its text (the record) or decoded (the front end).
Json decoded(const Json& params, std::string_view key) {
  const Json* value = given(params, key);
  if (value == nullptr) return nullptr;
  if (value->is_string()) return lib::json_util::decode(value->get_ref<const std::string&>(), *value);
  return *value;
}
Json map_or_empty(const Json& params, std::string_view key) {
  Json value = decoded(params, key);
  return value.is_object() ? value : Json::object();
}

}  // namespace

asio::awaitable<bool> BaseDca::init() {
  // What the runner reports when the start-up fails; a ready strategy gets
  // its own status from init_conf.
  strategy_status = std::string(conf::strategy_status_constant::INIT_FAILED);
  std::exception_ptr failure;
  try {
    co_await init_conf();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await check_init_order_exception(failure);
  co_return true;
}

asio::awaitable<void> BaseDca::init_conf() {
  const Json& p = params;

  // The pair and the account.
  const Json* method = given(p, "method");
  last_method = method == nullptr ? Json(nullptr) : *method;
  const Json* pair = given(p, "identifier");
  if (pair == nullptr) param_error("identifier");
  identifier = *pair;
  const dao::coin::PairConfig pair_conf = co_await get_identifier_conf(lib::value_text::str(identifier));
  const Json* key = given(p, "api_key_id");
  if (key == nullptr) param_error("api_key_id");
  api_key_id = *key;
  const Json* type = given(p, "trade_type");
  if (type == nullptr || is_text(type, "")) {
    const Json* conf_type = pair_conf ? given(*pair_conf, "trade_type") : nullptr;
    trade_type = conf_type == nullptr ? Json(nullptr) : *conf_type;
  } else {
    trade_type = *type;
  }
  const auto raw = [&p](std::string_view name) {
    const Json* value = given(p, name);
    return value == nullptr ? Json(nullptr) : *value;
  };
  isolated = raw("isolated");
  margin_coin = raw("margin_coin");
  account_type = raw("account_type");

  // The ladder, the take-profit, the reinvestment and the stop-loss.
  coin_type = text_or(p, "coinType");
  price_ratio = number_or(p, "priceRatio", 0);
  if (*price_ratio <= 0) param_error("priceRatio");
  price_ratio_mul = number_or(p, "priceRatioMul", 1);
  if (price_ratio_mul < 0) price_ratio_mul = 1;
  const double take_profit = number_or(p, "profitRatio", 0);
  if (take_profit <= 0) param_error("profitRatio");
  profit_ratio = take_profit;
  reinvest_ratio = number_or(p, "reinvestRatio", 0);
  if (reinvest_ratio < 0 || reinvest_ratio > 1) param_error("reinvestRatio");
  const double stop_loss = number_or(p, "lossRatio", 0);
  if (stop_loss <= 0) {
    loss_ratio = nullptr;
  } else {
    loss_ratio = stop_loss;
    const Json* exit = given(p, "lossExit");
    if (!is_flag_text(exit)) param_error("lossExit");
    loss_exit = exit->get<std::string>();
  }
  open_price = number_or(p, "openPrice", 0);

  // The order window, the sizes and the first order's price band.
  const std::int64_t window = int_or(p, "limitOrderNumber", 0);
  if (window > 0) {
    limit_order_number = window;
    max_order_number = window;
    min_order_number = window;
  }
  first_trade = number_or(p, "firstTrade", 0);
  if (*first_trade <= 0) param_error("firstTrade");
  dca_trade = number_or(p, "dcaTrade", 0);
  if (*dca_trade <= 0) param_error("dcaTrade");
  dca_trade_mul = number_or(p, "dcaTradeMul", 0);
  if (dca_trade_mul <= 0) param_error("dcaTradeMul");
  dca_number = int_or(p, "dcaNumber", 0);
  if (*dca_number <= 0) param_error("dcaNumber");
  const double highest = number_or(p, "maxPrice", 0);
  max_price = highest > 0 ? std::optional<double>(highest) : std::nullopt;
  const double lowest = number_or(p, "minPrice", 0);
  min_price = lowest > 0 ? std::optional<double>(lowest) : std::nullopt;

  // The signals and the maximum holding period.
  const Json* signal = given(p, "signalType");
  if (signal != nullptr && !is_text(signal, "") && !is_one_of(*signal, dca_conf_reading::SIGNAL_TYPES)) {
    param_error("signalType");
  }
  signal_type = signal == nullptr ? std::string() : signal->get<std::string>();
  if (signal_type == PRICE_SIGNAL) {
    const Json* direction = given(p, "signalOrderType");
    if (!is_text(direction, "lt") && !is_text(direction, "gt")) param_error("signalOrderType");
    signal_order_type = direction->get<std::string>();
    signal_price = number_or(p, "signalPrice", -1);
    if (signal_price < 0) param_error("signalPrice");
  }
  const Json* add_signal = given(p, "addSignalType");
  if (add_signal != nullptr && !is_text(add_signal, "") &&
      !is_one_of(*add_signal, dca_conf_reading::ADD_SIGNAL_TYPES)) {
    param_error("addSignalType");
  }
  add_signal_type = add_signal == nullptr ? std::string() : add_signal->get<std::string>();
  max_hold_period = number_or(p, "maxHoldPeriod", 0);
  max_hold_num = int_or(p, "maxHoldNum", 0);
  max_hold_unit = text_or(p, "maxHoldUnit");

  // The running state the host last saw.
  create_profit = flag_text(p, "createProfit");
  orders = map_or_empty(p, "orders");
  finish_orders = map_or_empty(p, "finishOrders");
  const Json curve = decoded(p, "winPercentList");
  win_percent_list = curve.is_array() ? curve : Json::array();
  win_percent_interval = int_or(p, "winPercentInterval", win_percent_interval_list.front());
  order_profit_id = id_or_none(p, "orderProfitId");
  order_profit_time = int_or(p, "profitOrderTime", 0);
  sell_when_stopped = flag_text(p, "sellWhenStopped");
  finish_number = int_or(p, "finishNumber", 0);
  open_index = int_or(p, "openIndex", 1);
  total_trade = number_or(p, "totalTrade", 0);
  total_amount = number_or(p, "totalAmount", 0);
  total_sheet = number_or(p, "totalSheet", 0);
  open_order_id = id_or_none(p, "openOrderId");
  open_order_time = int_or(p, "openOrderTime", 0);
  win = figure_or_zero(p, "win");
  one_win = number_or(p, "oneWin", 0);
  one_win_booked = one_win != 0;
  profit_time = int_or(p, "profitTime", 0);
  open_interval = int_or(p, "openInterval", 0);
  request_index = int_or(p, "requestId", 0);
  create_time = time_or_none(p, "createTime");
  start_time = time_or_none(p, "startTime");
  stop_time = time_or_none(p, "stopTime");
  dca_index = int_or(p, "dcaIndex", 0);
  profit_price = number_or(p, "profitPrice", 0);
  loss_price = number_or(p, "lossPrice", 0);
  average_price = number_or(p, "averagePrice", 0);

  // The start trigger: no trigger counts as fired.
  const Json* trigger = given(p, "triggerType");
  if (!is_text(trigger, "") && !is_text(trigger, "lt") && !is_text(trigger, "gt")) param_error("triggerType");
  trigger_type = trigger->get<std::string>();
  is_triggered = flag_text(p, "isTriggered");
  if (trigger_type.empty()) {
    is_triggered = "1";
  } else {
    trigger_price = number_or(p, "triggerPrice", 0);
    if (trigger_price <= 0) param_error("triggerPrice");
  }

  // The version tag, the signal volume filters and the terminate condition.
  const Json* tag = given(p, "version");
  version = is_text(tag, "v1") || is_text(tag, "v2") ? tag->get<std::string>() : std::string("v1");
  min_daily_volume_btc = number_or(p, "minDailyVolumeBtc", 0);
  if (min_daily_volume_btc < 0) param_error("minDailyVolumeBtc");
  min_daily_volume_usdt = number_or(p, "minDailyVolumeUsdt", 0);
  if (min_daily_volume_usdt < 0) param_error("minDailyVolumeUsdt");
  const Json* terminate = given(p, "terminateConditionType");
  if (terminate != nullptr && !is_one_of(*terminate, dca_conf_reading::TERMINATE_TYPES)) {
    param_error("terminateConditionType");
  }
  terminate_condition_type =
      terminate == nullptr ? std::nullopt : std::optional<std::string>(terminate->get<std::string>());
  terminate_trigger_price = number_or(p, "terminateTriggerPrice", 0);
  if (terminate_trigger_price < 0) param_error("terminateTriggerPrice");
  terminate_triggered = flag_of(given(p, "terminateTriggered"));
  cycle_end_terminate = flag_of(given(p, "cycleEndTerminate"));

  // The order object, which reads the pair and account keys itself.
  std::weak_ptr<void> self = weak_from_this();
  one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
      engine_context, self, conn_dao, params, request_origin, true, order_factory);
  one_dao = one_order->dao;
  const Json* shown_symbol = given(p, "checkSymbol");
  symbol = shown_symbol == nullptr ? one_order->symbol : *shown_symbol;
  if (!create_time) create_time = co_await get_now_time();
}

}  // namespace dao_v2::strategy::dca::base_dca
