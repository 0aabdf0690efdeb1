// What the Binance dialects of the simulated exchange share beside the
// relay's neutral records (sim_wire.h), and the Bybit one with them: the
// account a request is about, the futures wallet record, and what the USD-M
// and COIN-M dialects share (the contract a request is about, the position
// entry and the routes both answer alike, sim_binance_usd.cpp).
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "support/sim_exchange.h"
#include "support/sim_wire.h"

namespace support::sim_binance_wire {

using namespace support::sim_wire;

// The account of the request's API key; on the margin paths its margin wallet.
std::string account_of(const SimExchange& exchange, const Json& payload);

// An account's futures wallet as the relay answers it: {"balance": {asset:
// {"total", "free"}}, "total": {"walletBalance", "unrealizedProfit",
// "availableBalance"} of `totals_asset`}; `only_asset` (upper case) keeps
// that one asset; an empty `totals_asset` leaves "total" out.
Json futures_wallet_reply(const SimExchange& exchange, const std::string& account, const std::string& only_asset = "",
                          const std::string& totals_asset = "USDT");

// The contract pair a futures request is about: the one of `symbol` on the
// request's market, else the host's bookkeeping key; SimError 10018 for none.
SimPair contract_of(const SimExchange& exchange, const Json& payload, const std::string& symbol);
// The same for the symbol of the call's own parameters.
SimPair contract_of(const SimExchange& exchange, const Json& payload);

// One side of a position as the futures position query lists it:
// {"symbol", "side", "total", "free", "averagePrice"}.
Json position_entry(const SimPositionEntry& entry);

// The futures routes USD-M and COIN-M answer alike under their relay prefix
// ("/binance/usd/v6/"): placement by position mode, details, cancels, open
// orders, fills, fees, the position mode, leverage changes, margin type and
// funding. An inverse pair's order records carry their cost in the coin, the
// average as the sheets' value over it and the fees as the coin's.
std::vector<SimRoute> future_routes(const std::string& relay);

}  // namespace support::sim_binance_wire
