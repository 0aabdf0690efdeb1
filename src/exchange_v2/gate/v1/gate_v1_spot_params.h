// Gate's spot order body from what an order verb asks for. A spot account
// holds no positions, so long and short only choose the side; the style
// gives the order type and time in force as on contracts. Amounts are cut
// down to the pair's places, never rounded up, so that a sell never asks
// for more than the free coin; prices are rounded to the nearest.
#pragma once

#include <cstdint>
#include <string>

#include "exchange_v2/gate/v1/gate_v1_order_params.h"
#include "lib/json.h"

namespace exchange_v2::gate::v1::gate_v1_spot_params {

using gate_v1_order_params::Style;
using lib::Json;

// The places of the pair: of a price, of a coin amount, of a quote value.
struct Places {
  std::int64_t price = 8;
  std::int64_t amount = 8;
  std::int64_t assets = 8;
};

struct SpotOrder {
  Style style = Style::taker;
  bool buy = true;       // open long and close short buy; the others sell
  Json price = nullptr;  // as the caller gave them; null when absent
  Json amount = nullptr;  // coins
  Json trade = nullptr;   // a market order's quote value
};

// The amount cut down to `places` and written with exactly that many
// decimals ("2.0000"; with 0 places the whole part, "12" for 12.9).
// std::invalid_argument for a value that is no number.
std::string format_amount(const Json& amount, std::int64_t places);
// The price rounded to the nearest at `places` and written with exactly that
// many decimals ("100.50"; "13" for 12.6 at 0 places).
std::string format_price(const Json& price, std::int64_t places);

// The body without "currency_pair" (the client puts it first) and "text":
// a limit order {"price", "amount", "side", "type" "limit", "time_in_force"
// "poc" (maker) or "gtc" (taker)}, each of price and amount only when
// given; a market order {"side", "type" "market", "time_in_force" "ioc",
// "amount"}: a buy's quote value (the trade as given, else price x amount
// cut down at the assets' places), a sell's coins (the amount, else trade /
// price cut down at the amount's places), left out when neither is given.
// std::invalid_argument, nothing to send, for a market sell by value
// without a price above 0 or a figure that is no number.
Json spot_order_params(const SpotOrder& order, const Places& places);
// The same body for an order verb's intent (its kind, side, price, amount and trade).
Json spot_order_params(const common::order_intent::OrderIntent& intent, const Places& places);

}  // namespace exchange_v2::gate::v1::gate_v1_spot_params
