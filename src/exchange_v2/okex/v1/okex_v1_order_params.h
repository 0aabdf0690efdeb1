// OKX's order bodies of an order intent, one builder per product beside the
// OKX table: spot, margin, swaps and dated futures, options. The client puts
// instId first where a body lacks it; clOrdId and tag follow. Numbers go as
// plain decimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::okex::v1::okex_v1_order_params {

using common::order_intent::OrderIntent;
using lib::Json;

// The account's OKX position modes: one-way and hedge.
inline constexpr const char* NET_MODE = "net_mode";
inline constexpr const char* LONG_SHORT_MODE = "long_short_mode";
// OKX's account level that trades no contracts.
inline constexpr const char* SPOT_MODE_LEVEL = "1";
// The intent names no size: a contract order is sized in contracts.
inline constexpr std::string_view NO_ORDER_SIZE_TEXT = "下单数量有误";
// The refusal of a market order whose size cannot be worked out.
inline constexpr std::string_view MARKET_SIZE_TEXT = "市价单缺少价格，无法计算下单数量";

// OKX's order type and side of an intent.
constexpr const char* order_type(common::order_intent::Kind kind) {
  if (kind == common::order_intent::Kind::maker) return "post_only";
  if (kind == common::order_intent::Kind::market) return "market";
  return "limit";
}
constexpr const char* okx_side(common::order_intent::Side side) {
  return side == common::order_intent::Side::buy ? "buy" : "sell";
}

// The market size of an intent, as spot and margin send it: a buy's quote
// value (trade, else price x amount at `assets_precision`), a sell's coin
// amount (amount, else trade / price cut down at `amount_precision`); null
// when the intent gives neither. A buy by amount or a sell by value without
// a positive price raises CommonException (304, MARKET_SIZE_TEXT), so that
// nothing is sent.
Json market_size(const OrderIntent& intent, std::int64_t assets_precision, std::int64_t amount_precision);

// The spot order body of an intent, in the key order OKX receives it:
// instId, px (null for a market order), tdMode, sz (the coin amount; a
// market order's size by market_size, left out when there is none), side,
// ordType ("post_only", "limit", "market"). Raises as market_size does.
Json spot_order_body(const OrderIntent& intent, const std::string& symbol, const std::string& td_mode,
                     std::int64_t assets_precision, std::int64_t amount_precision);

// What a margin order body depends on beside the intent.
struct MarginOrderContext {
  std::string symbol;
  bool isolated = false;
  std::optional<std::string> ccy;
  std::string account_type = "2";
  std::int64_t assets_precision = 8;
  std::int64_t amount_precision = 8;
};

// The margin order body of an intent, in the key order OKX receives it:
// instId, px (null for a market order), sz (the coin amount of a priced
// order), tdMode ("isolated" or "cross"), ccy, reduceOnly (closes at level 2,
// and isolated closes at level 3, unless the intent's extra holds
// "must_reduce_only" false), side, ordType, then a market order's sz.
// Raises as market_size does.
Json margin_order_body(const OrderIntent& intent, const MarginOrderContext& context);

// The OKX order body of a swap or dated-futures intent, in the order OKX
// receives it: side, ordType ("post_only" maker, "limit" taker, "market"),
// sz (contracts), px (not on market orders), tdMode ("isolated" or "cross"),
// posSide ("net" in one-way mode, else the intent's side; hedge form while
// the mode is unknown), and reduceOnly true on one-way closes unless the
// caller's extra holds "must_reduce_only" false. Raises CommonException
// 10008 for an intent without a size, so nothing is sent.
Json contract_order_body(const OrderIntent& intent, bool isolated, const std::optional<std::string>& position_mode);
// The OKX order body of an option intent: side, ordType (a market verb is a
// limit at the caller's price), sz, px when there is one, and tdMode "cash"
// at account level 1, else by `isolated`. No position side, no reduceOnly.
// Raises as above for an intent without a size.
Json option_order_body(const OrderIntent& intent, bool isolated, const std::string& account_type);

}  // namespace exchange_v2::okex::v1::okex_v1_order_params
