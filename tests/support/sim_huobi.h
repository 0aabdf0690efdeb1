// The relay's Huobi dialect over the simulated exchange (sim_huobi.cpp), for
// a test to add with SimExchange::add_routes (and to its host).
#pragma once

#include <string>
#include <vector>

#include "support/sim_exchange.h"

namespace support {

// A Huobi spot pair of `coin` against USDT as Huobi names it: "btc",
// "btc_usdt:huobipro", symbol "btcusdt" (lower case), amounts of 4 places.
SimPair huobi_pair(const std::string& coin);

// A USDT-margined perpetual of `coin` as Huobi lists it: "btc_usdt_swap:huobipro",
// contract code "BTC-USDT", whole contracts of `contract_value` coins.
SimPair huobi_swap_pair(const std::string& coin, double contract_value);

// Puts an account of the USDT swap in the union asset mode (multi-asset
// margin), whose requests take the unified account's paths, or back in the
// single-asset one (every account's mode until set).
void set_huobi_union_account(const std::string& account, bool union_mode);

// The spot account id the account list names for an account of the exchange.
std::int64_t huobi_spot_account_id(const std::string& account);

// The relay paths under "/huobipro/v2/" with Huobi's meaning, each checked
// for the exchange path and method it must carry:
//
// Orders {"symbol", "account-id", "type", "amount", "price",
// "client-order-id"}: "account-id" must be the key's spot account (from
// "accountId", {"spotid"}); "buy-limit" and "sell-limit" rest, the
// "-limit-maker" forms are post-only, "buy-market" spends its "amount" of the
// quote currency and "sell-market" sells its "amount" of the coin; a limit
// order's price and amount no finer than the pair's places; a client id of
// at most 64 letters and digits. Cancels by the order id in the path or by
// the body's "client-order-id". Each answer is the relay's record (orders
// and fills as every venue's, sim_wire.h); balances {"balance": {ASSET:
// {"total", "free"}}} of the assets forwarded in "coin"; the fee {"info":
// [{"symbol", "open_maker", "open_taker", "close_maker", "close_taker"}]};
// the fills cache {"count", "endId", "endTradeId"} (the last fill's id, handed
// back as "from"); the partner codes {"spot_brokerid", "future_brokerid"}.
// Operations: "accountId", "getBrokerInfo", "createOrder", "getOrder",
// "getOrderByClientId", "getOpenOrders", "getOrders", "orderTrade",
// "cacheOrderTrade", "cancelOrder", "balance" and "getTradeFee".
//
// And under "/huobipro/swap/usdt/v2/" the USDT-margined swap of an account
// with a normal key: each request must name the margin
// model of the pair on the account and take its family's path
// ("swap_cross_*" or "swap_*"); orders of whole contracts ("volume"), the
// account's leverage as "lever_rate", "offset" "both" with "reduce_only" 1
// one-way or "open"/"close" on a hedge account, the host's "isDual" the
// account's, a digits-only "client_order_id" that fits a long and a
// "channel_code". An account in the union asset mode takes the unified
// paths ("/v5/...") and the unified order body ("side", "type",
// "margin_mode", "position_side", no leverage or offset); its leverage
// change keeps the classic path. Operations: "account", "assetMode", "positionMode",
// "balance", "position", "createOrder", "getOrder", "getOrderByClientId",
// "getOpenOrders", "getOrders", "orderTrade", "cancelOrder",
// "adjustLeverage", "getTradeFee" and "getFundRatio".
std::vector<SimRoute> sim_huobipro_routes();

// Adds those routes to `exchange` and, when a host is given, has the host
// answer their paths from it.
void add_huobipro_routes(SimExchange& exchange, TestHost* host);

}  // namespace support
