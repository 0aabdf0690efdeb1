// The relay's Pionex dialect over the simulated exchange (sim_pionex.cpp),
// built into every SimExchange.
#pragma once

#include <string>
#include <vector>

#include "support/sim_exchange.h"

namespace support {

// A Pionex spot pair of `coin` against USDT as Pionex names it ("btc",
// "btc_usdt:pionex", "BTC_USDT"), or for `product` "swap" the USDT
// perpetual ("btc_usdt_perp:pionex", "BTC_USDT_PERP", sized in coins).
SimPair pionex_pair(const std::string& coin, const std::string& product = "spot");

// The spot relay paths under "/pionex/v7/" with Pionex's meaning and the
// exchange path and method each must carry. Orders {"symbol", "side" "BUY"
// or "SELL", "type" "LIMIT" or "MARKET", "price", "size", "amount",
// "clientOrderId", "brokerId"}: a market buy's "amount" its value in the
// quote currency, any other order's "size" a coin amount no finer than the
// pair's places. Answers are the relay's records (sim_wire.h); balances
// {"balance": {ASSET: {"total", "free"}}} of the forwarded "coin" assets;
// the broker information {"spotBrokerid", "futuresBrokerid"}. Operations:
// "getBrokerInfo", "createOrder", "getOrder", "getOrderByClientId",
// "getOpenOrders", "cancelOrder", "balance", "getTradeFee", "orderTrade"
// (an order's fills by "fillsByOrderId", the pair's by "fills") and
// "cacheOrderTrade" ({"count", "endTime"} in milliseconds, handed back as
// "startTime").
std::vector<SimRoute> sim_pionex_routes();

}  // namespace support
