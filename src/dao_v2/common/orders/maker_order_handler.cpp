#include "dao_v2/common/orders/maker_order_handler.h"

#include <stdexcept>
#include <utility>

#include "lib/number_util.h"

namespace dao_v2::common::orders::maker_order_handler {

namespace nu = lib::number_util;

asio::awaitable<Json> MakerOrderHandler::get_price(Json price, bool is_bid, bool) {
  const std::optional<double> fallback = nu::get_number(price);
  const std::optional<double> book = co_await base_order->get_book_price(!is_bid, fallback);
  if (!book) co_return nullptr;
  if (!base_order->price_lot) throw std::invalid_argument("the pair has no price step");
  const double lot = *base_order->price_lot;
  // Rounded away from the opposite side, so the order stays off it.
  if (is_bid) co_return nu::digits_down(Json(*book - lot), price_precision());
  co_return nu::digits_up(Json(*book + lot), price_precision());
}

asio::awaitable<std::optional<Order>> MakerOrderHandler::create_order(Json price, Json amount, bool is_bid,
                                                                      bool is_close, std::string print_str) {
  std::optional<Order> order = co_await place(base_handler::VerbFamily::maker, std::move(price), std::move(amount),
                                              is_bid, is_close, print_str, BUY_TEXT, SELL_TEXT);
  co_return order;
}

asio::awaitable<std::optional<Order>> MakerOrderHandler::check_order(Json order_id, Json price, bool is_bid,
                                                                     bool is_close) {
  std::optional<Order> order = co_await check_resting(std::move(order_id), std::move(price), is_bid, is_close);
  co_return order;
}

}  // namespace dao_v2::common::orders::maker_order_handler
