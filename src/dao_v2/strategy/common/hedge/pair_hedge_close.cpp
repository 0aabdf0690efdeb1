// The closing round of either direction, over the roles of the template, and
// the close sizes it starts from (init_sheet, size_close).
//
// A round is one sizing step (close_slice: the holdings, the fee ratio, the
// slice on the reference leg at the opening prices, the caps to the
// holdings, the order limits and balances, the carries, the widening to the
// holding), which hands back the slice or ends the round, then the placement
// through pair_round, the close-out and the end test. Each leg's size is in
// the unit its figures count: sheets (a spot leg's coin), or the quote value
// for a spot leg sold to open.
//
// A flow-funded closing sizes the contract leg alone (the spot leg's coin or
// money waits in the contract account): after the contract's fill, what it
// freed is moved back to spot and the spot leg trades what arrived, with the
// policy's carry from earlier closings.
//
// The slice is sized on the close reference and matched on the other leg: the
// contract leg of a spot hedge, the leg the close sizes name of two
// contracts. Two contracts have no spot leg: no fee ratio, both holdings
// their free positions, both sizes in sheets at the legs' own places.
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/common/leg_policy.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/common/hedge/pair_round.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::pair_hedge {

namespace {

namespace dec = lib::decimal_util;
using dec::Value;
using lib::number_util::get_number;

double close_figure(const Value& value) {
  const std::optional<double> number = value.is_absent() ? std::nullopt : dec::finite_double(value);
  return number.value_or(0);
}

std::size_t close_index(Role role) { return role == Role::seller ? 0 : 1; }

// The leg's sizes are contracts (sheets), not a spot leg's coin.
bool is_contract(const HedgeLeg& leg) {
  const LegKind kind = kind_of(leg);
  return kind == LegKind::usdt_contract || kind == LegKind::coin_contract;
}

// What a leg's result closed, in the leg's unit.
double closed_of(const Json& response, bool by_value) {
  if (!response.is_object()) return 0;
  return get_number(response.value(by_value ? "use" : "sheet", Json(0))).value_or(0);
}

// What the closings of the hedges do differently, by the hedge's direction
// and the round's.
struct CloseTerms {
  // The fee ratio is measured only while both holdings are above 0 (else
  // whenever a ratio is still unset).
  bool ratio_needs_holdings;
  // A ratio of exactly 1 lies inside the fee window.
  bool window_takes_one;
  // The holdings are what a closing may take (the legs' close balances),
  // else the accounts' totals.
  bool reads_close_balances;
  // A contract counted in sheets is sized at its pair's own places, else at the hedge's.
  bool sheets_at_leg_places;
  // The spot leg's orders round down always (else by the slice), but as a
  // follower of the low direction, which rounds by the slice.
  bool spot_always_down;
  // The step sizes, caps and checks the contract leg alone; the spot leg is
  // sized after the contract's fill from what moved back (flow-funded).
  bool spot_after_fill;
  // One leg is spot (else both are contracts).
  bool has_spot;
};

CloseTerms close_terms(const PairPolicy& policy, bool is_high) {
  const bool positive = policy.legs.direction == Direction::positive;
  const bool flow = policy.funding == Funding::flow_funded;
  const bool has_spot = policy.funding != Funding::none;
  return CloseTerms{.ratio_needs_holdings = positive && is_high,
                    .window_takes_one = !positive,
                    .reads_close_balances = !positive || flow || !has_spot,
                    .sheets_at_leg_places = !positive || flow || !has_spot,
                    .spot_always_down = positive || flow,
                    .spot_after_fill = flow,
                    .has_spot = has_spot};
}

// The round's view of a leg: its role's unit and places.
struct CloseLeg {
  HedgeLeg& leg;
  Role role;
  bool by_value;
  double price;
  // Where the leg's sizes are cut, and where its carried figures are kept.
  int size_places;
  int book_places;
  // Its own places of a whole holding.
  int whole_places;
};

class Closing {
 public:
  Closing(PairHedge& hedge, const PairRoles& pair, const PairPrices& prices)
      : h_(hedge), pair_(pair), prices_(prices), terms_(close_terms(hedge.policy, pair.is_high)) {}

  CloseLeg leg(Role role) const {
    HedgeLeg& one = pair_.leg(role);
    const bool by_value = pair_.terms(role).counts_by_value;
    const int own = static_cast<int>(one.order->amount_precision.value_or(h_.amount_precision));
    const int sheets = terms_.sheets_at_leg_places && is_contract(one) ? own : h_.amount_precision;
    return CloseLeg{one,
                    role,
                    by_value,
                    pair_.price(role, prices_),
                    by_value ? h_.assets_precision : sheets,
                    by_value ? h_.assets_precision : h_.amount_precision,
                    by_value ? h_.assets_precision : own};
  }

  // The slice of this round, or none when the round ends here.
  asio::awaitable<std::optional<PairHedge::CloseSizes>> slice();

  // ---- after a flow-funded contract leg's fill ----
  // What its fill `led` freed for the spot leg in the moved asset: what the
  // fill brought in, less what its sheets stood for at the contract's opening
  // price, plus what the spot leg opened against them; cut down at the
  // asset's places.
  double money_back(const Json& led) const;
  // `money` within what the contract account releases; with the contract's
  // position gone, all it releases when less than the spot leg's least order
  // would stay behind.
  asio::awaitable<double> released(double money) const;
  // The "transferUnknown" params of a move back of `money`.
  Json unknown_params(double money) const;
  // The spot leg's size from what arrived: the carry added (and taken), all
  // that is free when less than its least order would stay free (`owed`,
  // what the carry is measured on). A buy by value reserves its coin at its
  // limit price, above the price it is sized at: it is placed (`placed`)
  // within what that price leaves free.
  struct SpotSize {
    double placed;
    double owed;
  };
  asio::awaitable<SpotSize> spot_size(double arrived) const;
  // The policy's carry of a flow-funded closing; none without one.
  double* carry() const;
  // The moved asset's places.
  int asset_places() const;
  // What a spot result traded in the moved asset.
  double traded(const Json& response) const;

 private:
  // What a closing may take of the leg, in its unit; none when unread.
  asio::awaitable<std::optional<double>> holding(const CloseLeg& one);
  // The spot leg's fee ratio, once: the spot holding against what the
  // contract's sheets `sheets` stand for.
  void measure_fee_ratio(const CloseLeg& spot, const CloseLeg& contract, double spot_held, double contract_held);
  std::optional<double> fee_ratio_of(const CloseLeg& spot, const CloseLeg& contract, double spot_held,
                                     double sheets) const;
  bool in_window(const std::optional<double>& ratio) const;
  // Both sizes matched at the opening prices from one leg's, the fee ratios applied.
  void match(PairHedge::CloseSizes& slice, const CloseLeg& given, double size, bool is_down) const;
  double ratio_of(Role role) const { return h_.state_of(pair_.leg(role)).fee_ratio.value_or(1); }

  PairHedge& h_;
  const PairRoles& pair_;
  const PairPrices& prices_;
  const CloseTerms terms_;
};

asio::awaitable<std::optional<double>> Closing::holding(const CloseLeg& one) {
  const auto self = h_.shared_from_this();
  Json held = nullptr;
  if (terms_.reads_close_balances) {
    dao_v2::common::leg_policy::LegPolicy& policy = dao_v2::common::leg_policy::of(*one.leg.order);
    if (one.role == Role::seller) {
      held = co_await policy.get_close_short_balance(true);
    } else {
      held = co_await policy.get_close_long_balance(true);
    }
  } else if (is_contract(one.leg)) {
    if (one.role == Role::seller) {
      held = co_await one.leg.dao->get_short_total_position(true);
    } else {
      held = co_await one.leg.dao->get_long_total_position(true);
    }
  } else if (one.role == Role::buyer) {
    held = co_await one.leg.dao->get_coin_total_balance(true);
  } else {
    held = co_await one.leg.dao->get_currency_total_balance(true);
  }
  co_return get_number(held);
}

std::optional<double> Closing::fee_ratio_of(const CloseLeg& spot, const CloseLeg& contract, double spot_held,
                                            double sheets) const {
  // Both in the spot leg's unit: its coin, or its quote value.
  const Value spot_total = spot.by_value ? Value(spot_held) : spot.leg.order->cal_amount(spot.price, spot_held);
  const Value contract_total = spot.by_value ? contract.leg.order->cal_trade(contract.price, sheets)
                                             : contract.leg.order->cal_amount(contract.price, sheets);
  const Value ratio = dec::div_not_none(spot_total, contract_total, 8, false, false, true);
  // A divisor of 0 or none leaves no ratio: out of the window.
  if (ratio.is_absent()) return std::nullopt;
  return dec::finite_double(ratio);
}

bool Closing::in_window(const std::optional<double>& ratio) const {
  if (!ratio || !(*ratio > 1 - h_.max_fee_ratio)) return false;
  return terms_.window_takes_one ? *ratio <= 1 : *ratio < 1;
}

void Closing::measure_fee_ratio(const CloseLeg& spot, const CloseLeg& contract, double spot_held,
                                double contract_held) {
  PairHedge::LegState& spot_state = h_.state_of(spot.leg);
  const double booked = contract.leg.book(pair_.is_high).sheet;
  const double least = close_figure(contract.leg.order->get_min_sheet(contract.price, false));
  std::optional<double> ratio;
  if (std::fabs(booked - contract_held) < least) {
    // The exchange agrees with the book within one least order: the book counts.
    ratio = fee_ratio_of(spot, contract, spot_held, booked);
  } else {
    ratio = fee_ratio_of(spot, contract, spot_held, contract_held);
    if (!in_window(ratio) && ratio && contract_held > booked) ratio = fee_ratio_of(spot, contract, spot_held, booked);
  }
  if (in_window(ratio)) {
    spot_state.fee_ratio = *ratio;
    h_.is_close_all = true;
  } else {
    spot_state.fee_ratio = 1;
  }
  h_.state_of(contract.leg).fee_ratio = 1;
}

void Closing::match(PairHedge::CloseSizes& slice, const CloseLeg& given, double size, bool is_down) const {
  const PairPrices opening{h_.primary.book(pair_.is_high).use_open_price.value_or(0),
                           h_.secondary.book(pair_.is_high).use_open_price.value_or(0)};
  const PairHedge::Given what = given.by_value              ? PairHedge::Given::trade
                                : is_contract(given.leg) ? PairHedge::Given::sheet
                                                         : PairHedge::Given::amount;
  const PairHedge::Rounding rounding{.down = is_down, .up = false};
  const leg_sizing::LegSizingResult matched =
      h_.size_by_role(pair_, opening, given.role, what, size, rounding, rounding);
  for (const Role role : {Role::seller, Role::buyer}) {
    const CloseLeg one = leg(role);
    const bool is_primary = &one.leg == &h_.primary;
    const Value sheets = is_primary ? matched.primary_sheet : matched.secondary_sheet;
    // A leg counted by value closes the value of its sheets at its opening price.
    const Value sized = one.by_value ? one.leg.order->cal_trade(pair_.price(role, opening), sheets) : sheets;
    slice.of(role) = close_figure(dec::mul(sized, ratio_of(role), one.size_places, true, false, true));
  }
}

asio::awaitable<std::optional<PairHedge::CloseSizes>> Closing::slice() {
  const auto self = h_.shared_from_this();
  // The close reference (a spot hedge's contract leg) and the leg matched
  // on it (its spot leg, or the other contract).
  const CloseLeg reference = leg(h_.reference_role(pair_.is_high));
  const CloseLeg matched = leg(other(reference.role));
  const CloseLeg first = leg(pair_.role_of(h_.primary));
  const CloseLeg second = leg(other(first.role));
  const bool matched_too = !terms_.spot_after_fill;
  // The legs this step sizes and checks, the primary first.
  std::vector<const CloseLeg*> sized;
  for (const CloseLeg* one : {&first, &second}) {
    if (matched_too || one->role == reference.role) sized.push_back(one);
  }

  // The holdings, read afresh.
  std::array<double, 2> held{0, 0};
  for (const CloseLeg* one : sized) {
    const std::optional<double> read = co_await holding(*one);
    if (!read) co_return std::nullopt;
    held[close_index(one->role)] = *read;
  }
  if (h_.check_first_open_close) {
    for (const CloseLeg* one : sized) {
      if (held[close_index(one->role)] == 0) {
        co_await h_.not_enough_position_first(one->leg.order);
        co_return std::nullopt;
      }
    }
  }
  h_.check_first_open_close = false;

  const bool unmeasured = !h_.state_of(matched.leg).fee_ratio || !h_.state_of(reference.leg).fee_ratio;
  const bool both_held = held[0] > 0 && held[1] > 0;
  if (terms_.has_spot && matched_too && unmeasured && (both_held || !terms_.ratio_needs_holdings)) {
    measure_fee_ratio(matched, reference, held[close_index(matched.role)], held[close_index(reference.role)]);
  }

  // The slice on the reference leg: its close size, at least min_multiple of
  // the legs' larger least order; the last one takes what is booked. Sized
  // alone, its floor is at least min_multiple of its own least order, and
  // that is the rest a last slice leaves at most.
  const DirectionBook& book = reference.leg.book(pair_.is_high);
  double sheets = book.close_one_sheet;
  const std::optional<double> least = h_.pair_least(pair_, prices_, Unit::coin, 1);
  const double check = least ? close_figure(reference.leg.order->cal_sheet(reference.price, *least)) : 0;
  const double reference_least = close_figure(reference.leg.order->get_min_sheet(reference.price, false));
  double floor = check * h_.min_multiple;
  double last_rest = floor;
  if (!matched_too) {
    floor = std::max(floor, reference_least * h_.min_multiple);
    last_rest = reference_least * h_.min_multiple;
  }
  bool is_down = false;
  bool is_last = false;
  bool adds_left = matched_too;
  if (sheets < floor) sheets = floor;
  if (book.sheet <= sheets + last_rest) {
    sheets = book.sheet;
    is_down = is_last = true;
    adds_left = false;
  }
  PairHedge::CloseSizes slice;
  slice.is_down = is_down;
  slice.reference_min_sheet = reference_least;
  // A slice within one least order of the holding, or beyond it, takes the holding.
  const auto widen = [&](const CloseLeg& one) {
    const double holding_now = held[close_index(one.role)];
    double& size = slice.of(one.role);
    const Value least_value = one.by_value ? one.leg.order->get_min_trade(one.price, false)
                                           : one.leg.order->get_min_sheet(one.price, false);
    const double least_one = close_figure(least_value);
    const double gap = lib::number_util::plain_round(std::fabs(holding_now - size) - least_one, h_.amount_precision);
    if (gap < 0 || size > holding_now) size = close_figure(dec::digits_down(holding_now, one.size_places));
  };
  if (matched_too) {
    match(slice, reference, sheets, is_down);
  } else {
    // Alone, the reference leg is cut to what is free before its checks.
    slice.of(reference.role) = sheets;
    widen(reference);
  }

  // Never more than is held: the reference first, then the matched leg.
  if (matched_too && slice.of(reference.role) > held[close_index(reference.role)]) {
    adds_left = false;
    match(slice, reference, held[close_index(reference.role)], true);
  }
  const double matched_held = held[close_index(matched.role)];
  if (matched_too && slice.of(matched.role) > matched_held) {
    adds_left = false;
    if (is_last && h_.is_close_all) {
      // The fee took the coin short of the contract: the last slice sells all of it.
      slice.of(matched.role) = close_figure(dec::digits_down(matched_held, matched.whole_places));
    } else {
      const double matched_ratio = ratio_of(matched.role);
      const double before_fee =
          close_figure(dec::div_not_none(matched_held, matched_ratio, matched.size_places, true, false, true));
      match(slice, matched, before_fee, true);
    }
  }

  // The order limits (a breach stops the run), then the balances, the primary first.
  std::exception_ptr breach;
  try {
    for (const CloseLeg* one : sized) {
      const double size = slice.of(one->role);
      const Value order_sheets = one->by_value ? one->leg.order->cal_sheet(one->price, nullptr, size) : Value(size);
      one->leg.order->check_open_order(one->price, order_sheets);
    }
  } catch (const exceptions::log_exception::LogException&) {
    breach = std::current_exception();
  }
  if (breach) {
    co_await h_.finish(breach);
    co_return std::nullopt;
  }
  const auto covers = [&](const CloseLeg& one) -> asio::awaitable<void> {
    // A leg sized after the reference's fill is not checked here.
    if (!matched_too && one.role != reference.role) co_return;
    const double size = slice.of(one.role);
    const Value sheet = one.by_value ? Value() : Value(size);
    const Value trade = one.by_value ? Value(size) : Value();
    if (one.role == Role::seller) {
      co_await one.leg.order->check_close_short_balance(one.price, sheet, nullptr, trade, false);
    } else {
      co_await one.leg.order->check_close_long_balance(one.price, sheet, nullptr, trade, false);
    }
  };
  if (!co_await h_.balances_cover(covers(first), covers(second), false)) co_return std::nullopt;
  if (!co_await h_.check_open_state()) co_return std::nullopt;

  // What earlier rounds left unclosed rides on this slice (not checked again).
  if (adds_left) {
    for (const CloseLeg* one : {&first, &second}) {
      double& left = h_.state_of(one->leg).left;
      double& size = slice.of(one->role);
      const double before = size;
      size = close_figure(dec::add(before, left, one->size_places, true, false, true));
      const Value used = dec::sub(size, before, one->book_places, false, false, true);
      left = close_figure(dec::sub(left, used, one->book_places, false, false, true));
    }
  }

  // The matched leg first.
  if (matched_too) {
    widen(matched);
    widen(reference);
  }
  co_return slice;
}

// ---- after a flow-funded contract leg's fill ----

int Closing::asset_places() const {
  return h_.policy.move.asset == Unit::coin ? h_.amount_precision : h_.assets_precision;
}

double* Closing::carry() const {
  switch (h_.policy.carry) {
    case Carry::coin_left: return &h_.coin_left;
    case Carry::left_currency: return &h_.left_currency;
    case Carry::none: break;
  }
  return nullptr;
}

double Closing::traded(const Json& response) const {
  if (!response.is_object()) return 0;
  const char* key = h_.policy.move.asset == Unit::coin ? "amount" : "use";
  return get_number(response.value(key, Json(0))).value_or(0);
}

double Closing::money_back(const Json& led) const {
  const CloseLeg contract = leg(h_.contract_role());
  const CloseLeg spot = leg(h_.spot_role());
  const bool moves_coin = h_.policy.move.asset == Unit::coin;
  const double sheets = closed_of(led, false);
  const Value contract_open = contract.leg.book(pair_.is_high).use_open_price.value_or(0);
  const Value spot_open = spot.leg.book(pair_.is_high).use_open_price.value_or(0);
  const Value opened_coin = contract.leg.order->cal_amount(contract_open, sheets);
  const Value opened_value = contract.leg.order->cal_trade(contract_open, sheets);
  // The spot leg opened the same coin (equal amounts) or the same value as
  // the contract; what it opened in the moved asset at its own opening price.
  const bool same_measure = h_.is_equal_amount == moves_coin;
  const Value contract_part = moves_coin ? opened_coin : opened_value;
  Value spot_part = contract_part;
  if (!same_measure) {
    spot_part = moves_coin ? spot.leg.order->cal_amount(spot_open, nullptr, opened_value)
                           : spot.leg.order->cal_trade(spot_open, nullptr, opened_coin);
  }
  const double brought = traded(led) - close_figure(contract_part) + close_figure(spot_part);
  return lib::number_util::digits_down(brought, asset_places());
}

asio::awaitable<double> Closing::released(double money) const {
  const auto self = h_.shared_from_this();
  const CloseLeg contract = leg(h_.contract_role());
  const CloseLeg spot = leg(h_.spot_role());
  dao_v2::common::leg_policy::LegPolicy& contract_policy = dao_v2::common::leg_policy::of(*contract.leg.order);
  const std::optional<double> releases = get_number(co_await contract_policy.get_max_withdraw());
  Json position = nullptr;
  if (contract.role == Role::seller) {
    position = co_await contract.leg.dao->get_short_total_position(true);
  } else {
    position = co_await contract.leg.dao->get_long_total_position(true);
  }
  const std::optional<double> left_open = get_number(position);
  if (!releases) co_return money;
  if (left_open && *left_open == 0) {
    const Value least_value = h_.policy.move.asset == Unit::coin ? spot.leg.order->get_min_amount(spot.price)
                                                                 : spot.leg.order->get_min_trade(spot.price);
    if (*releases - money < close_figure(least_value)) co_return *releases;
  }
  // Never more than the account releases: a larger move is refused to the bound.
  co_return *releases >= 0 && *releases < money ? *releases : money;
}

Json Closing::unknown_params(double money) const {
  const CloseLeg contract = leg(h_.contract_role());
  const CloseLeg spot = leg(h_.spot_role());
  const std::optional<std::string>& asset_name =
      h_.policy.move.asset == Unit::coin ? spot.leg.order->coin_name : spot.leg.order->currency_name;
  // The side the contract opened, the spot leg that waits for the money.
  return one_click_accounts::round_transfer_params(contract.role == Role::seller ? "ask" : "bid",
                                                   spot.leg.order->name, "", money, asset_name.value_or(""));
}

asio::awaitable<Closing::SpotSize> Closing::spot_size(double arrived) const {
  const auto self = h_.shared_from_this();
  const CloseLeg spot = leg(h_.spot_role());
  const bool moves_coin = h_.policy.move.asset == Unit::coin;
  double size = arrived;
  if (double* carried = carry()) {
    size = lib::number_util::plain_round(size + *carried, asset_places());
    *carried = 0;
  }
  Json free = nullptr;
  if (moves_coin) {
    free = co_await spot.leg.dao->get_coin_free_balance(true);
  } else {
    free = co_await spot.leg.dao->get_currency_free_balance(true);
  }
  const std::optional<double> free_now = get_number(free);
  if (free_now && *free_now > 0) {
    const Value least_value =
        moves_coin ? spot.leg.order->get_min_amount(spot.price) : spot.leg.order->get_min_trade(spot.price);
    // Less is free, or less than one least order would stay free: all that is free.
    if (lib::number_util::plain_round(close_figure(least_value) + size - *free_now, asset_places()) > 0) {
      size = *free_now;
    }
  }
  if (moves_coin || !free_now || !(*free_now > 0)) co_return SpotSize{size, size};
  const OrderPtr& order = spot.leg.order;
  const double slip = spot.leg.price_type == "market" ? order->bid_market_slip : order->bid_taker_slip;
  const double room = close_figure(dec::digits_down(Value(*free_now / slip), asset_places()));
  co_return SpotSize{std::min(size, std::max(0.0, room)), size};
}

// A closing fill booked by the leg's hook of the direction.
asio::awaitable<void> book_closing(PairHedge& hedge, HedgeLeg& leg, bool is_high, Json response) {
  const bool is_primary = &leg == &hedge.primary;
  if (is_high && is_primary) return hedge.primary_close_high_finish(std::move(response));
  if (is_high) return hedge.secondary_close_high_finish(std::move(response));
  if (is_primary) return hedge.primary_close_low_finish(std::move(response));
  return hedge.secondary_close_low_finish(std::move(response));
}

}  // namespace

asio::awaitable<std::optional<PairHedge::CloseSizes>> PairHedge::close_slice(const PairRoles& pair,
                                                                             const PairPrices& prices) {
  const auto self = shared_from_this();
  Closing closing(*this, pair, prices);
  co_return co_await closing.slice();
}

asio::awaitable<void> PairHedge::close_round(PairRoles pair, PairPrices prices, std::optional<double> cancel_ratio) {
  const auto self = shared_from_this();
  const std::optional<CloseSizes> slice = co_await close_slice(pair, prices);
  Closing closing(*this, pair, prices);
  if (!slice) co_return;
  const CloseTerms terms = close_terms(policy, pair.is_high);
  // Two contracts have no spot leg.
  const std::optional<Role> spot = terms.has_spot ? std::optional<Role>(spot_role()) : std::nullopt;

  send_for_close(prices.primary, prices.secondary);
  pair_round::Round round;
  round.placement =
      policy.leg_order == LegOrder::together ? pair_round::Placement::together : pair_round::Placement::in_order;
  // One after the other, the contract leg leads a closing.
  round.first = to_round_role(contract_role());
  std::array<CloseLeg, 2> legs{closing.leg(Role::seller), closing.leg(Role::buyer)};
  for (const Role role : {Role::seller, Role::buyer}) {
    const CloseLeg& one = legs[close_index(role)];
    pair_round::LegPlan plan{one.leg, to_round_role(role), true, one.leg.price_type, one.price};
    const double size = slice->of(role);
    if (one.by_value) {
      plan.trade = size;
    } else if (is_contract(one.leg)) {
      plan.sheet = size;
    } else {
      plan.amount = size;
    }
    plan.cancel_ratio = cancel_ratio;
    plan.is_down = role == spot && (terms.spot_always_down || slice->is_down);
    (role == Role::seller ? round.seller : round.buyer).emplace(std::move(plan));
  }
  round.may_follow = [this] { return !order_trade_state && !process_error; };
  // A follower closes the share of its slice that hedges what the leader closed.
  const bool is_high = pair.is_high;
  round.between = [this, &legs, &slice, terms, spot, is_high](const Json& led,
                                                              pair_round::LegPlan& follower) -> asio::awaitable<bool> {
    const Role follows = follower.role == pair_round::Role::seller ? Role::seller : Role::buyer;
    const CloseLeg& leader = legs[close_index(other(follows))];
    const CloseLeg& own = legs[close_index(follows)];
    const double share = multi_leg::matching_share(slice->of(follows), closed_of(led, leader.by_value),
                                                   slice->of(leader.role), own.size_places);
    if (!(share > 0)) co_return false;
    (own.by_value ? follower.trade : is_contract(own.leg) ? follower.sheet : follower.amount) = share;
    // The spot leg following in the low direction of a positive hedge rounds by the slice.
    if (follows == spot && terms.spot_always_down && !is_high) follower.is_down = slice->is_down;
    co_return true;
  };
  // Flow-funded: what the contract's fill freed moves back to spot, and the
  // spot leg trades what arrived with the carry; the move's end and the size
  // the spot leg was given are kept for after the round.
  std::optional<FlowMoved> moved;
  double spot_sized = 0;
  const auto flow_back = [this, &closing, &pair, &moved, &spot_sized](
                             const Json& led, pair_round::LegPlan& follower) -> asio::awaitable<bool> {
    const double money = closing.money_back(led);
    if (!(money > 0)) co_return false;
    const double asked = co_await closing.released(money);
    Json params = closing.unknown_params(asked);
    moved = co_await flow_move(pair, false, asked, std::move(params));
    if (moved != FlowMoved::done) co_return false;
    const Closing::SpotSize sized = co_await closing.spot_size(asked);
    spot_sized = sized.owed;
    (policy.move.asset == Unit::coin ? follower.amount : follower.trade) = sized.placed;
    follower.sheet = nullptr;
    follower.is_down = true;
    co_return true;
  };
  if (terms.spot_after_fill) round.between = flow_back;
  // The opening figures of the direction unwound by what the legs closed.
  const auto settle_closed = [this, is_high](const Json& primary_response, const Json& secondary_response) {
    if (is_high) {
      handler_close_high_finish(primary_response, secondary_response);
    } else {
      handler_close_low_finish(primary_response, secondary_response);
    }
  };
  // What each leg's booking took, for a round that raises after one leg closed.
  std::array<Json, 2> booked{};
  round.booked = [this, is_high, &booked](pair_round::LegPlan& plan, Json response,
                                          bool) -> asio::awaitable<void> {
    const Json kept = response;
    co_await book_closing(*this, plan.leg, is_high, std::move(response));
    booked[&plan.leg == &primary ? 0 : 1] = kept;
  };
  pair_round::RoundEnd end;
  std::exception_ptr failure;
  try {
    end = co_await pair_round::place_round(*this, pair_orders(), round);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) {
    // A leg that closed beside a failed one gives up its opening figures,
    // and the legs left apart are told, before the error goes on.
    settle_closed(booked[0], booked[1]);
    tell_if_apart(pair, prices);
    std::rethrow_exception(failure);
  }

  const Json& primary_result = &pair.seller == &primary ? end.seller : end.buyer;
  const Json& secondary_result = &pair.seller == &primary ? end.buyer : end.seller;
  if (moved == FlowMoved::unknown) {
    // The money may be on either side: the contract's close still gives up
    // its opening figures, the legs left apart are told, and the run stays
    // paused (the move said why) with no close-out line.
    settle_closed(primary_result, secondary_result);
    tell_if_apart(pair, prices);
    co_return;
  }
  double* carried = closing.carry();
  const Json& spot_result = spot == Role::seller ? end.seller : end.buyer;
  if (terms.spot_after_fill && carried && !spot_result.is_null() && !is_stopping && !order_trade_state) {
    // What the spot leg did not trade of its size waits for the next closing.
    const double rest = lib::number_util::plain_round(spot_sized - closing.traded(spot_result),
                                                      closing.asset_places());
    *carried = std::max(0.0, lib::number_util::plain_round(*carried + rest, closing.asset_places()));
  }

  // Each leg carries what it did not close of its slice; a round whose
  // follower did not go for an error carries nothing.
  if (!terms.spot_after_fill && (end.stop == pair_round::Stop::none || end.stop == pair_round::Stop::refused)) {
    for (const Role role : {Role::seller, Role::buyer}) {
      const CloseLeg& one = legs[close_index(role)];
      const Json& result = role == Role::seller ? end.seller : end.buyer;
      double& left = state_of(one.leg).left;
      const Value rest = dec::sub(slice->of(role), closed_of(result, one.by_value), one.book_places, true, false, true);
      left = std::max(0.0, close_figure(dec::add(left, rest, one.book_places, false, false, true)));
    }
  }

  primary.order->send_log(Json("closeFinish"), std::nullopt, "log", nullptr, std::string(CLOSE_END_LOG));
  settle_closed(primary_result, secondary_result);
  // A follower that filled nothing leaves the leader's close unhedged.
  const bool unhedged = policy.pauses_on_unfilled_follower && end.follower_unfilled;
  tell_if_apart(pair, prices, unhedged);
  // A move the stop cut short pauses, as a stop does.
  if (is_stopping || order_trade_state || process_error || moved == FlowMoved::stopped || unhedged) {
    co_await not_enough_balance(false);
    co_return;
  }
  const double left_sheets = pair.leg(reference_role(is_high)).book(is_high).sheet;
  if (left_sheets < slice->reference_min_sheet * min_multiple || left_sheets <= 0) co_await finish();
}

// ---- the close sizes ----

void PairHedge::init_sheet() {
  if (!close) return;
  const PairRoles pair = roles(high);
  HedgeLeg& reference = pair.leg(reference_role(high));
  if (state_of(reference).close_sheet_check(high)) {
    size_close(high, reference);
  } else {
    // Without a reference size the closing has no sizes.
    primary.book(high).close_one_sheet = 0;
    secondary.book(high).close_one_sheet = 0;
  }
  is_init_open_price = true;
}

void PairHedge::size_close(bool is_high, HedgeLeg& given) {
  const PairRoles pair = roles(is_high);
  const Role given_role = pair.role_of(given);
  const PairPrices opening{primary.book(is_high).use_open_price.value_or(0),
                           secondary.book(is_high).use_open_price.value_or(0)};
  const bool by_value = pair.terms(given_role).counts_by_value;
  // The spot leg's size is rounded up, so that the coin the contract stands
  // for is covered; two contracts are matched plainly.
  const Rounding plain{};
  const Rounding spot_up = two_contracts() ? plain : Rounding{.down = false, .up = true};
  const leg_sizing::LegSizingResult matched = size_by_role(
      pair, opening, given_role, by_value ? Given::trade : Given::sheet, given.book(is_high).close_one_sheet,
      spot_role() == Role::seller ? spot_up : plain, spot_role() == Role::buyer ? spot_up : plain);
  for (HedgeLeg* leg : {&primary, &secondary}) {
    const Role role = pair.role_of(*leg);
    const Value sheets = leg == &primary ? matched.primary_sheet : matched.secondary_sheet;
    const Value sized =
        pair.terms(role).counts_by_value ? leg->order->cal_trade(pair.price(role, opening), sheets) : sheets;
    leg->book(is_high).close_one_sheet = close_figure(sized);
  }
}

}  // namespace dao_v2::strategy::common::pair_hedge
