// The close of a reached take-profit or stop-loss: one market order in the
// opposite direction for the quantity the trigger opened, tested against
// what the account can close and the pair's limits; then the record settled
// (closed, failed, or kept armed while its outcome is unknown), the host
// warned and, for a single trigger, the end of the strategy.
//
// A close placed without an exchange id keeps its client id in the record
// until the exchange shows the order or shows it has none, so no second
// close goes out for a position that may be closed already. One that came
// back with no id at all keeps what the account could close when it went
// out, and is settled by the open orders and that figure.
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "exceptions/log_exception.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace log_key = conf::log_key;
namespace status = conf::strategy_status_constant;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using lib::dict_util::value_of;
using lib::number_util::get_number;

namespace {


bool is_profit(const std::string& stop_type) { return stop_type == STOP_PROFIT; }

// The key of the entry of `list` that holds `config`, the record as the
// watch found it: its run key's entry when that is the record, else the
// first entry equal to it; none when the list no longer holds it.
std::optional<std::string> entry_key(const Json& list, const Json& config) {
  const Json run_key = value_of(config, "run_key");
  if (run_key.is_string() && list.contains(run_key.get<std::string>()) &&
      list[run_key.get<std::string>()] == config) {
    return run_key.get<std::string>();
  }
  for (const auto& item : list.items()) {
    if (item.value() == config) return item.key();
  }
  return std::nullopt;
}

// Writes `fields` into the list's entry of `config`, then removes the entry
// under the record's run key when it has one (a record without one stays,
// marked, and is watched no more).
void settle_entry(Json& list, const Json& config, const Json& fields) {
  if (const auto key = entry_key(list, config)) {
    Json& entry = list[*key];
    for (const auto& field : fields.items()) entry[field.key()] = field.value();
    entry.erase("close_client_id");
    entry.erase("close_unknown");
  }
  const Json run_key = value_of(config, "run_key");
  if (run_key.is_string()) list.erase(run_key.get<std::string>());
}

void mark_closed(Json& list, const Json& config, const std::string& stop_type, std::int64_t now) {
  settle_entry(list, config, Json{{"status", STOP_CLOSED}, {"close_type", stop_type}, {"close_time", now}});
}
void mark_failed(Json& list, const Json& config) { settle_entry(list, config, Json{{"status", STOP_FAILED}}); }

std::string number_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return lib::value_text::str(value);
}

Json error_params(const std::string& message) { return Json{{"error", message}}; }

// The warning of a close: the strategy's fields and the stop type, with the
// failure's log key and params on a failure.
Json stop_notice(const SignalOrderBase& s, const std::string& stop_type) {
  return Json{{"identifier", s.identifier}, {"priceType", s.price_type},     {"orderSide", s.side},
              {"op", s.op},                 {"triggerType", s.signal_type}, {"stopType", stop_type}};
}

// The failure report of a close that the account cannot carry: log key, params, text.
struct StopFailure {
  std::string log_key;
  Json params;
  std::string text;
};
StopFailure shortage(const SignalOrderBase& s, const std::string& close_side, const Json& sheet, double free) {
  const Json now_balance = free;
  const auto& order = *s.one_order;
  if (order.trade_type == "spot") {
    const std::string unit = close_side == BID_SIDE ? order.coin_key.value_or("") : order.currency_key.value_or("");
    return {std::string(log_key::BALANCE_NOT_ENOUGH),
            Json{{"limit_balance", number_text(sheet)}, {"balance_name", unit}, {"now_balance", now_balance}},
            lib::pyformat("可用余额不足，可用余额为 %s %s, 需要平仓数量 %s %s", now_balance, unit, sheet, unit)};
  }
  return {std::string(log_key::POSITION_NOT_ENOUGH),
          Json{{"limit_balance", number_text(sheet)},
               {"is_cont", order.is_cont},
               {"balance_name", order.pos_unit ? Json(*order.pos_unit) : Json()},
               {"now_balance", now_balance}},
          lib::pyformat("可平仓位不足，可用仓位为 %s, 需要平仓数量 %s", now_balance, sheet)};
}

}  // namespace

asio::awaitable<void> SignalOrderBase::create_stop_order(Json stop_loss_config, double order_price,
                                                         std::string stop_type) {
  if (stop_loss_config.is_null()) co_return;
  const auto self = shared_from_this();
  const Json config_side = value_of(stop_loss_config, "side");
  const std::string close_side = config_side.is_string() ? config_side.get<std::string>() : side;
  const Json sheet = stop_loss_config.contains("sheet") ? stop_loss_config["sheet"] : Json(0);
  const double sheet_number = get_number(sheet, 0).value_or(0);
  const bool is_bid = close_side == ASK_SIDE;
  const bool is_spot = one_order->trade_type == "spot";
  const lib::decimal_util::Value free =
      co_await one_order->get_max_free_sheet(order_price, is_bid, true, true, nullptr, false);
  if (free.is_absent()) co_return;
  const double free_number = free.to_double();
  if (free_number < sheet_number) {
    const StopFailure failure = shortage(*this, close_side, sheet, free_number);
    co_await send_stop_fail(stop_type, stop_loss_config, Json(failure.log_key), failure.params, failure.text);
    co_return;
  }

  // A buy back on spot spends the quote currency: it is tested as an opening order.
  std::optional<exceptions::log_exception::LogException> refused;
  try {
    one_order->check_open_order(order_price, sheet, !(is_spot && close_side == ASK_SIDE));
  } catch (const exceptions::log_exception::LogException& e) {
    refused = e;
  }
  if (refused) {
    std::optional<std::string> print_str;
    if (!refused->print_str.empty()) print_str = refused->print_str;
    co_await send_stop_fail(stop_type, stop_loss_config, Json(refused->log_key), refused->params, print_str);
    co_return;
  }

  const Json precision = one_order->price_precision ? Json(*one_order->price_precision) : Json(2);
  PlacementResult data;
  if (close_side == BID_SIDE) {
    const Json price = lib::number_util::get_market_ask_price(order_price, precision);
    data = co_await one_dao->market_close_long(price, sheet, nullptr, false, false, true);
  } else {
    const Json price = lib::number_util::get_market_bid_price(order_price, precision);
    if (is_spot) {
      data = co_await one_dao->market_open_long(price, sheet, nullptr, false, false, true);
    } else {
      data = co_await one_dao->market_close_short(price, sheet, nullptr, false, false, true);
    }
  }
  co_await get_stop_data(std::move(data), stop_type, stop_loss_config, free_number, order_price);
}

asio::awaitable<void> SignalOrderBase::get_stop_data(PlacementResult data, std::string stop_type,
                                                     Json stop_loss_config, std::optional<double> closable,
                                                     double closed_at) {
  const auto self = shared_from_this();
  std::optional<Order> order;
  if (auto* with_message = std::get_if<OrderWithMessage>(&data)) {
    order = with_message->order;
    fail_message = with_message->message;
  }
  if (!order) {
    const std::string message = fail_message.value_or("");
    const Json params = error_params(message);
    const std::string text = lib::pyformat("信号委托止盈止损失败 %s", message);
    co_await send_stop_fail(stop_type, stop_loss_config, Json(log_key::CREATE_ORDER_ERROR), params, text);
    co_return;
  }
  if (!order->order_id.is_null()) {
    co_await send_stop_success(stop_type, stop_loss_config);
    co_return;
  }
  if (!order->client_id) {
    // Neither id came back: the close may be out. Another close of the record
    // waits until this one is proven absent.
    const auto key = entry_key(stop_loss_list, stop_loss_config);
    if (!key) co_return;
    log_info(lib::pyformat("止盈止损平仓结果未知，等待确认 run_key:%s", *key), true, true);
    Json& entry = stop_loss_list[*key];
    entry["close_unknown"] = Json{{"closable", closable ? Json(*closable) : Json(nullptr)},
                                  {"price", closed_at},
                                  {"time", core.clocks.wall_seconds()}};
    entry["close_type"] = stop_type;
    co_return;
  }
  ResolvePlan asking = ResolvePlan::recheck();
  asking.confirm_tries = max_retry_number;
  const PlacementOutcome asked = co_await one_order->resolve_client_id(*order->client_id, std::move(asking));
  if (asked.placed()) {
    co_await send_stop_success(stop_type, stop_loss_config);
    co_return;
  }
  // Outcome unknown: the record keeps the close's client id (and its type),
  // and the watch settles it before any other close of the record.
  if (const auto key = entry_key(stop_loss_list, stop_loss_config)) {
    stop_loss_list[*key]["close_client_id"] = *order->client_id;
    stop_loss_list[*key]["close_type"] = stop_type;
  }
}

asio::awaitable<void> SignalOrderBase::settle_pending_close(Json stop_loss_config) {
  const auto self = shared_from_this();
  const Json client_id = value_of(stop_loss_config, "close_client_id");
  if (!client_id.is_string() || client_id.get_ref<const std::string&>().empty()) {
    co_await settle_unknown_close(std::move(stop_loss_config));
    co_return;
  }
  const ClientIdAnswer answer = co_await look_up_client_id(client_id.get<std::string>());
  if (!answer.settled) co_return;
  if (!answer.order_id.is_null()) {
    const Json close_type = value_of(stop_loss_config, "close_type");
    std::string stop_type = close_type.is_string() ? close_type.get<std::string>() : std::string();
    if (stop_type.empty()) stop_type = STOP_PROFIT;
    co_await send_stop_success(stop_type, stop_loss_config);
    co_return;
  }
  // The exchange has no such order: nothing was closed, the record is watched again.
  if (const auto key = entry_key(stop_loss_list, stop_loss_config)) {
    Json& entry = stop_loss_list[*key];
    entry.erase("close_client_id");
    entry["close_type"] = "";
  }
}

asio::awaitable<void> SignalOrderBase::settle_unknown_close(Json stop_loss_config) {
  const auto self = shared_from_this();
  const Json unknown = value_of(stop_loss_config, "close_unknown");
  if (!unknown.is_object()) co_return;
  const Json close_type = value_of(stop_loss_config, "close_type");
  std::string stop_type = close_type.is_string() ? close_type.get<std::string>() : std::string();
  if (stop_type.empty()) stop_type = STOP_PROFIT;
  const Json config_side = value_of(stop_loss_config, "side");
  const bool is_bid = (config_side.is_string() ? config_side.get<std::string>() : side) == ASK_SIDE;
  const double sheet = get_number(value_of(stop_loss_config, "sheet"), 0).value_or(0);
  const std::optional<double> before = get_number(value_of(unknown, "closable"));
  const double price = get_number(value_of(unknown, "price"), 0).value_or(0);
  const lib::decimal_util::Value free = co_await one_order->get_max_free_sheet(price, is_bid, true, true, nullptr, false);
  if (free.is_absent() || !before) co_return;
  const double now = free.to_double();
  // Half the size is the bar: what else moves the figure is far smaller than
  // a close, and a market close fills whole.
  if (now <= *before - sheet / 2) {
    co_await send_stop_success(stop_type, stop_loss_config);
    co_return;
  }
  if (now < *before) co_return;
  const std::optional<std::vector<Order>> open = co_await one_dao->get_open_orders(false);
  if (!open || !open->empty()) co_return;
  // The pair's recent orders: one of the close's size placed since it went
  // out is that close (filled: it closed; still working: it waits).
  const std::optional<std::vector<Order>> recent = co_await one_dao->get_orders(false);
  if (!recent) co_return;
  const double since_ms = (get_number(value_of(unknown, "time"), 0).value_or(0) - 1) * 1000;
  for (const Order& one : *recent) {
    const std::optional<double> placed_ms = get_number(one.timestamp);
    if (placed_ms && *placed_ms < since_ms) continue;
    if (std::abs(get_number(one.amount, 0).value_or(0) - sheet) > sheet * 1e-9) continue;
    if (get_number(one.filled, 0).value_or(0) > 0) {
      co_await send_stop_success(stop_type, stop_loss_config);
      co_return;
    }
    if (!one.check_finish()) co_return;
  }
  // Nothing working, nothing closed, no such order: no close went out, the record is watched again.
  if (const auto key = entry_key(stop_loss_list, stop_loss_config)) {
    Json& entry = stop_loss_list[*key];
    entry.erase("close_unknown");
    entry["close_type"] = "";
  }
}

asio::awaitable<void> SignalOrderBase::send_stop_success(std::string stop_type, Json stop_loss_config) {
  const auto self = shared_from_this();
  const bool profit = is_profit(stop_type);
  const std::int64_t now = core.clocks.wall_seconds();
  if (!stop_loss_config.is_null()) mark_closed(stop_loss_list, stop_loss_config, stop_type, now);
  const Json params = notice_params(stop_notice(*this, stop_type));
  const std::string key(profit ? log_key::TAKE_PROFIT_SUCCESS : log_key::STOP_LOSS_SUCCESS);
  co_await send_warn(key, "success", params);
  log_info(profit ? "信号委托止盈成功" : "信号委托止损成功", true, true);
  if (multi_trigger != 1 && stop_loss_list.empty()) {
    stop_process_by_finish();
    strategy_status = profit ? status::PROFIT_SUCCESS : status::LOSS_SUCCESS;
  }
}

asio::awaitable<void> SignalOrderBase::send_stop_fail(std::string stop_type, Json stop_loss_config,
                                                      Json stop_log_key, Json stop_log_params,
                                                      std::optional<std::string> print_str) {
  const auto self = shared_from_this();
  if (!stop_loss_config.is_null()) mark_failed(stop_loss_list, stop_loss_config);
  Json params = stop_notice(*this, stop_type);
  params["log_key"] = stop_log_key;
  params["log_params"] = stop_log_params;
  params = notice_params(std::move(params));
  const std::string key(is_profit(stop_type) ? log_key::TAKE_PROFIT_FAIL : log_key::STOP_LOSS_FAIL);
  co_await send_warn(key, "fail", params);
  if (print_str) log_info(*print_str, true, true);
  if (multi_trigger != 1 && stop_loss_list.empty()) {
    process_fail(number_text(stop_log_key), print_str.value_or(""), stop_log_params,
                 std::string(status::CREATE_ORDER_ERROR));
  }
}

}  // namespace dao_v2::strategy::signal::signal_order_base
