// The Bitget v1 request client of one pair and one API key, for each v1
// product (spot, futures): every operation is a row of the product's table
// under the relay paths "/bitget/v6/" and "/bitget/future/v6/", naming
// Bitget's legacy v1 REST calls (/api/spot/v1, /api/mix/v1, /api/user/v1)
// that the host signs and performs. Only the v1 data-access objects, which
// the factory never chooses, would build it. A futures client carries its
// margin coin and product type.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/bitget/v2/bitget_v2_base.h"
#include "exchange_v2/common/product.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::bitget::v1::bitget_v1_base {

using lib::Json;
namespace rt = common::request_table;
using common::product::Product;

inline constexpr int CACHE_ORDER_TRADE_LIMIT = 500;
// The order history asked: from a day back to a minute ahead of the exchange's clock.
inline constexpr std::int64_t ORDERS_LOOK_BACK_MS = 86400000;
inline constexpr std::int64_t ORDERS_LOOK_AHEAD_MS = 60000;

const rt::Table& spot_table();
const rt::Table& future_table();

inline constexpr Product BitgetV1Spot{.class_name = "BitgetV1Spot", .trade_type = "spot", .table = &spot_table};
inline constexpr Product BitgetV1Future{.class_name = "BitgetV1Future", .trade_type = "future",
                                        .table = &future_table};

// "fixed" for the system's isolated margin, "crossed" for anything else.
Json v1_margin_mode_text(const Json& margin_type);

// The v1 twin of the v2 BitgetBase, on the same client fields.
class BitgetBase : public v2::bitget_v2_base::BitgetProductClient {
 public:
  using BitgetProductClient::BitgetProductClient;

  using TableClient::cache_order_trade;

  asio::awaitable<Json> transfer(Json currency, Json amount, Json from_type, Json to_type) {
    return send(Op::transfer, {{"currency", currency}, {"amount", amount}, {"from_type", from_type}, {"to_type", to_type}});
  }
  // The leverage as a whole number (std::invalid_argument, nothing sent, for none); a side only when given.
  asio::awaitable<Json> adjust_leverage(Json leverage, Json hold_side = nullptr) {
    return send(Op::adjust_leverage, {{"leverage", leverage}, {"hold_side", hold_side}});
  }
  // The caller's body with the pair and margin coin filled in where it has none.
  asio::awaitable<Json> get_max_size(Json params) { return send(Op::get_max_size, {{"params", params}}); }
  asio::awaitable<Json> get_fund_history(Json params) { return send(Op::get_fund_history, {{"params", params}}); }
  // A day of order history around the exchange's clock.
  asio::awaitable<Json> get_orders();
  asio::awaitable<Json> cache_order_trade() { return TableClient::cache_order_trade(CACHE_ORDER_TRADE_LIMIT); }

  // Whether the public stream is wanted; the v1 streams are not opened here.
  bool sub_market = false;
};

}  // namespace exchange_v2::bitget::v1::bitget_v1_base
