// Placement with retry: the one path every order of the strategy takes.
//
// The account configuration is refreshed while the two sides hold equal
// sizes (a position mode may have changed while flat). One attempt; when it
// gave no order id and its code says a retry may succeed, a second one, but
// a timed-out first attempt is first looked up by its client id: an order
// the exchange holds counts as placed, and one whose fate the exchange does
// not tell is not sent again, so a lost answer never becomes two orders.
// A placed order counts the entry of its side; the host hears of the order
// placed or failed once, after the last attempt.
#include <algorithm>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace lk = conf::log_key;
namespace retry = common::placement_retry;

asio::awaitable<CreateOrderResult> BaseCustomize::check_create_order(Json signal_id, bool is_market, std::string side,
                                                                     std::string op, double order_price,
                                                                     double order_sheet, Json order_trade,
                                                                     Json stop_id, std::string upload_type,
                                                                     int op_type) {
  const auto self = shared_from_this();
  if ((long_open_sheet == 0 && short_open_sheet == 0) || long_open_sheet - short_open_sheet == 0) {
    co_await one_order->init_account_conf();
  }
  PlacementAttempt attempt = co_await handler_create_order(signal_id, is_market, side, op, order_price, order_sheet,
                                                           order_trade, stop_id, upload_type);
  Json order_id = co_await one_order->get_order_id(attempt.order);
  if (order_id.is_null() && retry::is_retry_code(attempt.code)) {
    // The first attempt may stand on the exchange: its client id tells.
    const retry::TimedOutLookup lookup = co_await retry::look_up_timed_out(*one_order, attempt);
    if (lookup.unknown) {
      log_info("下单结果未知，不再重复下单 信号: " + lib::value_text::str(signal_id) +
                   " 客户端订单ID: " + *attempt.order->client_id,
               true, true);
    } else if (!lookup.resend) {
      order_id = lookup.order_id;
    } else {
      attempt = co_await handler_create_order(signal_id, is_market, side, op, order_price, order_sheet, order_trade,
                                              stop_id, upload_type);
      order_id = co_await one_order->get_order_id(attempt.order);
    }
  }
  if (order_id.is_null()) {
    Json params = Json::object();
    params["msg"] = attempt.message;
    co_await signal_error(4, std::string(lk::CUSTOMIZE_ORDER_ERROR), signal_id, params, stop_id, nullptr, side, op,
                          op_type);
    co_await send_order_warn(order_price, order_sheet, order_trade, side, op, false, false,
                             std::string(lk::CUSTOMIZE_ORDER_ERROR), params, nullptr);
    CreateOrderResult failed;
    failed.order_id = false;
    failed.log_key = std::string(lk::CUSTOMIZE_ORDER_ERROR);
    failed.params = std::move(params);
    co_return failed;
  }
  if (op == "close") {
    if (side == "bid") short_entry_number = std::max<std::int64_t>(short_entry_number - 1, 0);
    else entry_number = std::max<std::int64_t>(entry_number - 1, 0);
  } else if (side == "bid") {
    entry_number += 1;
  } else {
    short_entry_number += 1;
  }
  co_await send_order_warn(order_price, order_sheet, order_trade, side, op, true);
  CreateOrderResult placed;
  placed.order_id = std::move(order_id);
  co_return placed;
}

}  // namespace dao_v2::strategy::customize
