// The pieces Binance's new-order parameters are made of, each written once:
// the spot and margin builder, the futures builder and the portfolio-margin
// builder put them together in the order each product receives its keys.
#pragma once

#include <string>

#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"

namespace dao_v2::exchange::binance::v1::order_parts {

using lib::Json;
using order_intent::OrderIntent;

// Whether the caller released a one-way close from reduceOnly: only the
// boolean false itself does (0 and the text "false" do not).
bool released_from_reduce_only(const Json& extra);

// "side": BUY or SELL.
void put_side(Json& params, const OrderIntent& intent);
// Spot and margin: maker "LIMIT_MAKER", limit "LIMIT" + "GTC", market "MARKET".
void put_spot_type(Json& params, const OrderIntent& intent);
// Futures, which have no LIMIT_MAKER: maker "LIMIT" + "GTX", limit "LIMIT" +
// "GTC", market "MARKET".
void put_future_type(Json& params, const OrderIntent& intent);
// A spot market order's size: the quote value when given (zero included),
// else the amount, else none.
void put_market_size(Json& params, const OrderIntent& intent);
// "quantity" from the amount, when there is one.
void put_quantity(Json& params, const OrderIntent& intent);
// "price", when there is one and the order is no market order.
void put_limit_price(Json& params, const OrderIntent& intent);
// `position_mode` "dual": "LONG" or "SHORT", the side the order opens or
// reduces; anything else: "BOTH", with reduceOnly "true" on a close unless
// the caller released it.
void put_position_side(Json& params, const OrderIntent& intent, const std::string& position_mode);

}  // namespace dao_v2::exchange::binance::v1::order_parts
