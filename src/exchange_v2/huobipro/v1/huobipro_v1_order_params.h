// Huobi's order bodies from what an order verb asks for. Contracts count
// whole contracts ("volume") and tell a close by "offset" in two-way mode or
// by "reduce_only" in one-way mode; the USDT swap's unified account takes
// its own field names. Spot orders name their type ("buy-limit-maker") and a
// market buy spends a quote value. The request clients put the contract or
// the pair and the account in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_order_params {

using common::order_intent::OrderIntent;
using lib::Json;

// The field names of a contract order body.
enum class BodyFamily {
  coin,     // coin-margined futures and swaps: "lever_rate" before the price
  classic,  // the USDT swap's cross and isolated paths: the price before "lever_rate"
  unified,  // the USDT swap's unified account: "side", "type", "position_side", no leverage or offset
};

// What the body reads of the data-access object's state.
struct ContractContext {
  std::string symbol;
  BodyFamily family = BodyFamily::coin;
  bool one_way = false;      // the position mode is one-way ("both"); two-way otherwise
  Json leverage = nullptr;   // the leverage held for the margin mode; null: not known yet
  std::string margin_mode;   // the unified body's "margin_mode"
  // Coin swaps send a market order that has a price as a limit 1 % through
  // it, rounded at these places; elsewhere a market order goes without price.
  bool market_through_price = false;
  std::int64_t price_places = 8;
  std::optional<std::string> client_id;     // the numeric client order id
  std::optional<std::string> channel_code;  // the futures partner code
};

// The whole contracts of an amount (a number or its text): 3 for 3.7; none
// for less than one contract or no number.
std::optional<std::int64_t> whole_contracts(const Json& amount);

// The body in Huobi's key order. std::invalid_argument, so nothing is sent,
// for an amount under one contract (never sent as 0) or, on the families
// that send "lever_rate", a leverage not known yet (never a guessed 5).
Json contract_order_params(const OrderIntent& intent, const ContractContext& context);

// "isDual", the host's mark of the position mode: "false" one-way, "true" two-way.
inline const char* is_dual_text(bool one_way) { return one_way ? "false" : "true"; }

// The places of a spot pair: of a coin amount and of a quote value.
struct SpotPlaces {
  std::int64_t amount = 8;
  std::int64_t assets = 8;
};

// {"symbol", "type", "amount", "price", "client-order-id"}: a limit order
// ("buy-limit", "sell-limit", the maker forms "buy-limit-maker" and
// "sell-limit-maker") with the caller's price and amount unrounded; a market
// order ("buy-market", "sell-market") without price, whose "amount" is a
// buy's quote value (the trade, else price x amount at the assets' places)
// or a sell's coins (trade / price at the amount's places, else the amount),
// left out when neither is given.
Json spot_order_params(const OrderIntent& intent, const std::string& symbol, const SpotPlaces& places,
                       const std::optional<std::string>& client_id);

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_order_params
