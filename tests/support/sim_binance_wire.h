// What the Binance dialects of the simulated exchange share beside the
// relay's neutral records (sim_wire.h): the account a request is about.
#pragma once

#include <string>

#include "lib/json.h"
#include "support/sim_exchange.h"
#include "support/sim_wire.h"

namespace support::sim_binance_wire {

using namespace support::sim_wire;

// The account of the request's API key; on the margin paths its margin wallet.
std::string account_of(const SimExchange& exchange, const Json& payload);

}  // namespace support::sim_binance_wire
