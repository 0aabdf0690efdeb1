// Placement with retry: the one path every order of the strategy takes.
//
// The account configuration is refreshed while the two sides hold equal
// sizes (a position mode may have changed while flat). One attempt; when it
// was refused and its code says a retry may succeed, a second one. A
// timed-out first attempt is asked for by its client id before anything
// else: an order the exchange holds counts as placed, and one whose fate the
// exchange does not tell is not sent again, so a lost answer never becomes
// two orders.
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

asio::awaitable<CreateOrderResult> BaseCustomize::check_create_order(Json signal_id, bool is_market, std::string side,
                                                                     std::string op, double order_price,
                                                                     double order_sheet, Json order_trade,
                                                                     Json stop_id, std::string upload_type,
                                                                     int op_type) {
  const auto self = shared_from_this();
  if ((long_open_sheet == 0 && short_open_sheet == 0) || long_open_sheet - short_open_sheet == 0) {
    co_await one_order->init_account_conf();
  }
  const auto placing = [&]() {
    return handler_create_order(signal_id, is_market, side, op, order_price, order_sheet, order_trade, stop_id,
                                upload_type);
  };
  const PlacementOutcome outcome = co_await one_order->place_retried(placing);
  if (outcome.unknown()) {
    log_info("下单结果未知，不再重复下单 信号: " + lib::value_text::str(signal_id) + " 客户端订单ID: " +
                 *outcome.client_id,
             true, true);
  }
  Json order_id = outcome.placed() ? outcome.order_id : Json(nullptr);
  if (order_id.is_null()) {
    Json params = Json::object();
    params["msg"] = outcome.text;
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
