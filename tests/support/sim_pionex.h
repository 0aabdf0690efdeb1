// The relay's Pionex dialect over the simulated exchange (sim_pionex.cpp),
// built into every SimExchange.
#pragma once

#include <string>
#include <vector>

#include "support/sim_exchange.h"

namespace support {

// A Pionex spot pair of `coin` against USDT as Pionex names it ("btc",
// "btc_usdt:pionex", "BTC_USDT"), or for `product` "swap" the USDT
// perpetual ("btc_usdt_perp:pionex", "BTC_USDT_PERP", sized in coins, maker
// 0.02 % and taker 0.05 %).
SimPair pionex_pair(const std::string& coin, const std::string& product = "spot");

// The relay paths under "/pionex/v7/" (spot, exchange calls under
// "/api/v1") and "/pionex/swap/v7/" (the USDT perpetual, under "/uapi/v1")
// with Pionex's meaning and the exchange path and method each must carry.
// Spot orders {"symbol", "side" "BUY" or "SELL", "type" "LIMIT" or
// "MARKET", "price", "size", "amount", "clientOrderId", "brokerId"}: a
// market buy's "amount" its value in the quote currency, any other order's
// "size" a coin amount no finer than the pair's places. Perpetual orders
// {"symbol", "price", "size" in coins, "positionSide" "BOTH" one-way or
// "LONG"/"SHORT" on a hedge account, "reduceOnly" a boolean (one-way only),
// "side", "type" "LIMIT", "POSTONLY" (refused where it would trade at once)
// or "MARKET_QTY" without a price}, with the account's mode as "isDual" in
// the host's "orders" hints. A cancel carries "symbol" and "orderId" and
// the host's "orderid" list. Answers are the relay's records (sim_wire.h);
// balances {"balance": {ASSET: {"total", "free"}}} of the forwarded "coin"
// assets (a perpetual's: the futures wallet and what orders can still use);
// positions {"positions": [{"symbol", "side", "total" (a one-way short below
// 0), "free", "averagePrice", "leverage"}]}; the position mode
// {"positionType": "both" or "double"}, the margin mode {"marginType":
// "isolated" or "cross"}, the leverage {"leverage"}; the broker information
// {"spotBrokerid", "futuresBrokerid"}. Operations: "getBrokerInfo",
// "createOrder", "getOrder", "getOrderByClientId", "getOpenOrders",
// "getOrders", "cancelOrder", "balance", "getTradeFee", "orderTrade" (an
// order's fills by "fillsByOrderId", the pair's by "fills"),
// "cacheOrderTrade" ({"count", "endTime"} in milliseconds, handed back as
// "startTime"), and for the perpetual "position", "positionMode",
// "marginMode", "adjustMarginMode", "leverage", "adjustLeverage" and
// "getFundRatio".
std::vector<SimRoute> sim_pionex_routes();

}  // namespace support
