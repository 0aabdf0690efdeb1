// The placement of one follow order: the market verb of side and op priced
// off the reference price, and one more attempt when the first gave no order
// and its code allows it. A timed-out first attempt is first looked up by its
// client id: an order the exchange holds counts as placed, and one whose fate
// the exchange does not tell is not sent again, so a lost answer never
// becomes two orders.
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::base_follow {

namespace book = futures_follow_book;

asio::awaitable<FollowOrderResult> BaseFollow::check_create_order(OrderPtr one_order, std::string trade_side,
                                                                  std::string op, double price, double amount) {
  const auto self = shared_from_this();
  const auto placing = [&]() { return handler_create_order(one_order, trade_side, op, price, amount); };
  const PlacementOutcome placed = co_await one_order->place_retried(placing);
  if (placed.unknown()) {
    master.log_info("下单结果未知，不再重复下单 " + one_order->identifier + " 客户端订单ID: " + *placed.client_id,
                    true, true);
  }
  Json order_id = placed.placed() ? placed.order_id : Json(nullptr);
  FollowOrderResult result;
  if (order_id.is_null()) {
    result.log_key = std::string(conf::log_key::FOLLOW_ORDER_ERROR);
    result.log_params = Json::object();
    result.log_params["msg"] = placed.text;
    co_return result;
  }
  result.success = true;
  result.order_id = std::move(order_id);
  co_return result;
}

asio::awaitable<ReturnCodeResult<PlacementResult>> BaseFollow::handler_create_order(OrderPtr one_order,
                                                                                    std::string side, std::string op,
                                                                                    double order_price,
                                                                                    double order_sheet) {
  const auto self = shared_from_this();
  const Json precision = one_order->price_precision ? Json(*one_order->price_precision) : Json(2);
  const bool bid = side == "bid";
  const bool close = op == "close";
  Json price = bid ? lib::number_util::get_market_bid_price(Json(order_price), precision)
                   : lib::number_util::get_market_ask_price(Json(order_price), precision);
  const Json amount = order_sheet;
  dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> placed;
  if (bid && close) {
    placed = co_await one_order->market_close_short_return_code(price, amount, nullptr, false, std::nullopt, true);
  } else if (bid) {
    placed = co_await one_order->market_open_long_return_code(price, amount, nullptr, false, std::nullopt, true);
  } else if (close) {
    placed = co_await one_order->market_close_long_return_code(price, amount, nullptr, false, std::nullopt, true);
  } else {
    placed = co_await one_order->market_open_short_return_code(price, amount, nullptr, false, std::nullopt, true);
  }
  co_return placed;
}

asio::awaitable<FollowOrderResult> BaseFollow::place_close(std::string one_index, OrderPtr one_order,
                                                           std::string side, std::string op, double price,
                                                           double sheet) {
  const auto self = shared_from_this();
  const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
  if (Json* record = position(one_index)) book::reserve(*record, sheet, amount_places);
  FollowOrderResult result;
  try {
    result = co_await check_create_order(one_order, side, op, price, sheet);
  } catch (...) {
    if (Json* record = position(one_index)) book::release(*record, sheet, amount_places);
    throw;
  }
  Json* record = position(one_index);
  if (record == nullptr) co_return result;
  if (!result.success) {
    book::release(*record, sheet, amount_places);
    co_return result;
  }
  const std::string order_id = lib::pyformat("%s", result.order_id);
  (*record)["close_id"][order_id] = order_id;
  book::keep_reservation(*record, order_id, sheet);
  co_return result;
}

}  // namespace dao_v2::strategy::follow::base_follow
