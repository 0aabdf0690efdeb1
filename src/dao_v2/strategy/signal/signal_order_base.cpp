// Construction, the two records' maps and init_conf: the host's parameters
// (or the last status record of a run being resumed, under the same keys)
// read and checked in their order, the order object built, the first status.
#include "dao_v2/strategy/signal/signal_order_base.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// A missing entry reads as 0, the same as a stored 0. Callers that need a real value therefore
// test for <= 0, which refuses both.
double number_at(const Json& record, const char* key) {
  return get_number(value_of(record, key), 0).value_or(0);
}

// Whole-number counterpart of number_at, with the same 0 for a missing entry.
std::int64_t int_at(const Json& record, const char* key) { return get_int(value_of(record, key), 0).value_or(0); }

// A text entry as text; a number or another value as its "%s" form; none as empty.
std::string text_at(const Json& record, const char* key) {
  const Json value = value_of(record, key);
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return lib::value_text::str(value);
}

// The type is tested first because get_ref throws for a value that is not a string; a number or
// null is thus simply no match.
bool is_one_of(const Json& value, std::string_view a, std::string_view b) {
  return value.is_string() && (value.get_ref<const std::string&>() == a || value.get_ref<const std::string&>() == b);
}

bool is_price_type(const Json& value) {
  return is_one_of(value, cc::ORDER_TYPE_MARKET, cc::ORDER_TYPE_LIMIT) ||
         (value.is_string() && value.get_ref<const std::string&>() == cc::ORDER_TYPE_QUEUE);
}

// A restored map: a JSON object's text gives its entries, anything else none.
Json restored_map(const Json& value) {
  // Only text is decoded. An entry that is already an object gives an empty map as well, so the
  // record has to carry its maps as encoded text.
  if (!value.is_string()) return Json::object();
  Json decoded = lib::json_util::decode(value.get_ref<const std::string&>());
  return decoded.is_object() ? decoded : Json::object();
}

}  // namespace

// Anything but text is refused before the search. The group's reset_conf uses this check too, so
// both accept the same types.
bool is_signal_type(const Json& value) {
  if (!value.is_string()) return false;
  return std::find(std::begin(SIGNAL_TYPES), std::end(SIGNAL_TYPES), value.get_ref<const std::string&>()) !=
         std::end(SIGNAL_TYPES);
}

// ---- records ----

Json TriggerRecord::to_json() const {
  Json record{{"key", key},           {"price", price},       {"sheet", sheet}, {"amount", amount},
              {"trade", trade},       {"time", time},         {"fail_num", fail_num},
              {"order_id", order_id}, {"filled", filled}};
  // An empty client id is left out. from_json reads the missing key as empty again, so the round
  // trip loses nothing.
  if (!client_id.empty()) record["client_id"] = client_id;
  return record;
}

// Reads leniently: a missing entry becomes 0 or empty text and nothing is refused, so an
// incomplete record still restores.
TriggerRecord TriggerRecord::from_json(const Json& record) {
  TriggerRecord out;
  out.key = text_at(record, "key");
  out.price = number_at(record, "price");
  out.sheet = number_at(record, "sheet");
  out.amount = number_at(record, "amount");
  out.trade = number_at(record, "trade");
  out.time = int_at(record, "time");
  out.fail_num = int_at(record, "fail_num");
  out.order_id = text_at(record, "order_id");
  const Json filled = value_of(record, "filled");
  // Only a real boolean true counts as filled; the text "true" or the number 1 is read as not
  // filled.
  out.filled = filled.is_boolean() && filled.get<bool>();
  out.client_id = text_at(record, "client_id");
  return out;
}

Json StopLossConfig::to_json() const {
  Json record{{"loss", loss},         {"profit", profit},           {"price", price},
              {"sheet", sheet},       {"fee", fee},                 {"close_id", close_id},
              {"close_time", close_time}, {"close_type", close_type}, {"run_key", run_key},
              {"side", side},         {"create_time", create_time}, {"status", status}};
  // Written only when set, in the same way as client_id in TriggerRecord.
  if (!close_client_id.empty()) record["close_client_id"] = close_client_id;
  return record;
}

// Has to read the same keys that to_json writes: a field added to one and not the other is lost
// when a run is resumed.
StopLossConfig StopLossConfig::from_json(const Json& record) {
  StopLossConfig out;
  out.loss = number_at(record, "loss");
  out.profit = number_at(record, "profit");
  out.price = number_at(record, "price");
  out.sheet = number_at(record, "sheet");
  out.fee = number_at(record, "fee");
  out.close_id = text_at(record, "close_id");
  out.close_time = int_at(record, "close_time");
  out.close_type = text_at(record, "close_type");
  out.run_key = text_at(record, "run_key");
  out.side = text_at(record, "side");
  out.create_time = int_at(record, "create_time");
  out.status = text_at(record, "status");
  out.close_client_id = text_at(record, "close_client_id");
  return out;
}

Json SignalNotice::to_json() const {
  Json notice{{"identifier", identifier},     {"priceType", price_type},   {"orderSide", order_side},
              {"op", op},                     {"triggerType", trigger_type}, {"totalSheet", total_sheet},
              {"sheetUnit", sheet_unit},      {"sheetIsCont", sheet_is_cont}, {"totalTrade", total_trade},
              {"tradeUnit", trade_unit}};
  // The two log entries are optional and left out when unset, so a reader finds no key instead of
  // a null.
  if (log_key) notice["log_key"] = *log_key;
  if (log_params) notice["log_params"] = *log_params;
  return notice;
}

// ---- the strategy ----

SignalOrderBase::SignalOrderBase(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "signalOrder";
  request_origin = conf::process_config::ProcessConfig::signal_order_request_origin;
}

// With an account policy set, the policy words the failure; without one, the base strategy's text
// is used.
std::string SignalOrderBase::process_fail_text(const std::string& error) const {
  if (const std::shared_ptr<AccountPolicy> held = account.get()) return held->process_fail_text(error, false);
  return BaseStrategy::process_fail_text(error);
}

// One path serves new and resumed runs: the counters and maps of a new run are missing from the
// parameters and start at 0 or empty. Any failure, including a refused parameter, ends up in one
// place below, where an order object already built is closed before the error goes on.
asio::awaitable<void> SignalOrderBase::init_conf() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const Json& p = params;
    co_await read_pair_and_key(p);
    trade_type = value_of(p, "trade_type");
    isolated = value_of(p, "isolated");
    margin_coin = value_of(p, "margin_coin");
    account_type = value_of(p, "account_type");

    const Json side_value = value_of(p, "side");
    side = side_value.is_string() ? side_value.get<std::string>() : std::string();
    if (!is_one_of(side_value, cc::SIDE_BID, cc::SIDE_ASK)) param_error("side");
    Json op_value = value_of(p, "op");
    // A missing or empty op means open. The default is set before the check, which then refuses
    // any other unknown value.
    if (op_value.is_null() || op_value == "") op_value = std::string(cc::OP_OPEN);
    op = op_value.is_string() ? op_value.get<std::string>() : std::string();
    if (!is_one_of(op_value, cc::OP_OPEN, cc::OP_CLOSE)) param_error("op");
    const Json type_value = value_of(p, "signalType");
    signal_type = type_value.is_string() ? type_value.get<std::string>() : std::string();
    if (!is_signal_type(type_value)) param_error("signalType");
    // Cleared first, so a type other than TV_SIGNAL never keeps an id. For TV_SIGNAL the id is
    // required, and a number is accepted as its text: 42 becomes "42".
    trigger_id.clear();
    if (signal_type == TV_SIGNAL) {
      const Json id_value = value_of(p, "triggerId");
      if (id_value.is_null() || id_value == "") param_error("triggerId");
      trigger_id = id_value.is_string() ? id_value.get<std::string>() : lib::value_text::str(id_value);
    }
    multi_trigger = get_int(value_of(p, "multiTrigger"), 0).value_or(0);
    // An unknown value falls back to 0 instead of being refused.
    if (multi_trigger != 0 && multi_trigger != 1) multi_trigger = 0;
    const Json price_type_value = value_of(p, "priceType");
    price_type = price_type_value.is_string() ? price_type_value.get<std::string>() : std::string();
    if (!is_price_type(price_type_value)) param_error("priceType");
    price = number_at(p, "price");
    // Only a limit order needs a price above 0; for the other types a missing price stays 0.
    if (price_type == cc::ORDER_TYPE_LIMIT && price <= 0) param_error("price");
    queue = std::max(0.0, number_at(p, "queue"));
    total_sheet = number_at(p, "totalSheet");
    total_settle_trade = number_at(p, "totalTrade");
    // The size may be given either way: 0 sheets with a trade of 100 passes, and only two values
    // of 0 or less are refused.
    if (total_sheet <= 0 && total_settle_trade <= 0) param_error("totalSheet / totalTrade");
    expire_time = int_at(p, "expireTime");
    const Json triggered = value_of(p, "triggered");
    // Only the two known texts are taken over; a number, null or other text counts as not
    // triggered.
    is_triggered = is_one_of(triggered, cc::TRIGGER_STATUS_NONE, cc::TRIGGER_STATUS_TRIGGERED)
                       ? triggered.get<std::string>()
                       : std::string(cc::TRIGGER_STATUS_NONE);
    // Here the state of an earlier run comes back. None of these entries is checked, as a new run
    // does not have them.
    order_list = restored_map(value_of(p, "orderList"));
    trigger_num = int_at(p, "triggerNum");
    finish_trigger_num = int_at(p, "finishTriggerNum");
    order_num = int_at(p, "orderNum");
    expected_total_sheet = number_at(p, "expectedTotalSheet");
    expected_total_trade = number_at(p, "expectedTotalTrade");
    total_order_sheet = number_at(p, "totalOrderSheet");
    total_order_trade = number_at(p, "totalOrderTrade");
    total_filled_sheet = number_at(p, "totalFilledSheet");
    total_filled_trade = number_at(p, "totalFilledTrade");
    leverage = number_at(p, "leverage");
    // A missing, zero or negative leverage is raised to 1.
    if (leverage <= 0) leverage = 1;
    // Pairs each key with the address of its field, so that one loop reads and checks all six.
    const std::pair<const char*, double*> levels[] = {
        {"takeProfitPrice", &take_profit_price}, {"stopLossPrice", &stop_loss_price},
        {"takeProfitRatio", &take_profit_ratio}, {"stopLossRatio", &stop_loss_ratio},
        {"takeProfitDegree", &take_profit_degree}, {"stopLossDegree", &stop_loss_degree}};
    for (const auto& [key, target] : levels) {
      *target = number_at(p, key);
      // A missing level reads as 0 and passes; only a negative one is refused, under its own key.
      if (*target < 0) param_error(key);
    }
    stop_loss_list = restored_map(value_of(p, "stopLossList"));

    // The order object gets a weak pointer to its owner. This strategy holds the order object, so
    // a shared pointer would keep both alive in a cycle.
    std::weak_ptr<void> owner = weak_from_this();
    // The key's account is configured here, as for every trading strategy: a
    // futures data-access object places nothing before it knows the position mode.
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), params, request_origin, true, order_factory);
    // one_dao is taken from the order object, so the candle interval set next applies to the
    // object the orders use as well.
    one_dao = one_order->dao;
    one_dao->kline_update_interval = candle_refresh_seconds;
    symbol = one_order->symbol;
    co_await init_strategy_status();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The test is needed because most refusals come before the order object is built, when there is
  // nothing to close.
  if (one_order) one_order->close();
  std::rethrow_exception(failure);
}

// With an account set, each line starts with the account's key, so that the lines of several
// accounts can be told apart; without one it goes out unchanged.
void SignalOrderBase::log_info(const std::string& msg, bool is_print, bool import_data) const {
  if (!account) {
    BaseStrategy::log_info(msg, is_print, import_data);
    return;
  }
  BaseStrategy::log_info(lib::value_text::str(api_key_id) + " " + msg, is_print, import_data);
}

// Adds the account's key to a notice. The given entries are copied in afterwards, so an api_key_id
// already among them wins. Parameters that are not an object, or a strategy without an account,
// come back unchanged.
Json SignalOrderBase::notice_params(Json params_) const {
  if (!account || !params_.is_object()) return params_;
  Json named{{"api_key_id", api_key_id}};
  for (auto it = params_.begin(); it != params_.end(); ++it) named[it.key()] = std::move(it.value());
  return named;
}

// Derived classes have to override this. The co_return after the throw is never reached, but it
// makes the function a coroutine, so the exception appears when the result is awaited and not at
// the call.
asio::awaitable<bool> SignalOrderBase::order_finish(std::optional<Order>, std::string) {
  throw std::logic_error("子类必须实现 order_finish 方法");
  co_return false;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
