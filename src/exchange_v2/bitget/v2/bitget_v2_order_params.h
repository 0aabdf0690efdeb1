// Bitget's v2 order bodies of an order intent, beside the v2 tables: the
// futures place-order body and the spot one. Each is built before anything
// is asked of the host, so an order that cannot go out is refused here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::bitget::v2::bitget_v2_order_params {

using common::order_intent::OrderIntent;
using lib::Json;

// What the futures body reads of the object beside the intent.
struct FutureAccount {
  std::string symbol;
  Json margin_coin = nullptr;
  Json product_type = nullptr;  // "USDT-FUTURES"
  std::optional<std::string> margin_mode;  // "isolated", "cross" or none
  std::string position_mode;  // "both" (one-way) or "dual" (hedge); the caller has checked it
};

// In the order Bitget receives it: symbol, marginCoin, productType, size
// (null without an amount), price (limit orders), marginMode ("isolated" or
// "crossed", none while unknown), side; in one-way mode "reduceOnly" "YES"
// on a close unless released, in hedge mode the side of the position and
// "tradeSide" "open"/"close"; orderType and force (maker "limit"/"post_only",
// taker "limit"/"gtc", market "market"/"gtc"), then clientOid. A market order
// carries no price. std::invalid_argument, nothing to send, for a limit
// order without a price.
Json future_order_params(const OrderIntent& intent, const FutureAccount& account,
                         const std::optional<std::string>& client_id);

// The places of a spot pair.
struct SpotPlaces {
  std::int64_t price = 8;
  std::int64_t amount = 8;
};

// symbol, side, orderType ("limit"/"market"), force ("post_only" maker,
// "gtc" otherwise), size, price (limit orders with one), clientOid. A
// market buy is sized in the quote currency: the trade value as given, else
// price x amount rounded at the price's places (at most 6); a market sell
// in coins: trade / price rounded at the amount's places (null for a price
// of 0), else the amount; a limit order its amount. std::invalid_argument,
// nothing to send, for a market buy with neither a value nor a price and
// amount, or a limit order with neither an amount nor a price.
// The size of a spot order as described above, before its text: none for a
// market sell or a limit order without one. The same refusals.
std::optional<Json> spot_size(const OrderIntent& intent, const SpotPlaces& places);
Json spot_order_params(const OrderIntent& intent, const std::string& symbol, const SpotPlaces& places,
                       const std::optional<std::string>& client_id);

}  // namespace exchange_v2::bitget::v2::bitget_v2_order_params
