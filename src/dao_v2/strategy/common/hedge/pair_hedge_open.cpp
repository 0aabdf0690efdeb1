// The opening round of either direction, over the roles of the template:
// the slice and its floor, the budgets left, equal sizing, the free
// balances (cached, then fresh), the lag correction, the order limits and
// the balance checks, then both legs through the round placement (a
// flow-funded round moves the leader's proceeds to the contract account
// before the follower), the fee settlement, the imbalance line and the stops.
#include "dao_v2/strategy/common/hedge/pair_hedge.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "dao_v2/common/leg_policy.h"
#include "dao_v2/strategy/common/hedge/first_gen_fills.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/common/hedge/pair_round.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::pair_hedge {

namespace {

namespace dec = lib::decimal_util;
using dec::Value;
using lib::number_util::plain_round;

constexpr std::string_view PRIMARY_SHORT_LOG = "%s primary 可用余额不足";
constexpr std::string_view SECONDARY_SHORT_LOG = "%s secondary 可用余额不足";

Value opening_value(const std::optional<double>& number) { return number ? Value(*number) : Value(); }
Json opening_json(const std::optional<double>& number) { return number ? Json(*number) : Json(nullptr); }
double opening_double(const Value& value) { return dec::finite_double(value).value_or(0); }

std::size_t opening_slot(Role role) { return role == Role::seller ? 0 : 1; }

// The balance check of a leg that has none before its money arrives.
asio::awaitable<void> opening_unchecked() { co_return; }

double opening_figure(const Json& response, const char* key) {
  return lib::number_util::get_number(response.value(key, Json(nullptr))).value_or(0);
}

// The leg reads and checks its free balance before the opening: every leg,
// but the contract of a flow-funded hedge, whose money arrives with the move.
bool opening_reads_free(const PairHedge& hedge, Role role) {
  return hedge.policy.funding != Funding::flow_funded || role != hedge.contract_role();
}

// What is left of a role's budget for this direction's openings: the
// budget (times the leverage where the policy says so) less what this run
// opened, cut to its places (a low-side remainder rounds half up where the
// policy says so).
double opening_budget_left(const PairHedge& hedge, const PairRoles& pair, Role role) {
  const HedgeLeg& leg = pair.leg(role);
  const DirectionBook& book = pair.book(role);
  const bool coin = pair.terms(role).budget == Unit::coin;
  const double budget = (coin ? leg.coin_init : leg.currency_init).value_or(0);
  const double times = hedge.policy.budget_times_leverage ? leg.leverage : 1;
  const double left = budget * times - (coin ? book.now_open_coin : book.now_open_currency);
  const int places = coin ? hedge.amount_precision : hedge.assets_precision;
  const bool half_up = !pair.is_high && hedge.policy.low_budget_rounds_half_up;
  return opening_double(half_up ? dec::digits_round(Value(left), places) : dec::digits_down(Value(left), places));
}

// A budget that sizes the openings: its role and what it has left.
struct BudgetLeft {
  Role role;
  double left;
};

// The smallest budget left of the roles whose budgets size the openings (a
// leg that carries no budget sizes nothing), the primary's on a tie; none
// when no budget sizes them.
std::optional<BudgetLeft> opening_least_left(const PairHedge& hedge, const PairRoles& pair) {
  std::optional<BudgetLeft> least;
  for (const Role role : {pair.role_of(hedge.primary), pair.role_of(hedge.secondary)}) {
    if (!pair.terms(role).sizes_opening || !hedge.budget_unit(pair.leg(role))) continue;
    const double left = opening_budget_left(hedge, pair, role);
    if (!least || left < least->left) least = BudgetLeft{role, left};
  }
  return least;
}

// The role an opening no budget cut is sized on.
Role opening_value_role(const PairHedge& hedge, const PairRoles& pair, const PairPrices& prices) {
  switch (hedge.policy.value_leg) {
    case ValueLeg::buyer:
      return Role::buyer;
    case ValueLeg::higher_priced:
    case ValueLeg::lower_priced: {
      // Equal prices give the value to the primary (high's seller).
      const bool higher = hedge.policy.value_leg == ValueLeg::higher_priced;
      const bool secondary = higher ? prices.secondary > prices.primary : prices.secondary < prices.primary;
      return secondary == pair.is_high ? Role::buyer : Role::seller;
    }
    case ValueLeg::primary:
      return pair.role_of(hedge.primary);
    case ValueLeg::seller:
      break;
  }
  return Role::seller;
}

// The slice as equal sizing made it: the common value (legs matched by
// value) or the common coin (matched by amount).
struct OpeningSizes {
  std::optional<double> trade;
  std::optional<double> amount;
};
OpeningSizes opening_sizes(const leg_sizing::LegSizingResult& sized) {
  return {dec::finite_double(sized.trade), dec::finite_double(sized.amount)};
}

// The leg's filled figures booked by the direction's opening booking.
asio::awaitable<void> book_opening(PairHedge& hedge, bool is_high, HedgeLeg& leg, Json response) {
  if (&leg == &hedge.primary) {
    if (is_high) {
      co_await hedge.primary_open_high_finish(std::move(response));
    } else {
      co_await hedge.primary_open_low_finish(std::move(response));
    }
  } else if (is_high) {
    co_await hedge.secondary_open_high_finish(std::move(response));
  } else {
    co_await hedge.secondary_open_low_finish(std::move(response));
  }
}

// The fees of the roles' orders of this opening read back and booked into
// their direction's figures, then the status record; a role's null result
// settles nothing.
asio::awaitable<void> settle_opening_fees(PairHedge& hedge, const PairRoles& pair, Json seller, Json buyer) {
  const auto fills_of = [&pair](Role role, Json response) {
    HedgeLeg& leg = pair.leg(role);
    first_gen_fills::FillSource source;
    if (!response.is_null()) source = first_gen_fills::fill_source(leg.dao);
    return first_gen_fills::LegFills{leg, std::move(source), std::move(response)};
  };
  const first_gen_fills::LegFills seller_fills = fills_of(Role::seller, std::move(seller));
  const first_gen_fills::LegFills buyer_fills = fills_of(Role::buyer, std::move(buyer));
  const bool seller_primary = &pair.seller == &hedge.primary;
  const first_gen_fills::LegFills& primary_fills = seller_primary ? seller_fills : buyer_fills;
  const first_gen_fills::LegFills& secondary_fills = seller_primary ? buyer_fills : seller_fills;
  PairHedge* h = &hedge;
  first_gen_fills::StatusSend send_info = [h] { return h->send_info(); };
  if (pair.is_high) {
    co_await first_gen_fills::high_finish(primary_fills, secondary_fills, hedge.assets_precision, send_info);
  } else {
    co_await first_gen_fills::low_finish(primary_fills, secondary_fills, hedge.assets_precision, send_info);
  }
}

// What an opening's follower takes of the leader's fill: its coin with the
// lag added (the follower is the corrected leg) or taken off, or its value
// (with the value lag where the orders take it).
struct FollowTerms {
  double lag = 0;
  double lag_value = 0;
  std::optional<pair_round::Role> behind;
};

// The follower sized from the leader's fill; false: it places nothing.
bool size_opening_follower(const PairHedge& hedge, const FollowTerms& terms, const Json& led,
                           pair_round::LegPlan& follower) {
  follower.sheet = nullptr;
  const bool behind = terms.behind == follower.role;
  if (hedge.is_equal_amount) {
    const std::optional<double> filled = lib::number_util::get_number(led.value("amount", Json(nullptr)));
    if (!filled) return false;
    const double amount = plain_round(behind ? *filled + terms.lag : *filled - terms.lag, hedge.amount_precision);
    if (!(amount > 0)) return false;
    follower.amount = amount;
    follower.trade = nullptr;
    return true;
  }
  const std::optional<double> filled = lib::number_util::get_number(led.value("use", Json(nullptr)));
  if (!filled || !(*filled > 0)) return false;
  double trade = *filled;
  if (hedge.policy.lag.orders_take_lag && terms.lag_value != 0) {
    trade = plain_round(behind ? trade + terms.lag_value : trade - terms.lag_value, hedge.assets_precision);
    if (!(trade > 0)) return false;
  }
  follower.trade = trade;
  follower.amount = nullptr;
  return true;
}

// What a flow-funded opening moves of the leader's fill: its coin, or the
// quote currency it raised, net of the fee where the fee was measured on
// the balance or the spot account cannot release the whole of it.
asio::awaitable<double> opening_move_amount(PairHedge& hedge, const PairRoles& pair, const Json& led) {
  const HedgeLeg& spot = pair.leg(hedge.spot_role());
  const bool coin = hedge.policy.move.asset == Unit::coin;
  const double gross = opening_figure(led, coin ? "amount" : "use");
  const int places = coin ? hedge.amount_precision : hedge.assets_precision;
  const double net = opening_double(
      dec::add(Value(gross), Value(opening_figure(led, "fee")), places, true));
  if (led.value("is_fee_for_balance", Json(false)) == Json(true)) co_return net;
  const std::string asset = (coin ? spot.order->coin_key : spot.order->currency_key).value_or("");
  const Json most = co_await dao_v2::common::leg_policy::of(*spot.order).get_max_withdraw(Json(asset));
  const std::optional<double> releasable = lib::number_util::get_number(most);
  co_return releasable && !(*releasable < gross) ? gross : net;
}

// The params of an opening's move that nobody can confirm: the contract's
// side and name, what the spot leg gave (its quote value when it bought, its
// coin when it sold) and the contract's name for that asset.
Json opening_unknown_params(const PairHedge& hedge, const PairRoles& pair, const Json& led) {
  const HedgeLeg& contract = pair.leg(hedge.contract_role());
  const bool spot_buys = hedge.spot_role() == Role::buyer;
  const std::string side = hedge.contract_role() == Role::seller ? "ask" : "bid";
  const std::optional<std::string>& key = spot_buys ? contract.order->currency_name : contract.order->coin_name;
  return one_click_accounts::round_transfer_params(side, contract.order->name, "open",
                                                   opening_figure(led, spot_buys ? "use" : "amount"),
                                                   key.value_or(""));
}

// The step between an opening's legs: a flow-funded round moves the
// leader's proceeds first (how it ended kept in `moved`), and no follower
// goes unless they arrived; then the follower is sized.
asio::awaitable<bool> follow_opening(PairHedge& hedge, const PairRoles& pair, FollowTerms terms, const Json& led,
                                     pair_round::LegPlan& follower, FlowMoved& moved) {
  const auto self = hedge.shared_from_this();
  if (hedge.policy.funding == Funding::flow_funded) {
    double amount = 0;
    if (hedge.is_transfer) amount = co_await opening_move_amount(hedge, pair, led);
    moved = co_await hedge.flow_move(pair, true, amount, opening_unknown_params(hedge, pair, led));
    if (moved != FlowMoved::done) co_return false;
  }
  co_return size_opening_follower(hedge, terms, led, follower);
}

}  // namespace

asio::awaitable<void> PairHedge::open_round(PairRoles pair, PairPrices prices, std::optional<double> cancel_ratio) {
  const auto self = shared_from_this();
  const bool by_coin = policy.slice == Unit::coin;
  const Given given = by_coin ? Given::amount : Given::trade;
  const auto price_of = [&pair, &prices](Role role) { return pair.price(role, prices); };

  // The slice, never below the legs' least order times min_multiple. A
  // pair without any least order counts 0 in the sums and stops a budget
  // only once nothing is left of it, unless the policy ends such a round.
  const std::optional<double> least = pair_least(pair, prices, policy.slice, min_multiple);
  if (!least && pair.is_high && policy.high_opening_needs_least) co_return;
  const double floor = least.value_or(0);
  const auto below_floor = [&least](double size) { return least ? *least > size : size <= 0; };
  const double open_check = std::max(open_trade.value_or(0), floor);

  // The smallest budget left, when it cannot carry this slice and one more
  // floor after it, opens all it has left, once that carries the floor; its
  // leg then sizes the legs.
  double slice = open_check;
  bool is_down = false;
  std::optional<Role> capped;
  const std::optional<BudgetLeft> least_left = opening_least_left(*this, pair);
  if (least_left && !(least_left->left > slice + floor)) {
    slice = least_left->left;
    capped = least_left->role;
    is_down = true;
    if (below_floor(slice)) {
      balance_enough = false;
      co_await finish(nullptr, Json(least_left->left), Json(open_check));
      co_return;
    }
  }

  // Equal sizing, on the leg a cut hands it to or on the value leg. A slice
  // of the spot's own coin is never rounded up past it; a value is rounded
  // down once a budget cut it, on the other leg too where the policy says.
  const Role value_role = opening_value_role(*this, pair, prices);
  const auto lead_of = [&](std::optional<Role> cut) { return cut && policy.cut_leads ? *cut : value_role; };
  const auto sized_by = [&](Role lead, double size, Rounding lead_rounding, Rounding other_rounding) {
    return opening_sizes(size_by_role(pair, prices, lead, given, size,
                                      lead == Role::seller ? lead_rounding : other_rounding,
                                      lead == Role::seller ? other_rounding : lead_rounding));
  };
  OpeningSizes sizes = sized_by(lead_of(capped), slice, Rounding{by_coin || is_down},
                                Rounding{!by_coin && is_down && policy.cut_rounds_both});
  // What a role's order takes of its balance, in the slice's unit.
  const auto use_of = [&](Role role) {
    const OrderPtr& order = pair.leg(role).order;
    const Value price(price_of(role));
    if (by_coin) return sizes.amount ? *sizes.amount : opening_double(order->cal_amount(price, nullptr, opening_value(sizes.trade)));
    return sizes.trade ? *sizes.trade : opening_double(order->cal_trade(price, nullptr, opening_value(sizes.amount)));
  };

  // The free balances in leg order: the cached ones only rule a slice out
  // without a request, unless a cut is raised back to the floor (the legs'
  // checks decide then); the fresh ones cap it, a budgeted leg's alone where
  // the policy says, weighed against the leg's matched order or the slice
  // as asked. What a leg may open with, at
  // its leverage and in the slice's unit: a coin-margined contract's coin
  // is worth its price in a slice of quote value.
  const std::array<Role, 2> legs = {pair.role_of(primary), pair.role_of(secondary)};
  const auto cuts_by_free = [&](Role role) {
    return opening_reads_free(*this, role) && (!policy.free_cut_on_budget_only || budget_unit(pair.leg(role)));
  };
  const auto room_of = [&](Role role, double free) {
    const HedgeLeg& leg = pair.leg(role);
    const bool coin_margin = kind_of(leg) == LegKind::coin_contract;
    return free * leg.leverage * (coin_margin && !by_coin ? price_of(role) : 1);
  };
  for (const Role role : legs) {
    if (policy.balance_cut_floors || !cuts_by_free(role)) continue;
    HedgeLeg& leg = pair.leg(role);
    const std::optional<double> cached = co_await free_to_open(leg, role, price_of(role), false);
    if (!cached) co_return;
    const double room = room_of(role, *cached);
    if (use_of(role) > room && least && room < *least) co_return;
  }
  std::array<double, 2> room{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (const Role role : legs) {
    if (!cuts_by_free(role)) continue;
    HedgeLeg& leg = pair.leg(role);
    const std::optional<double> fresh = co_await free_to_open(leg, role, price_of(role), true);
    if (!fresh) co_return;
    room[opening_slot(role)] = room_of(role, *fresh);
  }
  for (const Role role : legs) {
    const double asked = policy.free_cuts_unmatched ? slice : use_of(role);
    if (!(asked > room[opening_slot(role)])) continue;
    slice = room[opening_slot(role)];
    if (policy.balance_cut_floors) {
      // Never below the floor: the legs' own checks decide whether they
      // carry it, and tell the host why not.
      balance_enough = false;
      if (least && slice < *least) slice = *least;
    } else if (least && slice < *least) {
      const HedgeLeg& leg = pair.leg(role);
      lib::log_util::info(lib::pyformat(&leg == &primary ? PRIMARY_SHORT_LOG : SECONDARY_SHORT_LOG,
                                        leg.order->coin_name.value_or("")));
      co_return;
    }
    sizes = sized_by(lead_of(role), slice, Rounding{true}, Rounding{policy.cut_rounds_both});
  }

  // Each role's order (coin, matched by amount) and the value its checks
  // take (matched by value). The corrected leg takes what it lags behind
  // the other in this run's openings, within its balance.
  std::array<std::optional<double>, 2> amounts = {sizes.amount, sizes.amount};
  std::array<std::optional<double>, 2> trades = {};
  if (!is_equal_amount) trades = {sizes.trade, sizes.trade};
  FollowTerms follow;
  if (policy.lag.corrected) {
    const Role corrected = *policy.lag.corrected;
    const OrderPtr& order = pair.leg(corrected).order;
    const DirectionBook& behind = pair.book(corrected);
    const DirectionBook& ahead = pair.book(other(corrected));
    const Value price(price_of(corrected));
    const double fee = (policy.lag.counts_coin_fee ? behind.now_open_coin_fee : 0) +
                       (policy.lag.counts_other_coin_fee ? ahead.now_open_coin_fee : 0);
    const double behind_coin = plain_round(behind.now_open_coin + fee, amount_precision);
    const double corrected_room = room[opening_slot(corrected)];
    // The least order the corrected size is raised back to, in coin or value.
    const std::optional<double> least_coin =
        !policy.lag.floors_to_least || !least ? std::nullopt
        : by_coin                             ? least
                                              : dec::finite_double(order->cal_amount(price, nullptr, Value(*least)));
    const std::optional<double> least_value =
        !policy.lag.floors_to_least || !least ? std::nullopt
        : by_coin                             ? dec::finite_double(order->cal_trade(price, nullptr, Value(*least)))
                                              : least;
    follow.behind = to_round_role(corrected);
    if (is_equal_amount) {
      follow.lag = plain_round(ahead.now_open_coin - behind_coin, amount_precision);
      double amount = plain_round(sizes.amount.value_or(0) + follow.lag, amount_precision);
      const double use = by_coin ? amount : opening_double(order->cal_trade(price, nullptr, Value(amount)));
      if (use > corrected_room) {
        amount = by_coin ? opening_double(dec::digits_down(Value(corrected_room), amount_precision))
                         : opening_double(order->cal_amount(price, nullptr, Value(corrected_room), false, true));
        is_down = true;
      }
      if (least_coin && amount < *least_coin) amount = *least_coin;
      amounts[opening_slot(corrected)] = amount;
    } else {
      const double behind_value = opening_double(order->cal_trade(opening_value(behind.now_open_price), nullptr, Value(behind_coin)));
      follow.lag_value = plain_round(ahead.now_open_currency - behind_value, assets_precision);
      double trade = plain_round(sizes.trade.value_or(0) + follow.lag_value, assets_precision);
      if (trade > corrected_room) {
        trade = corrected_room;
        is_down = true;
      }
      if (least_value && trade < *least_value) trade = *least_value;
      trades[opening_slot(corrected)] = trade;
    }
  }
  // The value a role's order and its balance check take.
  const auto trade_of = [&](Role role) {
    const std::optional<double>& own = trades[opening_slot(role)];
    return policy.lag.orders_take_lag && own ? own : sizes.trade;
  };

  // The pairs' order limits refuse quietly; the balance checks as the legs make them.
  const auto sheets_of = [&](Role role) {
    return pair.leg(role).order->cal_sheet(Value(price_of(role)), opening_value(amounts[opening_slot(role)]),
                                           opening_value(trades[opening_slot(role)]));
  };
  const Role primary_role = legs[0];
  const Role secondary_role = legs[1];
  if (!multi_leg::fit_order_limits(primary.order, prices.primary, sheets_of(primary_role), secondary.order,
                                   prices.secondary, sheets_of(secondary_role))) {
    co_return;
  }
  const auto check_of = [&](Role role) {
    if (!opening_reads_free(*this, role)) return opening_unchecked();
    const OrderPtr& order = pair.leg(role).order;
    const Value price(price_of(role));
    if (role == Role::seller) {
      return order->check_open_short_balance(price, nullptr, opening_value(amounts[opening_slot(role)]), opening_value(trade_of(role)),
                                             false);
    }
    return order->check_open_long_balance(price, nullptr, opening_value(amounts[opening_slot(role)]), opening_value(trade_of(role)), false);
  };
  asio::awaitable<void> first_check = check_of(primary_role);
  asio::awaitable<void> second_check = check_of(secondary_role);
  if (!co_await balances_cover(std::move(first_check), std::move(second_check), true)) co_return;
  check_first_open_close = false;
  if (!co_await check_open_state()) co_return;
  send_for_open(prices.primary, prices.secondary);

  // The legs: both at once unless one rests as "maker" (it leads and the
  // other follows its fill), or one after the other.
  const auto plan_of = [&](Role role) {
    HedgeLeg& leg = pair.leg(role);
    pair_round::LegPlan plan{leg, to_round_role(role), false, leg.price_type, price_of(role)};
    plan.amount = opening_json(amounts[opening_slot(role)]);
    plan.trade = opening_json(trade_of(role));
    plan.cancel_ratio = cancel_ratio;
    plan.is_down = is_down && pair.terms(role).takes_is_down;
    plan.first_leg_verbs = policy.primary_follows_as_first && &leg == &primary;
    return plan;
  };
  pair_round::Round round;
  round.seller.emplace(plan_of(Role::seller));
  round.buyer.emplace(plan_of(Role::buyer));
  if (policy.leg_order == LegOrder::ordered) {
    round.placement = pair_round::Placement::in_order;
    round.first = to_round_role(spot_role());
  }
  // No leg follows once an order's outcome is unknown or a leg failed.
  round.may_follow = [this] { return !order_trade_state && !process_error; };
  // A follower takes the leader's coin (its lag added, or the leader's
  // taken off), or its value; a leg ahead by all of it places nothing. A
  // flow-funded follower waits for the move.
  FlowMoved moved = FlowMoved::done;
  const PairRoles* roles_of_round = &pair;
  FlowMoved* moved_out = &moved;
  round.between = [this, roles_of_round, follow, moved_out](const Json& led, pair_round::LegPlan& follower) {
    return follow_opening(*this, *roles_of_round, follow, led, follower, *moved_out);
  };
  const bool is_high = pair.is_high;
  round.booked = [this, is_high](pair_round::LegPlan& plan, Json response, bool) {
    return book_opening(*this, is_high, plan.leg, std::move(response));
  };
  const first_gen_leg_order::FirstGenLegOrders orders = pair_orders();
  pair_round::RoundEnd end;
  std::exception_ptr failure;
  try {
    end = co_await pair_round::place_round(*this, orders, round);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) {
    // A leg that traded beside a failed one is booked: say so before the error goes on.
    tell_if_apart(pair, prices);
    std::rethrow_exception(failure);
  }
  // A move nobody can confirm ends the opening unfinished.
  if (moved != FlowMoved::unknown) {
    primary.order->send_log(Json("openFinish"), std::nullopt, "log", nullptr, std::string(OPEN_END_LOG));
  }
  if (policy.settles_fees) {
    const Role settled = *policy.settles_fees;
    const bool both = policy.settles_both_fees;
    Json seller = both || settled == Role::seller ? end.seller : Json(nullptr);
    Json buyer = both || settled == Role::buyer ? end.buyer : Json(nullptr);
    co_await settle_opening_fees(*this, pair, std::move(seller), std::move(buyer));
  }
  tell_if_apart(pair, prices);
  // An unknown move is a pause, never the budget's end.
  if (is_stopping || order_trade_state || process_error || is_transfer_unknown) {
    co_await not_enough_balance(false);
    co_return;
  }
  // A stop that ended the move keeps its own verdict.
  if (moved == FlowMoved::stopped) co_return;
  // Every budget must carry another slice.
  const std::optional<BudgetLeft> after = opening_least_left(*this, pair);
  if (!after) co_return;
  if (after->left <= open_check + floor && below_floor(after->left)) {
    co_await finish(nullptr, Json(after->left), Json(open_check));
  }
}

}  // namespace dao_v2::strategy::common::pair_hedge
