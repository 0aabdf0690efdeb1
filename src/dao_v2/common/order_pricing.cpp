// Working prices from the cached book, the dispatch to a price mode, and the
// fill result of a finished order.
#include "conf/log_key.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"

namespace dao_v2::common::order_base {

namespace {

Json json_of(const Value& value) {
  if (value.is_absent()) return nullptr;
  if (value.is_decimal()) return value.to_double();
  return value.json();
}

bool positive(const Json& value) { return !value.is_null() && lib::number_util::get_number(value).value_or(0) > 0; }

}  // namespace

asio::awaitable<Json> OrderBase::get_price(Json old_price, bool is_bid, std::string price_type) {
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> book = dao;
  if (!book) co_return old_price;
  // Always the opposite side of the book, whatever its age.
  const std::optional<double> best = is_bid ? book->get_ask_price() : book->get_bid_price();
  if (!best) co_return old_price;
  if (price_type == "market") co_return *best;
  const Json places = price_precision ? Json(*price_precision) : Json(nullptr);
  const double lot = price_lot.value_or(0);
  if (price_type == "maker") {
    const double inside = is_bid ? *best - lot : *best + lot;
    const Json rounded = lib::number_util::plain_round(Json(inside), places);
    co_return parse_price(rounded, is_bid);
  }
  const double slipped = *best * (is_bid ? bid_taker_slip : ask_taker_slip);
  const Json rounded = lib::number_util::plain_round(Json(slipped), places);
  co_return parse_price(rounded, true);
}

OrderFill OrderBase::cal_order(const std::optional<Order>& order, Json price) {
  OrderFill fill;
  if (!order || !positive(order->filled)) return fill;
  fill.sheet = order->filled;
  Json fill_price = std::move(price);
  if (positive(order->average_price)) {
    fill_price = order->average_price;
  } else if (positive(order->price)) {
    fill_price = order->price;
  }
  fill.amount = json_of(cal_amount(fill_price, fill.sheet));
  fill.use = json_of(cal_trade(fill_price, fill.sheet));
  if (!order->fee.is_null()) fill.fee = order->fee;
  if (!order->rebate.is_null()) fill.rebate = order->rebate;
  return fill;
}

OrderFill OrderBase::cal_bid_order(const std::optional<Order>& order, Json price) { return cal_order(order, price); }

OrderFill OrderBase::cal_ask_order(const std::optional<Order>& order, Json price) { return cal_order(order, price); }

asio::awaitable<Json> OrderBase::handler_orders(std::string handler_type, Json order_price, Json sheet, Json trade,
                                                Json amount, bool is_bid, bool is_close, std::string print_str) {
  PriceModeHandlerPtr handler;
  if (handler_type == "queue") {
    handler = queue_order_handler;
  } else if (handler_type == "market") {
    handler = market_order_handler;
  } else if (handler_type == "over") {
    handler = over_order_handler;
  } else if (handler_type == "maker") {
    handler = maker_order_handler;
  } else {
    co_return unsupported_price_mode();
  }
  // A known mode whose package does not serve this object yet.
  if (!handler) throw exceptions::common_exception::not_support_method();
  Json result = co_await handler->handler_create_order(std::move(order_price), std::move(sheet), std::move(trade),
                                                       std::move(amount), is_bid, is_close, std::move(print_str));
  co_return result;
}

}  // namespace dao_v2::common::order_base
