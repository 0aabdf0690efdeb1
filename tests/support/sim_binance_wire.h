// What the Binance dialects of the simulated exchange share beside the
// relay's neutral records (sim_wire.h), and the Bybit one with them: the
// account a request is about and the futures wallet record.
#pragma once

#include <string>

#include "lib/json.h"
#include "support/sim_exchange.h"
#include "support/sim_wire.h"

namespace support::sim_binance_wire {

using namespace support::sim_wire;

// The account of the request's API key; on the margin paths its margin wallet.
std::string account_of(const SimExchange& exchange, const Json& payload);

// An account's futures wallet as the relay answers it: {"balance": {asset:
// {"total", "free"}}, "total": {"walletBalance", "unrealizedProfit",
// "availableBalance"} of USDT}; `only_asset` (upper case) keeps that one asset.
Json futures_wallet_reply(const SimExchange& exchange, const std::string& account, const std::string& only_asset = "");

}  // namespace support::sim_binance_wire
