// One-shot order operations of the order object: placing one order, reading
// or cancelling it until its fill is known, the stop test of strategy loops
// and the automatic leverage change.
#include <exception>
#include <string_view>

#include "conf/log_key.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::common::order_base {

using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::PlacementResult;

namespace {

constexpr std::string_view CREATE_ORDER_TEXT = "%s 下单, 价格 %s, 数量 %s";
constexpr std::string_view CANCEL_ORDER_TEXT = "%s 撤销订单";
constexpr std::string_view ORDER_DETAILS_TEXT = "%s 订单详情: %s";
constexpr std::string_view ORDER_STOP_TEXT = "程序暂停，下单程序结束";
constexpr std::string_view ADJUST_LEVERAGE_TEXT = " 自动调整杠杆为最大杠杆: ";
constexpr std::string_view ADJUST_LEVERAGE_FAIL_TEXT = "调整杠杆失败: ";

using Verb = asio::awaitable<PlacementResult> (BaseDao::*)(Json, Json, bool, std::optional<bool>, bool, bool, bool,
                                                           Json);

// Maker orders rest on the book; every other price type is placed as a taker
// limit order at its (slipped) price.
Verb verb_of(bool is_bid, bool is_close, bool is_maker) {
  if (is_bid) {
    if (is_close) return is_maker ? &BaseDao::maker_close_short : &BaseDao::taker_close_short;
    return is_maker ? &BaseDao::maker_open_long : &BaseDao::taker_open_long;
  }
  if (is_close) return is_maker ? &BaseDao::maker_close_long : &BaseDao::taker_close_long;
  return is_maker ? &BaseDao::maker_open_short : &BaseDao::taker_open_short;
}

// A decimal price goes out as its exact text, as the exchange takes it.
Json price_json(const Value& price) {
  if (price.is_decimal()) return Json(price.text());
  return price.json();
}

std::string format_text(const Json& value) { return lib::pyformat("%s", value); }

}  // namespace

Json OrderBase::announce_order(const Json& order_price, const Json& now_sheet, const std::string& price_type,
                               bool is_bid, bool is_close, const std::optional<std::string>& print_str) {
  std::optional<int> precision;
  if (price_precision) precision = static_cast<int>(*price_precision);
  Value price = order_price;
  if (price_type == "market") {
    price = is_bid ? lib::decimal_util::mul(order_price, bid_market_slip, precision, false, true)
                   : lib::decimal_util::mul(order_price, ask_market_slip, precision, true, false);
  } else if (price_type == "limit") {
    price = is_bid ? lib::decimal_util::mul(order_price, bid_taker_slip, precision, false, true)
                   : lib::decimal_util::mul(order_price, ask_taker_slip, precision, true, false);
  }
  if (print_str && !print_str->empty()) {
    const std::string text = lib::pyformat(CREATE_ORDER_TEXT, print_str, price, now_sheet);
    const Json params{{"price", lib::pyformat("%s", price)}, {"amount", format_text(now_sheet)}};
    Json op = nullptr;
    if (op_state) op = is_close ? "close" : "open";
    send_log(conf::log_key::CREATE_ORDER, std::string(), is_bid ? "bid" : "ask", params, text, op);
  }
  return price_json(price);
}

namespace {

// The verb's placement; none when it raised (the data-access object has logged it) or without a data-access object.
asio::awaitable<std::optional<Order>> place(std::shared_ptr<BaseDao> placing, Verb verb, Json price, Json amount,
                                            bool auto_repay, bool auto_borrow) {
  if (!placing) co_return std::nullopt;
  try {
    PlacementResult result =
        co_await ((*placing).*verb)(std::move(price), std::move(amount), false, std::nullopt, false, auto_repay,
                                    auto_borrow, Json::object());
    co_return dao_v2::exchange::base::placed_order(result);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<OrderBase::Placement> OrderBase::place_order(Json order_price, Json now_sheet, std::string price_type,
                                                             bool is_bid, bool is_close,
                                                             std::optional<std::string> print_str, bool auto_repay,
                                                             std::optional<bool> auto_borrow) {
  const Json working_price = announce_order(order_price, now_sheet, price_type, is_bid, is_close, print_str);
  const Verb verb = verb_of(is_bid, is_close, price_type == "maker");
  const bool borrow = auto_borrow.value_or(false);
  const std::optional<Order> order = co_await place(dao, verb, working_price, now_sheet, auto_repay, borrow);
  if (!order) co_return Placement{};
  if (!order->order_id.is_null()) co_return Placement{order->order_id, std::nullopt};
  if (!order->client_id) co_return Placement{};
  Json found = co_await recover_order_id(*order->client_id);
  if (!found.is_null()) co_return Placement{std::move(found), std::nullopt};
  co_return Placement{nullptr, order->client_id};
}

asio::awaitable<Json> OrderBase::create_order(Json order_price, Json now_sheet, std::string price_type, bool is_bid,
                                              bool is_close, std::optional<std::string> print_str, bool auto_repay,
                                              std::optional<bool> auto_borrow) {
  const Placement placed = co_await place_order(std::move(order_price), std::move(now_sheet), std::move(price_type),
                                                is_bid, is_close, std::move(print_str), auto_repay, auto_borrow);
  co_return placed.order_id;
}

asio::awaitable<Json> OrderBase::recover_order_id(std::string client_id) {
  std::optional<Order> found = co_await get_order_details_by_client_id(client_id);
  if (found && !found->order_id.is_null()) co_return found->order_id;
  found = co_await get_order_details_by_open_orders(nullptr, client_id);
  if (found && !found->order_id.is_null()) co_return found->order_id;
  found = co_await get_order_details_by_orders(nullptr, client_id);
  if (found && !found->order_id.is_null()) co_return found->order_id;
  co_return nullptr;
}

asio::awaitable<std::optional<Order>> OrderBase::read_or_cancel(Json order_id, bool is_cancel) {
  if (is_cancel) return cancel_one_order(std::move(order_id));
  return get_order_details(std::move(order_id));
}

asio::awaitable<std::pair<bool, std::optional<OrderFill>>> OrderBase::check_order_state(
    bool is_bid, Json order_id, Json order_price, bool is_cancel, std::string print_str,
    std::vector<FilledOrder>* order_list) {
  // Made by a plain function: GCC 12 warns falsely when the coroutine makes either task itself.
  std::optional<Order> order = co_await read_or_cancel(std::move(order_id), is_cancel);
  if (is_cancel && order && (order->state == "canceled" || order->state == "partial_canceled")) {
    send_log(conf::log_key::CANCEL_ORDER, std::string(), "log", nullptr, lib::pyformat(CANCEL_ORDER_TEXT, print_str));
  }
  co_return order_state(order, is_bid, order_price, order_list);
}

std::pair<bool, std::optional<OrderFill>> OrderBase::order_state(const std::optional<Order>& order, bool is_bid,
                                                                 const Json& order_price,
                                                                 std::vector<FilledOrder>* order_list) {
  if (!check_order_finish(order)) return {order.has_value(), std::nullopt};
  const std::string text = lib::pyformat(ORDER_DETAILS_TEXT, name, order->to_text());
  const Json filled = order->filled.is_null() ? Json(0) : order->filled;
  const Json average_price = order->average_price.is_null() ? order->price : order->average_price;
  send_log(conf::log_key::ORDER_DETAILS, std::string(), "log", Json{{"amount", filled}, {"price", average_price}},
           text);
  if (order_list && lib::number_util::get_number(filled).value_or(0) > 0) {
    order_list->push_back(FilledOrder{*order, order_price});
  }
  return {true, is_bid ? cal_bid_order(order, order_price) : cal_ask_order(order, order_price)};
}

bool OrderBase::check_end() {
  if (!is_stopping) return false;
  send_log(conf::log_key::ORDER_STOP, std::string(), "log", nullptr, std::string(ORDER_STOP_TEXT));
  return true;
}

asio::awaitable<void> OrderBase::handle_reduce_leverage(Json side) {
  // An interval, so the steady clock: setting the machine's clock neither blocks nor repeats a change.
  const auto now = lib::time_util::steady_whole_seconds();
  if (last_adjust_leverage_time != 0 && now - last_adjust_leverage_time < adjust_leverage_interval) co_return;
  // Stamped before the checks below: an attempt that does nothing still blocks the next interval.
  last_adjust_leverage_time = now;
  if (!leverage_max || *leverage_max <= 0) co_return;
  const std::shared_ptr<BaseDao> adjusting = dao;
  if (!adjusting) co_return;
  try {
    lib::log_util::info(identifier + " " + format_text(side) + std::string(ADJUST_LEVERAGE_TEXT) +
                        std::to_string(*leverage_max));
    std::optional<std::string> side_text;
    if (side.is_string()) side_text = side.get<std::string>();
    co_await adjusting->adjust_leverage(*leverage_max, false, side_text);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    lib::log_util::process_error(std::string(ADJUST_LEVERAGE_FAIL_TEXT) + lib::exception_util::get_msg(error));
  }
}

}  // namespace dao_v2::common::order_base
