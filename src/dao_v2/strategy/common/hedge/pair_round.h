// The placement of one round of a two-leg hedge on first-generation legs,
// once the hedge has sized and checked it: the legs named by role (the leg
// that sells to open and the one that buys), placed through the family's
// leg orders (common/first_gen_leg_order), each booked by the hedge as it
// ends, between the order phase's "start" and "finish". Written once for
// every hedge whose legs trade this way; a hedge states only its options:
//   - the placement: both legs at once unless a leg's price type is "maker"
//     (it leads, the primary when both are, and the other follows for what
//     it filled), or strictly one after the other with a step between them;
//   - the gate of the following leg (e.g. no error mark and no unknown
//     outcome in the run), beyond the leader's fill;
//   - a closing follower sized by the share of its close that matches the
//     leader's fill, the rest returned to the hedge to carry;
//   - per leg: a leg placed second still through the first-leg verbs.
// The round tells the hedge how it ended (RoundEnd); what the hedge does
// about legs left unequal (the imbalance line below, a stop) is its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::pair_round {

namespace asio = boost::asio;
using hedging_base::HedgeLeg;
using hedging_base::HedgingBase;
using lib::Json;

// A leg's role in the hedge: it sells to open (and buys back to close), or
// buys to open (and sells to close).
enum class Role { seller, buyer };

// One leg of a round.
struct LegPlan {
  HedgeLeg& leg;
  Role role;
  bool is_close;
  std::string price_type;
  double price;
  // The leg's size: a coin amount, sheets (a close), a value; its own
  // fields go to its verb as they are when it is placed.
  Json amount = nullptr;
  Json sheet = nullptr;
  Json trade = nullptr;
  std::optional<double> cancel_ratio = std::nullopt;
  bool is_down = false;
  // Following a leader without a step between them: the coin amount of
  // this leg from the coin the leader filled (its sheets and value dropped).
  std::function<double(double)> follow = nullptr;
  // The leg's figures booked from its result (the default booking's).
  std::function<void(const Json&)> book = nullptr;
  // Placed second, it still goes through the first-leg verbs (as a taker
  // or at market, without a spread re-check), else the following-leg ones.
  bool first_leg_verbs = false;
};

// How a round places its legs.
enum class Placement {
  // Both at once, unless a leg's price type is "maker": it leads (the
  // primary when both are) and the other follows.
  together,
  // Strictly one after the other: the leg of `Round::first` leads.
  in_order,
};

// How a round ended.
enum class Stop {
  none,            // both legs placed
  nothing_filled,  // the leader filled nothing: no follower
  gated,           // the leader filled, the gate kept the follower back
  refused,         // the leader filled, the follower could not be sized or the step between refused
};

struct RoundEnd {
  Stop stop = Stop::none;
  // Each role's result; null when its leg was not placed (or raised).
  Json seller = nullptr;
  Json buyer = nullptr;
  // A closing sized by share: the sheets of its plan each leg did not close
  // (the leader's unfilled part and the follower's unmatched share).
  double seller_rest = 0;
  double buyer_rest = 0;
  // A follower went after the leader's fill and filled nothing itself.
  bool follower_unfilled = false;

  // The legs may stand unequal: the leader traded and the follower did not go.
  bool one_legged() const { return stop == Stop::gated || stop == Stop::refused; }
};

struct Round {
  std::optional<LegPlan> seller, buyer;
  Placement placement = Placement::together;
  Role first = Role::buyer;
  // Beyond the leader's fill, whether the follower may go (none: always).
  std::function<bool()> may_follow;
  // A closing's follower closes the share of its sheets that matches the
  // leader's fill (multi_leg::matching_share), the rest returned; else it
  // follows by `follow`.
  bool close_by_share = false;
  // The step between a leader's fill and its follower, which may size the
  // follower; false places no follower.
  std::function<asio::awaitable<bool>(const Json& first_fill, LegPlan& second)> between;
  // A leg booked as it ended, whatever it filled; `last`: no leg of the
  // round is booked after it. None: the plan's `book`, then the leg's
  // finish line.
  std::function<asio::awaitable<void>(LegPlan& plan, Json response, bool last)> booked;
  // After both legs were booked, however the round ended (not after an error).
  std::function<void()> after;
  // After the "finish" state: what the legs' bookings left running, awaited;
  // its error goes on unless the round's own came first.
  std::function<asio::awaitable<void>()> settled;
};

// A result that filled more than nothing.
bool filled(const Json& response);

// The leg's verb: first (it may rest as a maker), or following (taker or
// market, never resting), unless it keeps the first-leg verbs. Its side is
// its role's, closing or not.
asio::awaitable<Json> place_leg(const first_gen_leg_order::FirstGenLegOrders& orders, LegPlan& plan, bool first);

// The legs of `round`, by its placement, each booked.
asio::awaitable<RoundEnd> run_round(HedgingBase& hedge, const first_gen_leg_order::FirstGenLegOrders& orders,
                                    Round& round);

// The legs between "start" and "finish": run_round, then `after`; then
// `settled`; the first error goes on last.
asio::awaitable<RoundEnd> place_round(HedgingBase& hedge, const first_gen_leg_order::FirstGenLegOrders& orders,
                                      Round& round);

// One leg's figure in the imbalance line: its pair's name, its value and unit.
struct ImbalanceLeg {
  std::string name;
  double value = 0;
  std::string unit;
};

// The "positionImbalance" line of unequal legs (log type "error"), through
// `via`: both legs' figures and their difference, in the second's unit.
void tell_imbalance(const hedging_base::OrderPtr& via, const ImbalanceLeg& first, const ImbalanceLeg& second,
                    double change);

}  // namespace dao_v2::strategy::common::pair_round
