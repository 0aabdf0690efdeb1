// The sizing steps the opening and the closing rounds share: the legs'
// least orders, what a leg may open with, equal sizing by role, the legs'
// balance checks with their verdicts, the leg orders, the imbalance line.
#include "dao_v2/strategy/common/hedge/pair_hedge.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/common/hedge/pair_round.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::pair_hedge {

pair_round::Role to_round_role(Role role) {
  return role == Role::seller ? pair_round::Role::seller : pair_round::Role::buyer;
}

// The unit picks which of the order's minimums is asked for at this price: coin or quote value.
// The result is empty when that minimum is not a finite number, and both callers here then skip
// the leg instead of counting it as zero.
std::optional<double> PairHedge::least_order(const HedgeLeg& leg, double price, Unit unit) const {
  const lib::decimal_util::Value least = unit == Unit::coin ? leg.order->get_min_amount(lib::decimal_util::Value(price), false)
                                         : leg.order->get_min_trade(lib::decimal_util::Value(price), false);
  return lib::decimal_util::finite_double(least);
}

// Takes the larger of the two legs' minimums, each at its own role's price and times the multiple,
// so that one size meets both. Minimums of 5 and 8 with a multiple of 2 give 16. A leg without a
// minimum does not count, and the result is empty only when neither leg has one.
std::optional<double> PairHedge::pair_least(const PairRoles& pair, const PairPrices& prices, Unit unit,
                                            double multiple) const {
  std::optional<double> least;
  for (const HedgeLeg* leg : {&primary, &secondary}) {
    const Role role = pair.role_of(*leg);
    const std::optional<double> one = least_order(*leg, pair.price(role, prices), unit);
    if (one && (!least || *least < *one * multiple)) least = *one * multiple;
  }
  return least;
}

// A spot or margin buyer spends quote currency and a seller spends coin, while a contract draws on
// margin in either direction. The figure comes back without leverage or conversion to the slice's
// unit, so the opening applies both before comparing it. Empty means the balance was not a number,
// which ends the opening round.
asio::awaitable<std::optional<double>> PairHedge::free_to_open(HedgeLeg& leg, Role role, double price,
                                                               bool is_update) {
  // Held in the coroutine frame so that the hedge outlives the suspended balance request.
  const auto self = shared_from_this();
  const bool buys = role == Role::buyer;
  Json free = nullptr;
  const LegKind kind = kind_of(leg);
  if (kind == LegKind::spot || kind == LegKind::margin) {
    if (buys) {
      free = co_await leg.order->get_currency_free_balance(is_update);
    } else {
      free = co_await leg.order->get_coin_free_balance(is_update);
    }
  } else {
    free = co_await leg.order->free_margin(is_update, std::nullopt, buys, lib::decimal_util::Value(price));
  }
  co_return lib::number_util::get_number(free);
}

// Equal sizing works by primary and secondary, the rounds by seller and buyer, and this translates
// between them. Exactly one size field is filled, on the given leg; the other leg follows from it.
leg_sizing::LegSizingResult PairHedge::size_by_role(const PairRoles& pair, const PairPrices& prices, Role given,
                                                    Given what, double size, Rounding seller_rounding,
                                                    Rounding buyer_rounding) const {
  leg_sizing::LegSizingRequest request;
  request.is_equal_amount = std::nullopt;
  // High sells the primary leg.
  const bool given_primary = pair.is_high == (given == Role::seller);
  // On low the primary buys, so a size given for the seller makes given_primary false and lands in
  // the secondary fields.
  lib::decimal_util::Value& sheet = given_primary ? request.primary_sheet : request.secondary_sheet;
  lib::decimal_util::Value& amount = given_primary ? request.primary_amount : request.secondary_amount;
  lib::decimal_util::Value& trade = given_primary ? request.primary_trade : request.secondary_trade;
  (what == Given::sheet ? sheet : what == Given::amount ? amount : trade) = lib::decimal_util::Value(size);
  // The roundings come by role too and must swap with the direction, or on low each leg would be
  // rounded by the other's rule.
  const Rounding& primary_rounding = pair.is_high ? seller_rounding : buyer_rounding;
  const Rounding& secondary_rounding = pair.is_high ? buyer_rounding : seller_rounding;
  request.is_primary_down = primary_rounding.down;
  request.is_primary_up = primary_rounding.up;
  request.is_secondary_down = secondary_rounding.down;
  request.is_secondary_up = secondary_rounding.up;
  return get_equal_data(prices.primary, prices.secondary, request);
}

// True only when both checks finish without throwing. They run one after the other, so a refusal
// by the first leaves the second unrun. Exceptions of other types pass through to the caller.
asio::awaitable<bool> PairHedge::balances_cover(asio::awaitable<void> first, asio::awaitable<void> second,
                                                bool is_open) {
  const auto self = shared_from_this();
  // The refusal is kept past the handlers because a coroutine cannot co_await inside a catch
  // block.
  std::exception_ptr refusal;
  std::string refused_key;
  try {
    co_await std::move(first);
    co_await std::move(second);
    co_return true;
  } catch (const exceptions::retry_exception::RetryException&) {
    // A retry ends only this attempt: balance_enough stays as it was and not_enough_balance is not
    // called.
    co_return false;
  } catch (const exceptions::log_exception::LogException& e) {
    refusal = std::current_exception();
    refused_key = e.log_key;
  } catch (const exceptions::common_exception::CommonException&) {
  }
  // Only an opening clears the flag, and only for this log key; a refused closing check leaves it
  // alone.
  if (is_open && refused_key == conf::log_key::BALANCE_NOT_ENOUGH) balance_enough = false;
  // A LogException is handed on with true, while a CommonException left refusal null and so
  // arrives as false without an exception.
  co_await not_enough_balance(static_cast<bool>(refusal), refusal);
  co_return false;
}

first_gen_leg_order::FirstGenLegOrders PairHedge::pair_orders() {
  // The positive hedges list their filled orders for the fee settlement.
  const bool lists = policy.legs.direction == Direction::positive;
  return leg_orders(lists ? first_gen_leg_order::LegOrderStyle::positive : first_gen_leg_order::LegOrderStyle::reverse);
}

// Compares what the legs really opened in this direction and reports a gap that reaches the larger
// of their minimum orders. With minimums of 5 and 8, a gap of 7 stays silent and one of 8 is told.
// With any_gap, every difference left after rounding is told.
void PairHedge::tell_if_apart(const PairRoles& pair, const PairPrices& prices, bool any_gap) const {
  // The figures the balancing compares: coin when the legs match by amount, else value.
  const Unit unit = is_equal_amount ? Unit::coin : Unit::quote;
  std::optional<double> least;
  for (const HedgeLeg* leg : {&primary, &secondary}) {
    const std::optional<double> one = least_order(*leg, pair.price(pair.role_of(*leg), prices), unit);
    if (one && (!least || *least < *one)) least = *one;
  }
  // Past this point least may be empty only with any_gap set, and the test below then never
  // dereferences it.
  if (!least && !any_gap) return;
  const auto figure = [&](const HedgeLeg& leg) {
    const DirectionBook& book = leg.book(pair.is_high);
    return unit == Unit::coin ? book.real_open_coin : book.real_open_currency;
  };
  // Positive when the primary opened more; the sign is kept for the report, and only the threshold
  // test takes the absolute value.
  const double change = lib::number_util::plain_round(figure(primary) - figure(secondary), amount_precision);
  if (any_gap ? change == 0 : std::abs(change) < *least) return;
  const auto named = [&](const HedgeLeg& leg) {
    const std::optional<std::string>& shown = unit == Unit::coin ? leg.order->coin_name : leg.order->currency_name;
    return pair_round::ImbalanceLeg{leg.order->name, figure(leg), shown.value_or("")};
  };
  pair_round::tell_imbalance(primary.order, named(primary), named(secondary), change);
}

}  // namespace dao_v2::strategy::common::pair_hedge
