// The leg orders of the first-generation two-leg hedges and of the one-click
// funding hedges: the leg worked first (it may rest as a maker while the
// spread holds) and the leg that follows (taker or market only, every order
// cancelled at its first look), each a preset of the family's leg loop
// (leg_order.h) on a first-generation leg, and the twenty verbs that fix a
// leg's side, intent and price type. The engines differ only in policy:
// which of their flags an unknown outcome or an error sets (the owner's
// hooks) and how a run's result is shaped (the style).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::common::first_gen_leg_order {

using dao_v2::common::order_base::OrderPtr;
using lib::Json;

// How an engine's result reads: `positive` settles through the leg (its
// measured fee) and lists the ids of the orders that filled; `reverse`
// settles the same without the list; `one_click` neither snapshots nor
// settles, maps each filled order's id to {"id", "fee", "rebate", "price"},
// says the side ("is_bid") and tells a placement answered without ids.
enum class LegOrderStyle { positive, reverse, one_click };

// The hedge's four live spread ratios (none: not measured yet).
struct SpreadFigures {
  std::optional<double> high_open;
  std::optional<double> high_close;
  std::optional<double> low_open;
  std::optional<double> low_close;
};

// The first leg's spread re-check: raises LogException ("ratioHigh" /
// "ratioLow", the limit and the figure ×100 at `precision` places) when the
// figure of the direction (high first) and intent has gone back past
// `cancel_ratio`: an opening of the high side or a closing of the low side
// below it, the other two above it; equality holds, a figure of none never
// does, and neither direction always fails as "ratioHigh".
void regress_check(const SpreadFigures& figures, bool high, bool low, bool is_close, double cancel_ratio,
                   int precision);

// What the engine holding the verbs gives them.
struct LegOrderOwner {
  // stopping, sleep; `fail` sets the engine's error flag, `unknown` the flag of
  // an order whose outcome is unknown (the host line is the style's).
  leg_order::LegOwner loop;
  // The spread re-check of a first leg's order (see regress_check).
  std::function<void(const OrderPtr& one_order, double cancel_ratio, bool is_close)> check_ratio;
  // Openings are sized by coins (else by quote value); empty: by coins.
  std::function<bool()> is_equal_amount;
};

// The first leg: a maker re-checks the spread before each order and while it
// rests, and goes on as a taker (at the taker price, no slip) once refused
// after part of it filled; a taker or market order goes out whatever the
// checks say, at the reference price times its slip.
leg_order::LegRules first_leg_rules(const OrderPtr& leg, bool is_bid, bool is_close, const std::string& price_type,
                                    std::optional<double> cancel_ratio, const LegOrderOwner& owner);
// The following leg: no checks, ended by the stop with a line the host hears.
// With `is_must_market` its orders go out as market orders.
leg_order::LegRules second_leg_rules(LegOrderStyle style, const OrderPtr& leg, bool is_bid, bool is_close,
                                     bool is_must_market);

// The price a leg order goes out at: the reference times the taker slip
// ("limit") or the market slip ("market"), rounded at the leg's price places
// up for a buy and down for a sell; the reference itself for any other type
// or after an out-of-limit refusal.
Json slipped_price(const dao_v2::common::order_base::OrderBase& leg, const Json& reference, bool is_bid,
                   const std::string& price_type, bool out_of_limit);

class FirstGenLegOrders {
 public:
  FirstGenLegOrders(LegOrderStyle style, LegOrderOwner owner);

  LegOrderStyle style() const { return style_; }

  // One leg worked first, to its end: its result as the style shapes it.
  // Errors of its set-up and of the settlement reach the caller; those of
  // placing and watching end it with the owner's flags.
  asio::awaitable<Json> one_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                         Json amount = nullptr, Json trade = nullptr, Json sheet = nullptr,
                                         std::optional<double> cancel_ratio = std::nullopt,
                                         std::string price_type = "limit", bool is_down = false) const;
  // One following leg, to its end.
  asio::awaitable<Json> two_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                         Json amount = nullptr, Json trade = nullptr, Json sheet = nullptr,
                                         std::string price_type = "limit", bool is_down = false,
                                         bool is_must_market = false) const;

#define FIRST_GEN_ONE_VERB(name, is_bid, is_close, type)                                                    \
  asio::awaitable<Json> name(OrderPtr one_order, Json price, Json amount = nullptr, Json trade = nullptr, \
                             Json sheet = nullptr, std::optional<double> cancel_ratio = std::nullopt,    \
                             bool is_down = false) const;
  LEG_ORDER_PRIORITY_VERBS(FIRST_GEN_ONE_VERB)
#undef FIRST_GEN_ONE_VERB
#define FIRST_GEN_TWO_VERB(name, is_bid, is_close, type)                                                    \
  asio::awaitable<Json> name(OrderPtr one_order, Json price, Json amount = nullptr, Json trade = nullptr, \
                             Json sheet = nullptr, bool is_down = false) const;
  LEG_ORDER_FOLLOWING_VERBS(FIRST_GEN_TWO_VERB)
#undef FIRST_GEN_TWO_VERB
  // The sale that must go out at market (a true market order).
  asio::awaitable<Json> two_market_close_long(OrderPtr one_order, Json price, Json amount, Json trade, Json sheet,
                                              bool is_down, bool is_must_market) const;

 private:
  LegOrderStyle style_;
  LegOrderOwner owner_;
};

}  // namespace dao_v2::strategy::common::first_gen_leg_order
