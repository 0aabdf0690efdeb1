#include "dao_v2/common/orders/market_order_handler.h"

#include <utility>

#include "lib/number_util.h"

namespace dao_v2::common::orders::market_order_handler {

asio::awaitable<Json> MarketOrderHandler::get_price(Json price, bool is_bid, bool) {
  const std::optional<double> fallback = lib::number_util::get_number(price);
  const std::optional<double> book = co_await base_order->get_book_price(!is_bid, fallback);
  if (!book) co_return nullptr;
  co_return *book;
}

asio::awaitable<std::optional<Order>> MarketOrderHandler::create_order(Json price, Json amount, bool is_bid,
                                                                       bool is_close, std::string print_str) {
  std::optional<Order> order = co_await place(base_handler::VerbFamily::market, std::move(price), std::move(amount),
                                              is_bid, is_close, print_str, BUY_TEXT, SELL_TEXT);
  co_return order;
}

asio::awaitable<std::optional<Order>> MarketOrderHandler::check_order(Json order_id, Json, bool, bool) {
  std::optional<Order> order = co_await check_crossing(std::move(order_id));
  co_return order;
}

}  // namespace dao_v2::common::orders::market_order_handler
