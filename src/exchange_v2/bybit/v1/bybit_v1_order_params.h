// The classic order parameters of an order intent, beside the classic tables.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::bybit::v1::bybit_v1_order_params {

using common::order_intent::OrderIntent;
using lib::Json;

// In the order Bybit's classic endpoint receives them. Limit orders: symbol,
// side, order_type, qty, price, time_in_force, reduce_only,
// close_on_trigger, position_idx; market orders: symbol, side, order_type,
// time_in_force, reduce_only, close_on_trigger, qty (left out without a
// size), position_idx; then order_link_id when there is one. Maker orders
// are "PostOnly", the others "GoodTillCancel"; closes are reduce-only unless
// released and close on trigger. A limit order's missing size or price goes
// as null. `qty` is the size already worked out (the market rule is the
// product's); none leaves a market order without one.
Json order_params(const OrderIntent& intent, const std::string& symbol, const std::optional<Json>& qty,
                  int position_idx, const std::optional<std::string>& client_id);

}  // namespace exchange_v2::bybit::v1::bybit_v1_order_params
