// The relay's Gate dialect over the simulated exchange (sim_gate.cpp), built
// into every SimExchange.
#pragma once

#include <string>
#include <vector>

#include "support/sim_exchange.h"

namespace support {

// A Gate pair of `coin` against USDT as Gate names it: the spot pair ("btc",
// "btc_usdt:gate", "BTC_USDT", amounts of 4 places), or for `product` "swap"
// the USDT perpetual ("btc_usdt_swap:gate", "BTC_USDT") and for "future" a
// delivery contract ("btc_usdt_future:gate", "BTC_USDT_20270326"), in whole
// contracts of `contract_value` coins (Gate's quanto multiplier), their pair
// record's "api_type" the settlement currency "usdt".
SimPair gate_pair(const std::string& coin, const std::string& product = "spot", double contract_value = 0.01);

// The relay paths under "/gate/v6/" (spot and the wallet transfer),
// "/gate/swap/v6/" (perpetuals) and "/gate/future/v6/" (delivery), with
// Gate's meaning and the exchange path and method each must carry:
//
// Spot orders {"currency_pair", "side", "type", "time_in_force", "price",
// "amount", "text"}: "poc" is post-only, a market buy's "amount" its value in
// the quote currency and a market sell's a coin amount, a limit order's
// "amount" and "price" no finer than the pair's places. Contract orders
// {"contract", "size", "price", "tif", "reduce_only", "text"}: "size" a
// signed whole number of contracts (a buy above 0, a sell below, 0
// refused), price "0" with tif "ioc" a market order, and the host's
// position-mode marker "isDual" ("true" or "false" beside "dbkey") must fit
// the account's mode (else 11002); on a dual account the sign and
// "reduce_only" choose the side (a reduce-only sell closes the long). A
// client id "text" is "t-" and at most 28 more letters, digits, "_", "-" or
// ".".
//
// Each answer is the relay's record: orders and fills as every venue's
// (sim_wire.h, contract sizes in contracts); balances {"balance": {ASSET:
// {"total", "free"}}} of the assets forwarded in "coin" that the account
// holds, on contracts the futures wallet with "positionType" "both" or
// "double"; positions {"positions": [{"symbol", "marginType", "leverage",
// "side", "total", "free", "averagePrice"}]} of the pair's sides even at size
// 0 ("both" signed), the mode's own path only ("dual_comp" with "dualMode"
// "double" on a dual account); leverage "0" is cross (a perpetual's limit in
// "cross_leverage_limit"), another leverage isolated; the fee {"info":
// [{"openMaker", ...}]}, funding {contract: {"fundRate", "fundTime"}}, the
// fills cache {"count", "endTime"} (seconds, handed back as "from"), and a
// transfer moves the asset between the spot balance and the futures wallet.
// Operations: "createOrder", "getOrder", "getOrderByClientId",
// "getOpenOrders", "getOrders", "orderTrade", "cacheOrderTrade",
// "cancelOrder", "balance", "position", "adjustLeverage", "getTradeFee",
// "getFundRatio", "fundDetails" and "transfer".
std::vector<SimRoute> sim_gate_routes();

}  // namespace support
