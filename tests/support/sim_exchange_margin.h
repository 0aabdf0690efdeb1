// The records of the simulated exchange's margin wallets (the wallets
// themselves are SimExchange's; see "margin accounts" there). The Binance
// margin dialect over them is sim_binance_margin_routes().
#pragma once

#include <cstdint>
#include <string>

#include "lib/json.h"

namespace support {

class SimExchange;

// What a margin wallet owes of one asset.
struct SimLoan {
  double borrowed = 0;
  double interest = 0;               // charged and not yet repaid
  std::int64_t charged_until = 0;    // wall milliseconds the interest has been charged up to
};

// One asset of a margin wallet as the venue reports it: what is held (the
// borrowed coin included), what open orders leave free, and what is owed.
struct SimMarginAsset {
  double total = 0;
  double free = 0;
  double borrowed = 0;
  double interest = 0;
};

// The margin wallet a Binance margin request is about: the cross one of its
// key, or the isolated one of the pair it names (isIsolated "TRUE" with
// "symbol", or "isolatedSymbol", or the isolated balance query's "symbols").
std::string sim_binance_margin_wallet(const SimExchange& exchange, const lib::Json& payload);
// Whether a forwarded request goes to the Binance margin paths.
bool is_binance_margin_request(const lib::Json& payload);

}  // namespace support
