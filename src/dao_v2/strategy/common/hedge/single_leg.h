// One order intent carried to its end on one first-generation leg: sized in
// sheets, coins or quote value, priced as a maker, a taker or at market,
// checked against the pair's limits, the spread and the account, placed,
// watched, replaced when the book moves, and accounted with its fees. The
// loop is the family's leg loop (leg_order.h) under the leg's own rules; the
// twelve intents fix the side, the intent and the price mode.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::common::single_leg {

using dao_v2::common::order_base::OrderPtr;
using lib::Json;

// One intent. The size is `sheet` when given (cut to the pair's places),
// else on a closing `amount` or `trade`, on an opening `amount` alone when
// the leg sizes openings by amount, `trade` alone otherwise.
struct OpenOrder {
  Json price = nullptr;  // the first pricing's previous price
  bool is_bid = true;
  bool is_close = false;
  Json amount = nullptr;
  Json trade = nullptr;
  Json sheet = nullptr;
  // The spread limit that must hold before each placement and while an order rests; none: no check.
  Json cancel_ratio = nullptr;
  bool is_maker = true;
  std::string price_type = "limit";  // or "market"
};

// The rules of the leg loop for `order` on `leg` (a first-generation leg).
leg_order::LegRules leg_rules(const OrderPtr& leg, const OpenOrder& order);

// The loop's hooks onto a first-generation leg: each order placed through the
// leg's policy, as the type `placed_as` makes of the loop's price type (empty:
// that type); its fee ratio by role; its fill with the fee estimate.
void leg_hooks(leg_order::LegRules& rules, const OrderPtr& leg, bool is_bid, bool is_close,
               std::function<std::string(const std::string&)> placed_as = {});

// Runs `order` on `leg` and answers its summary: {"order_id" (the last
// placed), "sheet", "amount", "price" (the average), "fee_ratio" (of the
// last placed), "fee", "use", "rebate", "is_finish" (no size was cut to the
// free balance), "is_stop", "is_fee_for_balance"}. Errors of its start and
// of the closing fee measurement reach the caller; those of placing and
// watching end the run with the leg's error mark.
asio::awaitable<Json> open_order(OrderPtr leg, OpenOrder order);

// The intents, X(name, is_bid, is_close, is_maker, price type).
#define SINGLE_LEG_INTENTS(X)                              \
  X(maker_open_long, true, false, true, "limit")          \
  X(taker_open_long, true, false, false, "limit")         \
  X(market_open_long, true, false, false, "market")       \
  X(maker_open_short, false, false, true, "limit")        \
  X(taker_open_short, false, false, false, "limit")       \
  X(market_open_short, false, false, false, "market")     \
  X(maker_close_long, false, true, true, "limit")         \
  X(taker_close_long, false, true, false, "limit")        \
  X(market_close_long, false, true, false, "market")      \
  X(maker_close_short, true, true, true, "limit")         \
  X(taker_close_short, true, true, false, "limit")        \
  X(market_close_short, true, true, false, "market")

#define SINGLE_LEG_INTENT(name, is_bid, is_close, is_maker, price_type)                                      \
  asio::awaitable<Json> name(OrderPtr leg, Json price, Json amount = nullptr, Json trade = nullptr, \
                             Json cancel_ratio = nullptr, Json sheet = nullptr);
SINGLE_LEG_INTENTS(SINGLE_LEG_INTENT)
#undef SINGLE_LEG_INTENT

}  // namespace dao_v2::strategy::common::single_leg
