// Bitget's v1 order bodies of an order intent, beside the v1 tables: the
// futures placeOrder body and the spot one. Each is built before anything is
// asked of the host, so an order that cannot go out is refused here.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/bitget/v2/bitget_v2_order_params.h"
#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::bitget::v1::bitget_v1_order_params {

using common::order_intent::OrderIntent;
using lib::Json;
using v2::bitget_v2_order_params::SpotPlaces;

// What the futures body reads of the object beside the intent.
struct FutureAccount {
  std::string symbol;
  Json margin_coin = nullptr;
  std::string position_mode;  // "both" (one-way) or "dual" (hedge); the caller has checked it
};

// In the order Bitget receives it: symbol, marginCoin, size (null without an
// amount), price (limit orders), side (one-way "buy_single"/"sell_single",
// hedge "open_long", "close_long", "open_short", "close_short"),
// "reduceOnly" "true" on a one-way close unless released, orderType and
// timeInForceValue (maker "limit"/"post_only", taker "limit"/"normal",
// market "market"/"normal"), then clientOid. std::invalid_argument, nothing
// to send, for a limit order without a price.
Json future_order_params(const OrderIntent& intent, const FutureAccount& account,
                         const std::optional<std::string>& client_id);

// symbol, side, orderType, then a limit order's quantity, price and force
// ("post_only" maker, "normal" taker), a market order's force "normal" and
// quantity, then clientOrderId. The quantity is sized as the v2 spot body's
// size is, with the same refusals.
Json spot_order_params(const OrderIntent& intent, const std::string& symbol, const SpotPlaces& places,
                       const std::optional<std::string>& client_id);

}  // namespace exchange_v2::bitget::v1::bitget_v1_order_params
