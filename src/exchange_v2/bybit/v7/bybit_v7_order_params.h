// The v5 order body of an order intent, beside the v5 table.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::bybit::v7::bybit_v7_order_params {

using common::order_intent::OrderIntent;
using lib::Json;

// In the order Bybit receives it: symbol, qty (from amount), price (whenever
// given, market orders included), side, positionIdx (0 one-way, 1 long and
// 2 short in hedge mode), reduceOnly true on one-way closes unless released,
// orderType and timeInForce (maker "Limit"/"PostOnly", taker "Limit"/"GTC",
// market "Market"/"IOC"), then orderLinkId when there is one. A market
// order's quote value is not used: a Bybit contract order is sized in coins.
// `position_mode` is "both" or "dual"; the caller has checked it.
Json order_params(const OrderIntent& intent, const std::string& symbol, const std::string& position_mode,
                  const std::optional<std::string>& client_id);

}  // namespace exchange_v2::bybit::v7::bybit_v7_order_params
