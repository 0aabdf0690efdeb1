// The host's commands: a script signal and the three manual operations are
// checked and queued, nothing more; the main loop takes them. Also the
// outcome record of a signal and the ids of the signals the strategy makes.
#include <cmath>
#include <optional>
#include <string>

#include "conf/api_code_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace {

using lib::dict_util::value_of;

// The type is tested first because get_ref throws on a value that is not a string; null, numbers
// and missing fields simply compare as false.
bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// "true"/"false", the booleans, and the numbers 1 and 0 read as them.
std::optional<bool> flag_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (is_text(value, "true")) return true;
  if (is_text(value, "false")) return false;
  if (value.is_number()) {
    const double number = value.get<double>();
    if (number == 1) return true;
    if (number == 0) return false;
  }
  // Anything else, such as 2, null or the text "1", has no reading, and close_position reports it
  // as a bad closeAll instead of taking it for false.
  return std::nullopt;
}

}  // namespace

// ---- queued work ----

asio::awaitable<void> BaseCustomize::handler_signal(Json params_) {
  // Parameters without a sign are dropped silently, with no error to the host, whereas a full
  // queue throws.
  const Json sign = value_of(params_, "sign");
  if (sign.is_null()) co_return;
  // A flood of deliveries would grow the queue without end: past the bound
  // the host is told to slow down, and the signal is not taken.
  if (signal_list.size() >= max_signal_list) {
    log_info(lib::pyformat("信号队列已满，拒绝信号: %s", lib::value_text::str(sign)), true, true);
    throw exceptions::common_exception::CommonException(
        std::string(base_strategy::TOO_MANY_REQUEST_MSG), conf::api_code_config::TOO_MANY_REQUEST, nullptr,
        std::string(conf::strategy_status_constant::TOO_MANGY_REQUEST));
  }
  log_info(lib::pyformat("接收到信号: %s", lib::value_text::str(sign)), true, true);
  signal_list.push_back(sign);
}

// Only a limit price is rounded, to the pair's price_precision: with 2 digits, 1.2345 is queued as
// 1.23. A market price, a pair without a precision, or a rounding that yields no finite number
// leaves the price as given.
double BaseCustomize::queued_price(double price, const Json& order_type) const {
  if (!is_text(order_type, "limit") || !one_order || !one_order->price_precision) return price;
  const std::optional<double> rounded = lib::decimal_util::finite_double(
      lib::decimal_util::digits_round(price, static_cast<int>(*one_order->price_precision)));
  return rounded.value_or(price);
}

// Answers false while one_order is not set, so the position mode sent by the host is then checked
// as it stands.
bool BaseCustomize::spot_pair() const { return one_order && one_order->trade_type == "spot"; }

asio::awaitable<void> BaseCustomize::add_position(Json params_) {
  const Json order_type = value_of(params_, "orderType");
  // A missing price or size reads as 0. That is fine for the price of a market order, while the
  // checks below reject it for a limit price and for the size.
  const double price = lib::number_util::get_number(value_of(params_, "price"), 0).value_or(0);
  const double sheet = lib::number_util::get_number(value_of(params_, "sheet"), 0).value_or(0);
  Json position_mode = value_of(params_, "positionMode");
  if (!is_text(order_type, "market") && !is_text(order_type, "limit")) param_error("orderType");
  if (is_text(order_type, "limit") && price <= 0) param_error("price");
  if (sheet <= 0) param_error("sheet");
  // The mode is forced before it is checked, so on a spot pair a missing or "short" positionMode
  // is accepted and queued as long.
  if (spot_pair()) position_mode = "long";
  if (!is_text(position_mode, "long") && !is_text(position_mode, "short")) param_error("positionMode");
  Json record = Json::object();
  record["method"] = "add";
  record["order_type"] = order_type;
  record["price"] = queued_price(price, order_type);
  record["sheet"] = sheet;
  record["position_mode"] = position_mode;
  op_list.push_back(std::move(record));
  co_return;
}

// Checks the request in full before anything is pushed to op_list, so a rejected one leaves no
// partial record behind.
asio::awaitable<void> BaseCustomize::close_position(Json params_) {
  const Json order_type = value_of(params_, "orderType");
  const Json close_all_value = value_of(params_, "closeAll");
  const double price = lib::number_util::get_number(value_of(params_, "price"), 0).value_or(0);
  const double sheet = lib::number_util::get_number(value_of(params_, "sheet"), 0).value_or(0);
  Json position_mode = value_of(params_, "positionMode");
  const Json clean_when_not_enough = value_of(params_, "clean");
  if (!is_text(order_type, "market") && !is_text(order_type, "limit")) param_error("orderType");
  const std::optional<bool> close_whole = flag_of(close_all_value);
  // param_error must not return here, since close_whole is dereferenced from here on.
  if (!close_whole) param_error("closeAll");
  if (is_text(order_type, "limit") && price <= 0) param_error("price");
  // A size is required for a partial close alone; with closeAll true, a sheet of 0 passes and is
  // queued as 0.
  if (!*close_whole && sheet <= 0) param_error("sheet");
  if (spot_pair()) position_mode = "long";
  if (!is_text(position_mode, "long") && !is_text(position_mode, "short")) param_error("positionMode");
  // Reads "1", the number 1 and true as set. The text "true" is not among them, unlike in flag_of,
  // and gives "0".
  const bool clean = is_text(clean_when_not_enough, "1") ||
                     (clean_when_not_enough.is_number() && clean_when_not_enough.get<double>() == 1) ||
                     (clean_when_not_enough.is_boolean() && clean_when_not_enough.get<bool>());
  Json record = Json::object();
  record["method"] = "close";
  record["order_type"] = order_type;
  record["close_all"] = *close_whole;
  record["price"] = queued_price(price, order_type);
  record["sheet"] = sheet;
  record["position_mode"] = position_mode;
  record["clean"] = clean ? "1" : "0";
  op_list.push_back(std::move(record));
  co_return;
}

// Checks just that an id was given; whether such a stop exists is not looked at here, and the id
// is queued in the form it came.
asio::awaitable<void> BaseCustomize::cancel_stop_order(Json params_) {
  const Json stop_id = value_of(params_, "id");
  if (stop_id.is_null()) param_error("id");
  Json record = Json::object();
  record["method"] = "cancel_stop";
  record["stop_id"] = stop_id;
  op_list.push_back(std::move(record));
  co_return;
}

// ---- outcome records and ids ----

asio::awaitable<void> BaseCustomize::signal_error(int status, Json info_key, Json signal_id, Json params_,
                                                  Json stop_id, Json signal_type, Json side, Json op, int op_type) {
  const auto self = shared_from_this();
  // A record needs both a signal to belong to and a key to report, so without either nothing is
  // stored or saved.
  if (signal_id.is_null() || info_key.is_null()) co_return;
  if (params_.is_null()) params_ = Json::object();
  Json record = Json::object();
  record["log_key"] = info_key;
  record["log_params"] = params_;
  record["status"] = std::to_string(status);
  record["signalId"] = common::record_text::text_of(signal_id);
  record["type"] = std::to_string(op_type);
  // A given signal_type wins over the derived action. Otherwise side and op decide: a bid that
  // closes buys back a short, so it is EXIT_SHORT, and an ask that does not close is ENTER_SHORT.
  // With side or op missing too, the record has no action.
  if (!signal_type.is_null()) {
    record["action"] = signal_type;
  } else if (!side.is_null() && !op.is_null()) {
    const bool close = is_text(op, "close");
    if (is_text(side, "bid")) {
      record["action"] = close ? "EXIT_SHORT" : "ENTER_LONG";
    } else {
      record["action"] = close ? "EXIT_LONG" : "ENTER_SHORT";
    }
  }
  if (!stop_id.is_null()) record["tpslId"] = stop_id;
  record["_send_type"] = "signalStatus";
  const std::string key = common::record_text::text_of(signal_id);
  // Indexing creates a null value for a new signal, which is turned into an array; later outcomes
  // of the same signal are appended to it. The reference is used up before the first co_await,
  // after which new_signal_list may have changed.
  Json& pending = new_signal_list[key];
  if (!pending.is_array()) pending = Json::array();
  pending.push_back(std::move(record));
  Json save_info = co_await get_info();
  co_await save_data_to_db(std::move(save_info));
}

asio::awaitable<std::string> BaseCustomize::generate_signal_id() {
  const auto self = shared_from_this();
  signal_index += 1;
  // The index is copied before the await, because another call may raise signal_index while this
  // one waits for the clock. Two calls in the same second thus still get different ids, for
  // example ending in 7 and 8.
  const std::int64_t index = signal_index;
  const double now_time = co_await core.clocks.exchange(one_dao);
  co_return lib::pyformat("%s-%s-py-%s", static_cast<std::int64_t>(std::trunc(now_time)),
                          common::record_text::text_or_empty(strategy_hash), index);
}

}  // namespace dao_v2::strategy::customize
