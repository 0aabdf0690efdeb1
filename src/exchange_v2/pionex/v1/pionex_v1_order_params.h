// Pionex's order bodies from what an order verb asks for. Spot: maker and
// taker orders are both plain "LIMIT" orders (Pionex spot has no post-only
// type here, so a maker order rests only because of its price); a market buy
// is sized by the quote it spends ("amount"), a market sell by its coins
// ("size"). Perpetuals: "POSTONLY", "LIMIT" or "MARKET_QTY", always sized in
// coins, with the position side the account's mode asks for. An order that
// cannot be sized or priced is refused here, so nothing is sent for it.
#pragma once

#include <cstdint>
#include <string>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::pionex::v1::pionex_v1_order_params {

using lib::Json;
namespace oi = common::order_intent;

// The places of the pair: of a price, of a coin amount, of a quote value.
struct Places {
  std::int64_t price = 8;
  std::int64_t amount = 8;
  std::int64_t assets = 8;
};

// A spot price: the double rounded to the nearest at `places` (ties to even
// on its stored value: 2.675 at 2 is "2.67"; at 0 places 2.9 is "3").
// std::invalid_argument for a value that is no number.
std::string format_price(const Json& price, std::int64_t places);
// A spot amount and both perpetual figures: at 0 places the whole part, cut
// (5.9 is "5"); else rounded to the nearest with exactly `places` decimals
// (1.236 at 2 is "1.24", 0.1 at 4 is "0.1000").
std::string format_amount(const Json& amount, std::int64_t places);

// The spot body without "symbol", "clientOrderId" and "brokerId":
// {"price", "size", "side", "type" "LIMIT"} for maker and taker orders,
// {"side", "type" "MARKET", "amount" or "size"} for market orders.
// std::invalid_argument, nothing to send, for a limit order without price or
// size, a market order without amount and value, a market buy by amount
// without a price above 0, a market sell by value without one.
Json spot_order_params(const oi::OrderIntent& intent, const Places& places);

// The perpetual body without "symbol", "clientOrderId" and "brokerId".
// `dual`: the account is in hedge mode ("positionSide" LONG or SHORT, never
// reduce-only); otherwise one-way ("positionSide" BOTH, a close reduce-only
// unless the caller's extra releases it). std::invalid_argument for a limit
// order without price or size and a market order without size.
Json swap_order_params(const oi::OrderIntent& intent, const Places& places, bool dual);

}  // namespace exchange_v2::pionex::v1::pionex_v1_order_params
