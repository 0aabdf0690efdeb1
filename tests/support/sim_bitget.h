// The relay's Bitget v2 dialect over the simulated exchange (sim_bitget.cpp),
// for a test to add with SimExchange::add_routes (add_bitget_routes also
// tells a running test host).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_exchange.h"

namespace support {

class TestHost;

// A Bitget pair of `coin` against USDT as Bitget names it ("BTCUSDT"): the
// spot pair ("btc_usdt:bitget") or, for `product` "swap", the USDT-margined
// perpetual ("btc_usdt_swap:bitget"), sized in coins, whose pair record's
// "api_type" is the first-generation product code "umcbl".
SimPair bitget_pair(const std::string& coin, const std::string& product = "spot");

struct SimBitgetOptions {
  // While above 0, each placement is carried out and answered without its
  // "id", one fewer each time (Bitget answers so when a reduce-only order
  // displaces older ones).
  std::shared_ptr<std::atomic<int>> answers_without_id = std::make_shared<std::atomic<int>>(0);
};

// The relay paths under "/bitget/v7/" (spot and the wallet transfer) and
// "/bitget/future/v7/" (USDT-FUTURES), with Bitget's meaning and the exchange
// path and method each must carry (every call signed):
//
// Futures orders {"symbol", "marginCoin", "productType", "size", "price",
// "marginMode", "side", "tradeSide", "reduceOnly", "orderType", "force",
// "clientOid"}: "size" in coins, "force" "post_only" a maker order that is
// refused when it would trade, "orderType" "market" without a price. On a
// hedge account "tradeSide" ("open"/"close") is required and "side" names
// the position (a buy works the long side, to open and to close) and a
// "reduceOnly" is refused; on a one-way account a "tradeSide" is refused and
// "reduceOnly" "YES" marks a reducing order. The host's mode marker
// "isDual" beside "dbkey" must fit the account's mode (else 11002). Spot
// orders {"symbol", "side", "orderType", "force", "size", "price",
// "clientOid"}: a market buy's "size" is its value in USDT, every other
// "size" coins. A "clientOid" is at most 50 letters, digits, "_" or "-".
//
// Answers are the relay's records (sim_wire.h); balances {"balance": {ASSET:
// {"total", "free", "crossedFree", "isolatedFree"}}} of the forwarded
// "coin"s; the account settings {"info": {"positionType" "both"/"double",
// "marginType", "assetMode" "single", "crossedLeverage",
// "isolatedLongLeverage", "isolatedShortLeverage"}}; positions {"positions":
// [{"marginCoin", "symbol", "side", "total", "free", "leverage",
// "averagePrice", "marginType"}]} of the forwarded "symbolFilter"; the open
// count {"openCount"}; funding {symbol: {"fundRate", "fundTime"}}; the fills
// cache {"count", "endTime"} (milliseconds, handed back as "startTime"); a
// transfer moves USDT between spot and the futures wallet.
// Operations: "createOrder", "getOrder", "getOrderByClientId",
// "getOpenOrders", "getOrders", "orderTrade", "cacheOrderTrade",
// "cancelOrder", "balance", "positionMode", "position", "adjustLeverage",
// "adjustMarginMode", "maxSize", "getTradeFee", "getFundRatio",
// "fundDetails" and "transfer".
std::vector<SimRoute> sim_bitget_routes(SimBitgetOptions options = {});

// The routes added to `exchange` and, when the engine is up already, told
// to `host` as the exchange answers them.
void add_bitget_routes(SimExchange& exchange, TestHost* host, SimBitgetOptions options = {});

}  // namespace support
