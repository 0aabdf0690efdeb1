// Market mode: a market order handed the opposite best price; what is left
// after a second is cancelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/orders/base_handler.h"

namespace dao_v2::common::orders::market_order_handler {

using base_handler::Json;
using base_handler::Order;

inline constexpr std::string_view BUY_TEXT = "市价, %s 买入 %s";
inline constexpr std::string_view SELL_TEXT = "市价, %s 卖出 %s";

class MarketOrderHandler : public base_handler::BaseHandler {
 public:
  using BaseHandler::BaseHandler;

  asio::awaitable<Json> get_price(Json price, bool is_bid, bool is_close) override;
  asio::awaitable<std::optional<Order>> create_order(Json price, Json amount, bool is_bid, bool is_close,
                                                     std::string print_str) override;
  asio::awaitable<std::optional<Order>> check_order(Json order_id, Json price, bool is_bid, bool is_close) override;
};

}  // namespace dao_v2::common::orders::market_order_handler
