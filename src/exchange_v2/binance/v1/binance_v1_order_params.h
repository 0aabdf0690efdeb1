// Binance's new-order parameters of an order intent, one builder per product
// beside the product tables, each put together from pieces written once in
// the key order that product receives them. Numbers go as plain decimal
// text, unrounded.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_order_params {

using common::order_intent::OrderIntent;
using lib::Json;

// ---- the pieces ----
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
// the caller released it (only the boolean false does).
void put_position_side(Json& params, const OrderIntent& intent, const std::string& position_mode);

// ---- the products ----
// What Binance spot and margin share: symbol, side, type, timeInForce
// (taker), quantity and price (maker and taker), newOrderRespType, then the
// market size (quoteOrderQty from trade, else quantity from amount, else
// none), then newClientOrderId when there is one. A missing limit price or
// size still gets its key. On spot "long" and "short" only name the
// direction, and nothing is borrowed or repaid.
Json spot_order_params(const OrderIntent& intent, const std::string& symbol,
                       const std::optional<std::string>& client_id);
// A margin order: the spot map, then sideEffectType when a flag asks for one
// ("AUTO_REPAY" over "MARGIN_BUY" when both do), whatever the direction.
Json margin_order_params(const OrderIntent& intent, const std::string& symbol,
                         const std::optional<std::string>& client_id);
// Futures (USD-M and COIN-M): symbol, newOrderRespType, quantity (from
// amount), price (not on market orders), side, positionSide ("BOTH" one-way,
// "LONG" or "SHORT" in hedge mode), reduceOnly "true" on one-way closes
// unless released, type and timeInForce (maker "GTX", taker "GTC"), then
// newClientOrderId when there is one. A market order's quote value is not
// used: a futures order is sized in contracts. `position_mode` is "dual" or
// "both"; the caller has checked it.
Json future_order_params(const OrderIntent& intent, const std::string& symbol, const std::string& position_mode,
                         const std::optional<std::string>& client_id);
// Portfolio margin: symbol, newOrderRespType, the size (quantity from
// amount; on "margin" a market order's quoteOrderQty from trade instead,
// when given), price, side, then positionSide and reduceOnly on the futures
// sub-types, type and timeInForce, and newClientOrderId when there is one.
// Maker orders are post-only limits: "LIMIT" + "GTX" on futures,
// "LIMIT_MAKER" on margin. `position_mode` is "dual" or "both" (none on
// "margin"); the caller has checked it.
Json unified_order_params(const OrderIntent& intent, const std::string& sub_api_type, const std::string& symbol,
                          const std::optional<std::string>& position_mode, const std::optional<std::string>& client_id);

}  // namespace exchange_v2::binance::v1::binance_v1_order_params
