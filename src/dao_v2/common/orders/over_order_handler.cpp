#include "dao_v2/common/orders/over_order_handler.h"

#include <utility>

#include "lib/number_util.h"

namespace dao_v2::common::orders::over_order_handler {

namespace nu = lib::number_util;

asio::awaitable<Json> OverOrderHandler::get_price(Json price, bool is_bid, bool) {
  const std::optional<double> fallback = nu::get_number(price);
  const std::optional<double> book = co_await base_order->get_book_price(!is_bid, fallback);
  // Neither a book nor a reference price: nothing to slip from this pass.
  if (!book) co_return nullptr;
  // Rounded further across the book, never back toward it.
  if (is_bid) co_return nu::digits_up(Json(*book * base_order->bid_taker_slip), price_precision());
  co_return nu::digits_down(Json(*book * base_order->ask_taker_slip), price_precision());
}

asio::awaitable<std::optional<Order>> OverOrderHandler::create_order(Json price, Json amount, bool is_bid,
                                                                     bool is_close, std::string print_str) {
  std::optional<Order> order = co_await place(base_handler::VerbFamily::taker, std::move(price), std::move(amount),
                                              is_bid, is_close, print_str, BUY_TEXT, SELL_TEXT);
  co_return order;
}

asio::awaitable<std::optional<Order>> OverOrderHandler::check_order(Json order_id, Json, bool, bool) {
  std::optional<Order> order = co_await check_crossing(std::move(order_id));
  co_return order;
}

}  // namespace dao_v2::common::orders::over_order_handler
