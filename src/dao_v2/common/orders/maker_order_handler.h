// Maker mode: a post-only order one price step inside the opposite best
// price (a buy below the best ask, a sell above the best bid), moved as soon
// as that price moves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/orders/base_handler.h"

namespace dao_v2::common::orders::maker_order_handler {

using base_handler::Json;
using base_handler::Order;

inline constexpr std::string_view BUY_TEXT = "仅挂单下单, %s 买入 %s";
inline constexpr std::string_view SELL_TEXT = "仅挂单下单, %s 卖出 %s";

class MakerOrderHandler : public base_handler::BaseHandler {
 public:
  using BaseHandler::BaseHandler;

  asio::awaitable<Json> get_price(Json price, bool is_bid, bool is_close) override;
  asio::awaitable<std::optional<Order>> create_order(Json price, Json amount, bool is_bid, bool is_close,
                                                     std::string print_str) override;
  asio::awaitable<std::optional<Order>> check_order(Json order_id, Json price, bool is_bid, bool is_close) override;
};

}  // namespace dao_v2::common::orders::maker_order_handler
