// Queue mode: a plain limit order at the own side's best price (a buy at the
// best bid, a sell at the best ask), moved once that price is no longer its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/orders/base_handler.h"

namespace dao_v2::common::orders::queue_order_handler {

using base_handler::Json;
using base_handler::Order;

inline constexpr std::string_view BUY_TEXT = "排队价, %s 买入 %s";
inline constexpr std::string_view SELL_TEXT = "排队价, %s 卖出 %s";

class QueueOrderHandler : public base_handler::BaseHandler {
 public:
  using BaseHandler::BaseHandler;

  asio::awaitable<Json> get_price(Json price, bool is_bid, bool is_close) override;
  asio::awaitable<std::optional<Order>> create_order(Json price, Json amount, bool is_bid, bool is_close,
                                                     std::string print_str) override;
  asio::awaitable<std::optional<Order>> check_order(Json order_id, Json price, bool is_bid, bool is_close) override;
};

}  // namespace dao_v2::common::orders::queue_order_handler
