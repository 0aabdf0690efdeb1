// The relay's Bybit unified-account (v5) dialect over the simulated exchange,
// for a test to add with SimExchange::add_routes.
#pragma once

#include <vector>

#include "support/sim_exchange.h"

namespace support {

// The relay paths under /bybit/v7/ as the v5 request clients complete them,
// for the contract pairs listed with market "bybit" (linear: margined in the
// quote asset; another category is refused with 10001), with v5's meaning: an order's "qty" in coins (a listed Bybit contract is
// worth one coin a sheet), "positionIdx" 0 on a one-way account and 1 (long)
// or 2 (short) on a hedge one (any other is refused with 11002),
// "reduceOnly", "orderLinkId" of at most 36 characters, and a pair's
// position entries listed even at size 0. Each answer is the relay's record:
// the account information {"marginMode": REGULAR_MARGIN, ISOLATED_MARGIN
// while any of the key's pairs is isolated, PORTFOLIO_MARGIN while it is
// multi-assets}, the futures wallet {"balance": {asset: {"total", "free"}},
// "total": {"walletBalance", "unrealizedProfit", "availableBalance"}}, the
// positions {"positions": [{"symbol", "side" ("both", "long", "short"),
// "total" (a "both" short below 0), "free", "averagePrice", "leverage"}]},
// orders and fills as the Binance dialects write them, and the funding rate
// {symbol: {"fundRate", "fundTime"}}. Operations: "account", "balance",
// "position", "createOrder", "getOrder", "getOrderByClientId",
// "getOpenOrders", "getOrders", "orderTrade", "cancelOrder", "getTradeFee",
// "adjustLeverage", "fundDetails" and "getFundRatio".
std::vector<SimRoute> sim_bybit_routes();

}  // namespace support
