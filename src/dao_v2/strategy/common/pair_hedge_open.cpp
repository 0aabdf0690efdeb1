// The opening round of either direction, over the roles of the template:
// the slice and its floor, the budgets left, equal sizing, the free
// balances (cached, then fresh), the lag correction, the order limits and
// the balance checks, then both legs through the round placement, the fee
// settlement, the imbalance line and the stops.
#include "dao_v2/strategy/common/pair_hedge.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "dao_v2/strategy/common/first_gen_fills.h"
#include "dao_v2/strategy/common/multi_leg.h"
#include "dao_v2/strategy/common/pair_round.h"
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

asio::awaitable<bool> opening_ready(bool go) { co_return go; }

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

// The first role whose budget sizes the openings (the buyer's before the seller's).
std::optional<Role> opening_first_budget(const PairRoles& pair) {
  for (const Role role : {Role::buyer, Role::seller}) {
    if (pair.terms(role).sizes_opening) return role;
  }
  return std::nullopt;
}

// The role an opening no budget cut is sized on.
Role opening_value_role(const PairHedge& hedge, const PairRoles& pair, const PairPrices& prices) {
  switch (hedge.policy.value_leg) {
    case ValueLeg::buyer:
      return Role::buyer;
    case ValueLeg::higher_priced:
      return pair.price(Role::seller, prices) >= pair.price(Role::buyer, prices) ? Role::seller : Role::buyer;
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

// The fees of one role's orders of this opening read back and booked
// into its direction's figures, then the status record.
asio::awaitable<void> settle_opening_fees(PairHedge& hedge, const PairRoles& pair, Role role, Json response) {
  HedgeLeg& leg = pair.leg(role);
  const bool is_primary = &leg == &hedge.primary;
  first_gen_fills::FillSource source;
  if (!response.is_null()) source = first_gen_fills::fill_source(leg.dao);
  first_gen_fills::LegFills settled{leg, std::move(source), std::move(response)};
  first_gen_fills::LegFills idle{is_primary ? hedge.secondary : hedge.primary, {}, nullptr};
  const first_gen_fills::LegFills& primary_fills = is_primary ? settled : idle;
  const first_gen_fills::LegFills& secondary_fills = is_primary ? idle : settled;
  PairHedge* h = &hedge;
  first_gen_fills::StatusSend send_info = [h] { return h->send_info(); };
  if (pair.is_high) {
    co_await first_gen_fills::high_finish(primary_fills, secondary_fills, hedge.assets_precision, send_info);
  } else {
    co_await first_gen_fills::low_finish(primary_fills, secondary_fills, hedge.assets_precision, send_info);
  }
}

}  // namespace

asio::awaitable<void> PairHedge::open_round(PairRoles pair, PairPrices prices, std::optional<double> cancel_ratio) {
  const auto self = shared_from_this();
  const bool by_coin = policy.slice == Unit::coin;
  const Given given = by_coin ? Given::amount : Given::trade;
  const auto price_of = [&pair, &prices](Role role) { return pair.price(role, prices); };

  // The slice, never below the legs' least order times min_multiple. A
  // pair without any least order counts 0 in the sums and stops a budget
  // only once nothing is left of it.
  const std::optional<double> least = pair_least(pair, prices, policy.slice, min_multiple);
  const double floor = least.value_or(0);
  const auto below_floor = [&least](double size) { return least ? *least > size : size <= 0; };
  const double open_check = std::max(open_trade.value_or(0), floor);

  // A budget that cannot carry this slice and one more floor after it
  // opens all it has left, once that carries the floor; the later cut
  // (the seller's) sizes the legs.
  double slice = open_check;
  bool is_down = false;
  std::optional<Role> capped;
  for (const Role role : {Role::buyer, Role::seller}) {
    if (!pair.terms(role).sizes_opening) continue;
    const double left = opening_budget_left(*this, pair, role);
    if (left > slice + floor) continue;
    slice = left;
    capped = role;
    is_down = true;
    if (below_floor(slice)) {
      balance_enough = false;
      co_await finish(nullptr, Json(left), Json(open_check));
      co_return;
    }
  }

  // Equal sizing. A slice of the spot's own coin is never rounded up past
  // it; a value is rounded down once a budget cut it.
  const Role reference = capped.value_or(opening_value_role(*this, pair, prices));
  const Rounding given_rounding{by_coin || is_down};
  const Rounding other_rounding{!by_coin && is_down};
  OpeningSizes sizes = opening_sizes(size_by_role(pair, prices, reference, given, slice,
                                      reference == Role::seller ? given_rounding : other_rounding,
                                      reference == Role::seller ? other_rounding : given_rounding));
  // What a role's order takes of its balance, in the slice's unit.
  const auto use_of = [&](Role role) {
    const OrderPtr& order = pair.leg(role).order;
    const Value price(price_of(role));
    if (by_coin) return sizes.amount ? *sizes.amount : opening_double(order->cal_amount(price, nullptr, opening_value(sizes.trade)));
    return sizes.trade ? *sizes.trade : opening_double(order->cal_trade(price, nullptr, opening_value(sizes.amount)));
  };

  // The free balances in leg order: the cached ones only rule a slice out
  // without a request; the fresh ones cap it.
  const std::array<Role, 2> legs = {pair.role_of(primary), pair.role_of(secondary)};
  for (const Role role : legs) {
    HedgeLeg& leg = pair.leg(role);
    const std::optional<double> cached = co_await free_to_open(leg, role, price_of(role), false);
    if (!cached) co_return;
    const double room = *cached * leg.leverage;
    if (use_of(role) > room && least && room < *least) co_return;
  }
  std::array<double, 2> room{};
  for (const Role role : legs) {
    HedgeLeg& leg = pair.leg(role);
    const std::optional<double> fresh = co_await free_to_open(leg, role, price_of(role), true);
    if (!fresh) co_return;
    room[opening_slot(role)] = *fresh * leg.leverage;
  }
  for (const Role role : legs) {
    if (!(use_of(role) > room[opening_slot(role)])) continue;
    slice = room[opening_slot(role)];
    if (least && slice < *least) {
      const HedgeLeg& leg = pair.leg(role);
      lib::log_util::info(lib::pyformat(&leg == &primary ? PRIMARY_SHORT_LOG : SECONDARY_SHORT_LOG,
                                        leg.order->coin_name.value_or("")));
      co_return;
    }
    sizes = opening_sizes(size_by_role(pair, prices, role, given, slice, Rounding{true}, Rounding{true}));
  }

  // Each role's order (coin, matched by amount) and the value its checks
  // take (matched by value). The corrected leg takes what it lags behind
  // the other in this run's openings, within its balance.
  std::array<std::optional<double>, 2> amounts = {sizes.amount, sizes.amount};
  std::array<std::optional<double>, 2> trades = {};
  if (!is_equal_amount) trades = {sizes.trade, sizes.trade};
  double lag = 0;
  if (policy.lag.corrected) {
    const Role corrected = *policy.lag.corrected;
    const OrderPtr& order = pair.leg(corrected).order;
    const DirectionBook& behind = pair.book(corrected);
    const DirectionBook& ahead = pair.book(other(corrected));
    const Value price(price_of(corrected));
    const double fee = policy.lag.counts_coin_fee ? behind.now_open_coin_fee : 0;
    const double behind_coin = plain_round(behind.now_open_coin + fee, amount_precision);
    const double corrected_room = room[opening_slot(corrected)];
    if (is_equal_amount) {
      lag = plain_round(ahead.now_open_coin - behind_coin, amount_precision);
      double amount = plain_round(sizes.amount.value_or(0) + lag, amount_precision);
      const double use = by_coin ? amount : opening_double(order->cal_trade(price, nullptr, Value(amount)));
      if (use > corrected_room) {
        amount = by_coin ? opening_double(dec::digits_down(Value(corrected_room), amount_precision))
                         : opening_double(order->cal_amount(price, nullptr, Value(corrected_room), false, true));
        is_down = true;
      }
      amounts[opening_slot(corrected)] = amount;
    } else {
      const double behind_value = opening_double(order->cal_trade(opening_value(behind.now_open_price), nullptr, Value(behind_coin)));
      const double lag_value = plain_round(ahead.now_open_currency - behind_value, assets_precision);
      double trade = plain_round(sizes.trade.value_or(0) + lag_value, assets_precision);
      if (trade > corrected_room) {
        trade = corrected_room;
        is_down = true;
      }
      trades[opening_slot(corrected)] = trade;
    }
  }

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
    const OrderPtr& order = pair.leg(role).order;
    const Value price(price_of(role));
    if (role == Role::seller) {
      return order->check_open_short_balance(price, nullptr, opening_value(amounts[opening_slot(role)]), opening_value(sizes.trade),
                                             false);
    }
    return order->check_open_long_balance(price, nullptr, opening_value(amounts[opening_slot(role)]), opening_value(sizes.trade), false);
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
    plan.trade = opening_json(sizes.trade);
    plan.cancel_ratio = cancel_ratio;
    plan.is_down = is_down && pair.terms(role).takes_is_down;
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
  // taken off), or its value; a leg ahead by all of it places nothing.
  const std::optional<pair_round::Role> behind_role =
      policy.lag.corrected ? std::optional(to_round_role(*policy.lag.corrected)) : std::nullopt;
  round.between = [this, lag, behind_role](const Json& led, pair_round::LegPlan& follower) {
    follower.sheet = nullptr;
    if (is_equal_amount) {
      const std::optional<double> filled = lib::number_util::get_number(led.value("amount", Json(nullptr)));
      if (!filled) return opening_ready(false);
      const double amount = plain_round(behind_role == follower.role ? *filled + lag : *filled - lag, assets_precision);
      if (!(amount > 0)) return opening_ready(false);
      follower.amount = amount;
      follower.trade = nullptr;
      return opening_ready(true);
    }
    const std::optional<double> filled = lib::number_util::get_number(led.value("use", Json(nullptr)));
    if (!filled || !(*filled > 0)) return opening_ready(false);
    follower.trade = *filled;
    follower.amount = nullptr;
    return opening_ready(true);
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
  primary.order->send_log(Json("openFinish"), std::nullopt, "log", nullptr, std::string(OPEN_END_LOG));
  if (policy.settles_fees) {
    const Role settled = *policy.settles_fees;
    Json response = settled == Role::seller ? end.seller : end.buyer;
    co_await settle_opening_fees(*this, pair, settled, std::move(response));
  }
  tell_if_apart(pair, prices);
  if (is_stopping || order_trade_state || process_error) {
    co_await not_enough_balance(false);
    co_return;
  }
  // The first budget must carry another slice.
  const std::optional<Role> budget_role = opening_first_budget(pair);
  if (!budget_role) co_return;
  const double left = opening_budget_left(*this, pair, *budget_role);
  if (left <= open_check + floor && below_floor(left)) co_await finish(nullptr, Json(left), Json(open_check));
}

}  // namespace dao_v2::strategy::common::pair_hedge
