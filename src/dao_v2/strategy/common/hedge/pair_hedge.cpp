// Construction, the roles, init and its refusals, the live reset, the start
// and its move of the contract's share, a start that dies.
#include "dao_v2/strategy/common/hedge/pair_hedge.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen_accounts.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::pair_hedge {

Role other(Role role) { return role == Role::seller ? Role::buyer : Role::seller; }

// The two flags agree exactly when the role sits on the primary leg: high with the seller (true ==
// true) or low with the buyer (false == false). The other two pairings take the secondary's price.
double PairRoles::price(Role role, const PairPrices& prices) const {
  // High sells the primary leg.
  const bool is_primary = is_high == (role == Role::seller);
  return is_primary ? prices.primary : prices.secondary;
}

// The order of the tests matters. A leg without an order object counts as spot before anything is
// read from it, and "margin" on either the leg or its order wins over a contract type, so only
// "swap" and "future" orders reach the last line.
LegKind kind_of(const HedgeLeg& leg) {
  const OrderPtr& order = leg.order;
  if (!order) return LegKind::spot;
  if (leg.trade_type == Json("margin") || order->trade_type == Json("margin")) return LegKind::margin;
  if (order->trade_type != Json("swap") && order->trade_type != Json("future")) return LegKind::spot;
  // The unit key must be set before the two are compared: two missing keys would be equal and
  // would turn the leg into a coin contract. With no unit key the leg is a USDT contract.
  return order->unit_key && order->unit_key == order->currency_key ? LegKind::coin_contract : LegKind::usdt_contract;
}

one_click_accounts::MoveRules round_move_rules(one_click_accounts::Reading reading) {
  one_click_accounts::MoveRules rules;
  rules.attempts = 10;
  rules.pause = 1;
  rules.reading = reading;
  rules.lost = one_click_accounts::LostAnswer::ends;
  rules.rereads_baseline = true;
  rules.empty_inflow_counts = true;
  return rules;
}

PairPolicy flow_funded_policy(Direction direction, LegKind contract) {
  PairPolicy made;
  made.legs = {direction, LegKind::spot, contract};
  // One choice drives both the asset moved and the total it is confirmed on. The two must stay
  // paired: coin watched on the quote total, or the reverse, would never show the move.
  const Unit moved = contract == LegKind::coin_contract ? Unit::coin : Unit::quote;
  made.funding = Funding::flow_funded;
  made.leg_order = LegOrder::ordered;
  made.move.asset = moved;
  made.move.rules = round_move_rules(moved == Unit::coin ? one_click_accounts::Reading::spot_coin_total
                                                         : one_click_accounts::Reading::spot_quote_total);
  made.budget_times_leverage = true;
  made.low_budget_rounds_half_up = false;
  made.equal_amount_forced = false;
  made.close_reference = CloseReference::contract;
  made.balances = true;
  made.fixed_price_roles = true;
  made.reset_by_reference_only = true;
  // The seller's and buyer's terms, the slice unit and the lag terms still hold the struct's
  // defaults here, so a policy built on this one sets those that differ itself.
  return made;
}

PairPolicy two_contract_policy(LegKind first, LegKind second, Unit unit, bool equal_amount) {
  PairPolicy made;
  // With no spot leg the direction is only nominal: spot_role still answers buyer and
  // contract_role seller, so neither tells the two contracts apart.
  made.legs = {Direction::positive, first, second};
  made.funding = Funding::none;
  made.leg_order = LegOrder::together;
  made.budget_times_leverage = true;
  made.slice = unit;
  made.low_budget_rounds_half_up = false;
  made.equal_amount = equal_amount;
  made.equal_amount_forced = true;
  made.min_cost_raise = std::nullopt;
  made.lag = {.corrected = std::nullopt, .counts_coin_fee = false};
  made.value_leg = ValueLeg::higher_priced;
  made.cut_leads = false;
  made.balance_cut_floors = true;
  made.free_cut_on_budget_only = true;
  made.free_cuts_unmatched = true;
  made.settles_fees = std::nullopt;
  // open_use follows the budget's unit: a coin budget keeps the coin of each opening and a quote
  // budget its value, on both legs alike.
  const pair_booking::OpenUse kept = unit == Unit::coin ? pair_booking::OpenUse::coin : pair_booking::OpenUse::value;
  made.seller = contract_terms(unit, kept);
  made.buyer = contract_terms(unit, kept);
  made.close_reference = CloseReference::by_sizes;
  made.carry = Carry::none;
  made.balances = false;
  made.fixed_price_roles = false;
  made.reset_by_reference_only = false;
  made.primary_follows_as_first = true;
  made.pauses_on_unfilled_follower = true;
  return made;
}

// The policy parameter is moved into the const member, so the body reads the member; inside the
// body the parameter has another name and is already emptied.
PairHedge::PairHedge(Json params_, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master_,
                     PairPolicy policy_, Json spot_currency_)
    : FirstGenHedge(std::move(params_), std::move(master_), std::move(spot_currency_)),
      policy(std::move(policy_)),
      accounts(std::make_shared<one_click_first_gen_accounts::FirstGenAccounts>(
          one_click_hedge::ExchangePolicy::Account::cross_margin)) {
  // A starting value only: check_pair sets it again after the engine's init where the policy
  // forces it.
  is_equal_amount = policy.equal_amount;
  stop_lock_wait = STOP_LOCK_WAIT;
}

// ---- roles ----

PairRoles PairHedge::roles(bool is_high) {
  // The result holds references into this hedge: its legs, their books of the given direction and
  // the policy's terms. It may be copied freely but must not outlive the hedge.
  HedgeLeg& seller = is_high ? primary : secondary;
  HedgeLeg& buyer = is_high ? secondary : primary;
  return PairRoles{is_high, seller, buyer, seller.book(is_high), buyer.book(is_high), policy.seller, policy.buyer};
}

// The role depends on the policy's direction alone, not on high or low, so the leg that holds it
// changes sides. A positive hedge has its spot leg as buyer: the secondary when running high, the
// primary when running low.
Role PairHedge::spot_role() const {
  return policy.legs.direction == Direction::positive ? Role::buyer : Role::seller;
}

Role PairHedge::contract_role() const { return other(spot_role()); }

Role PairHedge::reference_role(bool is_high) const {
  switch (policy.close_reference) {
    case CloseReference::primary:
      return is_high ? Role::seller : Role::buyer;
    case CloseReference::secondary:
      return is_high ? Role::buyer : Role::seller;
    case CloseReference::by_sizes: {
      // The leg whose check flag is set, the primary while both are; high sells the primary.
      const bool by_primary = primary_state.close_sheet_check(is_high);
      // Turns a leg into its role. For example, with the primary as reference on low, true ==
      // false gives the buyer, and low's buyer is the primary.
      return by_primary == is_high ? Role::seller : Role::buyer;
    }
    case CloseReference::contract:
      break;
  }
  return contract_role();
}

// ---- the hooks ----

asio::awaitable<void> PairHedge::_open_high(double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio) {
  // This hook and the three after it are plain functions that hand on the round's awaitable. Roles
  // and prices are passed by value, because the temporaries built here are gone before the round
  // has finished.
  return open_round(roles(true), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

asio::awaitable<void> PairHedge::_close_high(double primary_price, double secondary_price,
                                             std::optional<double> cancel_ratio) {
  return close_round(roles(true), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

asio::awaitable<void> PairHedge::_open_low(double primary_price, double secondary_price,
                                           std::optional<double> cancel_ratio) {
  return open_round(roles(false), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

asio::awaitable<void> PairHedge::_close_low(double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio) {
  return close_round(roles(false), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

// ---- init ----

namespace {

namespace lk = conf::log_key;
using exceptions::common_exception::CommonException;
using lib::number_util::get_number;

[[noreturn]] void refuse_pair(std::string_view message, int code, std::string_view key) {
  throw CommonException({.message = std::string(message), .code = code, .log_key = std::string(key)});
}

// Absent or exactly 0; a negative value counts as given.
bool pair_empty_or_zero(const std::optional<double>& value) { return !value || *value == 0; }

// A live reset's size under `key`: none when not given (absent, null or
// empty); anything else must be a number above 0, or the reset is refused.
std::optional<double> pair_reset_size(const Json& reset, const char* key) {
  const auto it = reset.find(key);
  if (it == reset.end() || it->is_null() || *it == Json("")) return std::nullopt;
  const std::optional<double> size = get_number(*it);
  // Written as a negated "above 0" so that a NaN, which compares false with everything, is refused
  // along with 0 and negative sizes.
  if (!size || !(*size > 0)) hedging_base::HedgingBase::param_error(key);
  return size;
}

Json pair_process_error(const std::string& message) {
  return Json{{"log_key", "processError"}, {"log_type", "processError"}, {"params", Json{{"error", message}}}};
}

}  // namespace

asio::awaitable<void> PairHedge::init(bool is_continue) {
  // Keeps the hedge alive while the coroutine is suspended, even if its last outside owner lets
  // go; the other coroutines below do the same.
  const auto self = shared_from_this();
  // The engine's own failure has closed the legs already.
  co_await FirstGenHedge::init(is_continue);
  std::exception_ptr failure;
  try {
    check_pair();
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is handled once the catch block has been left, the pointer keeping the exception
  // alive until then.
  if (failure) init_failed(failure);
}

void PairHedge::check_pair() {
  if (policy.equal_amount_forced) is_equal_amount = policy.equal_amount;
  if (open_trade && policy.min_cost_raise) {
    // The legs are taken in turn, so the slice ends at no less than the larger raised minimum.
    // With a raise of 2, minimums of 5 and 10 and a slice of 15, the first leg's 10 changes
    // nothing and the second's 20 lifts the slice to 20.
    for (const HedgeLeg* leg : {&primary, &secondary}) {
      const std::optional<double> min_cost = leg->order->min_cost;
      if (!min_cost) continue;
      const double raised = *min_cost * *policy.min_cost_raise;
      if (*open_trade < raised) open_trade = lib::number_util::plain_round(raised, assets_precision);
    }
  }
  // The same total_trade is read as coin or as quote money depending on the leg's role in the
  // run's direction. A leg without a budget matches neither unit, and its figures are left as they
  // were.
  for (HedgeLeg* leg : {&primary, &secondary}) {
    const std::optional<Unit> unit = budget_unit(*leg);
    if (unit == Unit::coin) {
      leg->coin_init = leg->total_trade;
    } else if (unit == Unit::quote) {
      leg->currency_init = leg->total_trade;
      leg->currency_now = leg->total_trade.value_or(0);
    }
  }
  if (open) {
    for (const HedgeLeg* leg : {&primary, &secondary}) {
      // The budget unit is tested for presence, not for its value, so quote, the first enumerator,
      // still counts as a budget. A leg that carries none is not asked for a total.
      const bool required = budget_unit(*leg) && terms_of(*leg, high).budget_required;
      if (required && pair_empty_or_zero(leg->total_trade)) {
        refuse_pair(OPEN_TOTAL_ERROR_MSG, conf::log_code::OPEN_ONE_TOTAL_TRADE_ERROR, lk::OPEN_ONE_TOTAL_TRADE_ERROR);
      }
    }
  }
  if (policy.fixed_price_roles) {
    // The flag of a direction set: its primary rests. High's primary is the seller.
    const bool spot_primary_on_high = spot_role() == Role::seller;
    // For a positive hedge the spot leg buys, so it is high's secondary and low's primary. The
    // flags become high open false, low open true, high close true and low close false: the spot
    // leg rests to open and the contract leg to close.
    high_open_check_ratio_state = spot_primary_on_high;
    low_open_check_ratio_state = !spot_primary_on_high;
    high_close_check_ratio_state = !spot_primary_on_high;
    low_close_check_ratio_state = spot_primary_on_high;
  }
  if (close) {
    const auto sized = [this](const HedgeLeg& leg) {
      const DirectionBook& book = leg.book(high);
      return book.sheet != 0 && book.close_one_sheet != 0;
    };
    const PairRoles pair = roles(high);
    HedgeLeg* reference = &pair.leg(reference_role(high));
    // reference_role answers from the check flags, which are set only below, so the sizes given
    // decide here instead. The primary wins when both legs are sized; if neither is, the secondary
    // is picked and refused by the next test.
    if (policy.close_reference == CloseReference::by_sizes) reference = sized(primary) ? &primary : &secondary;
    if (!sized(*reference)) {
      refuse_pair(CLOSE_SHEET_ERROR_MSG, conf::log_code::CLOSE_SHEET_ERROR, lk::CLOSE_SHEET_ERROR);
    }
    // Exactly one leg ends up flagged, and before init_sheet derives the close sizes from the
    // reference leg. Under by_sizes, later calls of reference_role read the primary's flag.
    state_of(*reference).close_sheet_check(high) = true;
    state_of(reference == &primary ? secondary : primary).close_sheet_check(high) = false;
    if (open_prices_known(high)) init_sheet();
  }
}

// The leg is recognised by address, so it must be this hedge's own primary or secondary; a copy of
// the primary would be taken for the secondary.
const RoleTerms& PairHedge::terms_of(const HedgeLeg& leg, bool is_high) const {
  // High sells the primary to open, low the secondary.
  const bool is_seller = (&leg == &primary) == is_high;
  return is_seller ? policy.seller : policy.buyer;
}

std::optional<Unit> PairHedge::budget_unit(const HedgeLeg& leg) const {
  // The kind filter comes before the role's terms: a leg of another kind carries no budget even
  // where its role names a unit.
  if (policy.budget_only_on && kind_of(leg) != *policy.budget_only_on) return std::nullopt;
  return terms_of(leg, high).budget;
}

bool PairHedge::open_prices_known(bool is_high) const {
  return !pair_empty_or_zero(primary.book(is_high).use_open_price) &&
         !pair_empty_or_zero(secondary.book(is_high).use_open_price);
}

// ---- the live reset ----

asio::awaitable<void> PairHedge::reset_conf(Json reset) {
  const auto self = shared_from_this();
  // The pair's keys cannot be looked up in anything but an object, so the engine alone answers
  // such a reset.
  if (!reset.is_object()) {
    co_await FirstGenHedge::reset_conf(std::move(reset));
    co_return;
  }
  // The pair's keys first, so that a refusal changes nothing.
  std::optional<double> trade, primary_sheet, secondary_sheet;
  // Only the keys of the run's own kind are read: an opening run ignores the close sizes, a
  // closing run ignores "trade".
  if (open) {
    trade = pair_reset_size(reset, "trade");
  } else if (close) {
    primary_sheet = pair_reset_size(reset, "primary_sheet");
    secondary_sheet = pair_reset_size(reset, "secondary_sheet");
  }
  const auto number = reset.find("number");
  const std::optional<std::int64_t> count =
      lib::number_util::get_int(number == reset.end() ? Json(nullptr) : *number);
  // The engine's reset returns nothing, so whether the count holds is judged here as well; without
  // one of at least 1 the pair's own sizes stay unchanged.
  const bool counted = count && *count >= 1;
  // The engine's keys: a count below 1 is told and changes nothing; a bad
  // rate or operator is refused before the engine changes anything.
  co_await FirstGenHedge::reset_conf(reset);
  if (!counted) co_return;
  // Reached only when the engine's reset has not thrown, so a refusal there leaves both the slice
  // and the close sizes as they were.
  if (trade) open_trade = trade;
  if (!primary_sheet && !secondary_sheet) co_return;
  const PairRoles pair = roles(high);
  HedgeLeg& reference = pair.leg(reference_role(high));
  const std::optional<double> reference_size = &reference == &primary ? primary_sheet : secondary_sheet;
  if (policy.reset_by_reference_only && !reference_size) co_return;
  // The size read below exists on every path: a policy that goes by the reference alone has just
  // returned without one, and otherwise at least one key was given. If both were, the primary's
  // wins: sizes 10 and 20 with known prices keep 10 and derive the secondary's from it.
  HedgeLeg& given = policy.reset_by_reference_only ? reference : primary_sheet ? primary : secondary;
  const double size = &given == &primary ? *primary_sheet : *secondary_sheet;
  if (open_prices_known(high)) {
    given.book(high).close_one_sheet = size;
    size_close(high, given);
    co_return;
  }
  // Nothing converts at a price of 0: the reference leg's size alone, the
  // other's derived once the opening prices are known.
  if (reference_size) reference.book(high).close_one_sheet = *reference_size;
}

// ---- the start ----

asio::awaitable<bool> PairHedge::init_set() {
  const auto self = shared_from_this();
  if (!co_await FirstGenHedge::init_set()) co_return false;
  std::string message;
  try {
    // Emptied before any move, so what a stop reports afterwards comes from this start; start_move
    // fills it again when a transfer's answer is lost.
    stop_params = Json::object();
    const bool moves = policy.funding == Funding::pre_funded && open && is_transfer && open_total_trade &&
                       *open_total_trade > 0 && (high || low);
    if (!moves) co_return true;
    // Awaited inside the try, so that an error thrown by the move is caught below and ends as a
    // failed set-up.
    const bool moved = co_await start_move();
    co_return moved;
  } catch (...) {
    // Asio reports a cancelled coroutine as an exception. It has to travel on, or a cancelled
    // start would be logged as an unexpected error and answered with false.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    message = lib::exception_util::get_msg(std::current_exception());
  }
  log(Json(std::string(lk::PROCESS_ERROR)), "processError", Json{{"error", message}},
      lib::pyformat(policy.set_up_error, message));
  co_return false;
}

double start_move_amount(double total, double primary_leverage, double secondary_leverage, double spot_leverage,
                         int places) {
  namespace dec = lib::decimal_util;
  // The quotient is rounded before it is multiplied, and the order shows in the last place. A
  // total of 100 with a spot leverage of 2 and a contract leverage of 1 at 2 places gives 33.33,
  // then 66.66 for the contract, not 66.67.
  const dec::Value one = dec::div_not_none(Json(total), Json(primary_leverage + secondary_leverage), places);
  if (one.is_absent()) return 0;
  return dec::mul(one, Json(spot_leverage), places, false, false, true).to_double();
}

asio::awaitable<bool> PairHedge::start_move() {
  const auto self = shared_from_this();
  // init_set lets the move run only with high or low set; when high is off, these are low's roles.
  const PairRoles pair = roles(high);
  HedgeLeg& spot = pair.leg(spot_role());
  HedgeLeg& contract = pair.leg(contract_role());
  const double amount = start_move_amount(open_total_trade.value_or(0), primary.leverage, secondary.leverage,
                                          spot.leverage, assets_precision);
  // Nothing to move (no leverage at all): no move of 0 is asked.
  if (!(amount > 0)) co_return true;
  const bool coin = policy.move.asset == Unit::coin;
  const std::string shown = (coin ? contract.order->coin_name : contract.order->currency_name).value_or("");
  const one_click_accounts::Moved moved = co_await move_asset(spot, contract, true, amount, shown, std::nullopt);
  if (moved.confirmed) co_return true;
  // A refusal the data access has told; an answer lost and not seen on the
  // sender's account may or may not have moved the money.
  if (moved.lost) {
    is_transfer_unknown = true;
    Json log_params = one_click_accounts::tell_transfer_unknown(
        spot.order, one_click_accounts::TRANSFER_TO_SWAP_UNKNOWN, amount, shown);
    // Filled only for a lost answer, with the same parameters as the line just told; a plain
    // refusal returns false without touching it.
    stop_params = Json{{"log_key", one_click_accounts::TRANSFER_TO_SWAP_UNKNOWN.key},
                       {"log_type", "error"},
                       {"params", std::move(log_params)}};
  }
  co_return false;
}

asio::awaitable<void> PairHedge::report_failure(std::exception_ptr failure) {
  const auto self = shared_from_this();
  const std::string message = lib::exception_util::get_msg(failure);
  lib::log_util::process_error(message);
  // The exit has sent the last record; the runner hears the end as the hedge's own stop.
  stop_by_self = true;
  // Both the flag and the parameters are in place before the runner is told, since the coroutine
  // may be suspended during that call.
  stop_params = pair_process_error(message);
  // The runner is held weakly: if it is already gone, nobody is left to hear the end and the
  // report is skipped. Otherwise the locked pointer keeps it alive for the whole call.
  if (const auto runner = master.lock()) co_await runner->close_response(true, stop_params);
}

}  // namespace dao_v2::strategy::common::pair_hedge
