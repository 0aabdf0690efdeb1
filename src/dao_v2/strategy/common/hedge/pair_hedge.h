// The template of the first-generation spot-and-contract hedges and of the
// contract-against-contract ones: one class over the first-generation
// engine (common/first_gen_hedge), and a policy value (`PairPolicy`) saying
// everything on which the hedges differ. A concrete hedge is a policy and a
// constructor, never a body of its own.
//
// The four direction hooks are two bodies written once over roles: the leg
// that sells to open (and buys back to close) and the leg that buys to open
// (and sells to close). Direction high maps the seller to the primary leg,
// low to the secondary (`PairRoles`). The fill bookings and the close-finish
// handlers are written once over role and direction on `DirectionBook`.
//
// Which file holds what:
//   pair_hedge.h              the policy, the roles, the class
//   pair_hedge.cpp            construction, init and its refusals, the live
//                             reset, the start and its move of the contract's
//                             share, a start that dies
//   pair_hedge_open.cpp       open_round: the opening of either direction
//   pair_hedge_close.cpp      close_round: the closing of either direction,
//                             and the close sizes (init_sheet, size_close)
//   pair_hedge_sizing.cpp     the sizing steps both rounds take
//   pair_hedge_move.cpp       flow_move: a flow-funded round's move between
//                             the legs' accounts
//   pair_hedge_book.cpp       the eight fill bookings and the two close-finish
//                             handlers
//   pair_hedge_balance.cpp    _auto_position: the position balancing
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/hedge/first_gen_hedge.h"
#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/hedge/pair_booking.h"
#include "dao_v2/strategy/common/multi_leg/spread_engine.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::pair_round {
enum class Role;
}

namespace dao_v2::strategy::common::pair_hedge {

namespace asio = boost::asio;
using first_gen_hedge::FirstGenHedge;
using hedging_base::DirectionBook;
using hedging_base::HedgeLeg;
using hedging_base::OrderPtr;
using lib::Json;
using spread_engine::Direction;
using spread_engine::LegKind;

// The refusals of init.
inline constexpr std::string_view OPEN_TOTAL_ERROR_MSG = "开仓金额需要大于零";
inline constexpr std::string_view CLOSE_SHEET_ERROR_MSG = "平仓总仓位或者单次平仓仓位为空";
// The end of an opening or a closing round, told through the primary leg.
inline constexpr std::string_view OPEN_END_LOG = "开仓结束";
inline constexpr std::string_view CLOSE_END_LOG = "平仓结束";
// The longest wait of a stopped run for an order in flight to free the lock
// before the books are unsubscribed.
inline constexpr double STOP_LOCK_WAIT = 60;

// A leg's part in a round.
enum class Role {
  seller,  // sells to open, buys back to close
  buyer,   // buys to open, sells to close
};
Role other(Role role);
// The same role as the round placement names it (pair_hedge_sizing.cpp).
pair_round::Role to_round_role(Role role);

// How the contract account gets its money.
enum class Funding {
  pre_funded,   // one move of the contract's share at the start of an opening run
  flow_funded,  // a move between the legs of every round
  none,         // two contracts: nothing moves
};

// How a round places its legs.
enum class LegOrder {
  // Both at once, unless a leg rests as "maker": it leads, the other follows its fill.
  together,
  // One after the other: the spot leg first to open, the contract leg first to close.
  ordered,
};

// The unit of a budget or of an opening's slice.
enum class Unit { quote, coin };

// The leg whose value an opening is sized on while no budget caps it (and,
// where the policy keeps it, also when one does); by price, equal prices
// give it to the primary.
enum class ValueLeg { seller, buyer, higher_priced, lower_priced, primary };

// The leg whose close sizes the other's are derived from (its close-sheet
// check flag is the one set on a closing run); by sizes: the primary when
// it has both its total and its slice, else the secondary when it has both.
enum class CloseReference { contract, primary, secondary, by_sizes };

// What a flow-funded closing carries into the next one.
enum class Carry { none, coin_left, left_currency };

// What one role of the pair does with its figures.
struct RoleTerms {
  // Its remaining budget caps an opening's slice.
  bool sizes_opening = true;
  // Its open booking takes the fill's fee (into the real figures always,
  // into the plain ones when the process counts fees).
  bool books_fee = false;
  // Its sheet counters hold the quote value (the fill's `use`), not sheets.
  bool counts_by_value = false;
  // Its orders take the slice's rounding down.
  bool takes_is_down = false;
  // The unit its `total_trade` is read in as its budget (quote: currency_init,
  // coin: coin_init); none: it carries no budget and its figures stay 0.
  std::optional<Unit> budget = Unit::quote;
  // An opening refuses a budget of it that is empty or 0 (10024).
  bool budget_required = true;
  // What its `open_use` keeps of an opening fill: the value, or the coin.
  pair_booking::OpenUse open_use = pair_booking::OpenUse::value;
};

// The lag correction of an opening: the corrected leg takes the other's
// lead in this run's opened coin (or value).
struct LagTerms {
  // None: no correction.
  std::optional<Role> corrected;
  // The corrected leg's coin fee counts in its opened coin.
  bool counts_coin_fee = true;
  // The other leg's coin fee counts there too.
  bool counts_other_coin_fee = false;
  // A corrected size cut to its balance is raised back to the pair's least
  // order (its balance check then decides).
  bool floors_to_least = false;
  // Matched by value, the corrected leg's order (and its balance check)
  // takes the value with its lag, and a follower that is not corrected
  // takes the leader's value less the lag (else the orders take the slice,
  // the follower the leader's whole value).
  bool orders_take_lag = false;
};

// A move of money between the legs' accounts: what moves and how it is confirmed.
struct MoveTerms {
  // The spot leg's quote currency, or its coin.
  Unit asset = Unit::quote;
  // A true answer confirms; else the sender's total, read afresh, moved by
  // more than `rules.share` of the amount.
  one_click_accounts::MoveRules rules;
};

// The rules of a flow-funded move between the legs of a round, read on
// `reading`: ten tries a second apart while the run goes on, a lost answer
// the re-read does not confirm ends them (trying again could move twice), a
// missing baseline read again after each pause; a move back into an empty
// spot account is measured from its 0.
one_click_accounts::MoveRules round_move_rules(one_click_accounts::Reading reading);

// Every value on which the hedges of the template differ.
struct PairPolicy {
  // The direction (positive: the spot leg buys to open) and the legs' kinds.
  spread_engine::SpreadPolicy legs;
  Funding funding = Funding::pre_funded;
  LegOrder leg_order = LegOrder::together;
  // What the move moves: at the start (pre-funded) or between the legs (flow-funded).
  MoveTerms move;
  // The capacity a role's budget leaves (its unit and whether it is
  // required are the role's) is the budget times the leg's leverage less
  // what this run opened.
  bool budget_times_leverage = true;
  // The unit of "trade", the opening's slice (its floor is the legs'
  // minimum of that unit times min_multiple).
  Unit slice = Unit::quote;
  // A low-side budget left rounds half up (else down, as the high side's).
  bool low_budget_rounds_half_up = false;
  // The legs are matched by coin amount (else by quote value); forced:
  // whatever the parameter says.
  bool equal_amount = true;
  bool equal_amount_forced = false;
  // An opening's slice is raised to this many times each leg's `min_cost`; none: no raise.
  std::optional<double> min_cost_raise;
  LagTerms lag;
  ValueLeg value_leg = ValueLeg::seller;
  // A budget or balance that cuts an opening sizes it on its own leg (else
  // the value leg keeps carrying it).
  bool cut_leads = true;
  // A cut opening rounds the other leg down too in the matching (else only
  // the leg carrying the value: the other's sheets go to the nearest).
  bool cut_rounds_both = true;
  // A fresh free balance that cuts an opening below the floor raises it
  // back to the floor, the legs' balance checks then deciding whether they
  // carry it (else the round ends with a local line), and any such cut
  // marks the budget spent; the cached balances rule nothing out then.
  bool balance_cut_floors = false;
  // Only a leg that carries a budget has its free balance read to cut an
  // opening; another leg's margin is left to its own balance check.
  bool free_cut_on_budget_only = false;
  // A high-side opening whose legs know no least order at all ends at once,
  // nothing read, told or placed (else no least order is a floor of 0).
  bool high_opening_needs_least = false;
  // A leg's free balance is weighed against the slice as it stands before
  // the matching (else against what the leg's own matched order takes).
  bool free_cuts_unmatched = false;
  // Only the leg of this kind carries a budget (and needs one); the other's
  // figures stay 0. None: each role's terms say.
  std::optional<LegKind> budget_only_on;
  // The leg whose fees an opening settles afterwards; none: no settlement.
  std::optional<Role> settles_fees;
  // The other leg's fees are settled with it.
  bool settles_both_fees = false;
  RoleTerms seller;
  RoleTerms buyer;
  CloseReference close_reference = CloseReference::contract;
  Carry carry = Carry::none;
  // What the spot leg gives up of its opening figures at the end of a
  // closing: its own fill, or what the contract leg's closed sheets stood for
  // (their value, or their coin), its own fill then only letting it.
  pair_booking::Unwind unwind = pair_booking::Unwind::own_fill;
  // The position balancing evens out the legs (else it does nothing).
  bool balances = true;
  // Whatever the price types: the spot leg rests to open, the contract leg
  // to close (init sets the four check flags so).
  bool fixed_price_roles = false;
  // A live reset's close size counts only under the reference leg's key; the
  // other key is still checked, and changes nothing.
  bool reset_by_reference_only = false;
  // An opening's primary placed after the other leg's fill still goes
  // through the first-leg verbs (a taker or market order, never resting).
  bool primary_follows_as_first = false;
  // A closing whose follower filled nothing after the leader's fill pauses
  // the run, the legs left apart told whatever their difference.
  bool pauses_on_unfilled_follower = false;
  // The text of an unexpected error of the set-up, its "%s" the error's.
  std::string_view set_up_error = one_click_accounts::SET_UP_ERROR_MSG;
};

// The role terms the spot hedges share. The spot leg buying its coin: its
// quote budget caps an opening; it books its coin fee and takes the rounding
// down.
inline constexpr RoleTerms SPOT_BUYER{.sizes_opening = true,
                                      .books_fee = true,
                                      .counts_by_value = false,
                                      .takes_is_down = true,
                                      .budget = Unit::quote};
// The spot leg selling its coin: its coin budget caps an opening; it counts
// in quote value, books its quote fee, takes the rounding down and keeps the
// coin it gave as open_use.
inline constexpr RoleTerms SPOT_SELLER{.sizes_opening = true,
                                       .books_fee = true,
                                       .counts_by_value = true,
                                       .takes_is_down = true,
                                       .budget = Unit::coin,
                                       .open_use = pair_booking::OpenUse::coin};
// A contract leg that no budget of its own sizes, its budget in `budget`.
constexpr RoleTerms sized_by_spot(Unit budget, bool required, pair_booking::OpenUse open_use) {
  RoleTerms terms{.sizes_opening = false};
  terms.budget = budget;
  terms.budget_required = required;
  terms.open_use = open_use;
  return terms;
}

// What every flow-funded spot hedge shares, in `direction` against a
// `contract`: the legs one after the other with a move between them of what
// the contract is margined in (the coin, or the spot leg's quote currency),
// confirmed on the spot account's total of it; the price roles fixed; the
// contract leg the close reference, its key alone counting in a reset; the
// budget times the leverage; the legs balanced.
PairPolicy flow_funded_policy(Direction direction, LegKind contract);

// The role terms of a contract leg against another contract: its budget in
// `budget` caps an opening and is required, it counts in sheets and books
// no fee; its orders round to the nearest sheet, a cut opening's rounding
// down being the matching's alone; open_use keeps `open_use`.
constexpr RoleTerms contract_terms(Unit budget, pair_booking::OpenUse open_use) {
  RoleTerms terms{.sizes_opening = true, .books_fee = false, .counts_by_value = false, .takes_is_down = false};
  terms.budget = budget;
  terms.open_use = open_use;
  return terms;
}

// What every hedge of two contracts shares: nothing moves between them, the
// legs placed together, the direction's style positive; the budget (in
// `unit`, also the unit of "trade") times the leverage on both legs, each
// required, rounded down; equal amounts (or equal value) forced whatever
// the parameter says; the value leg carrying every opening, cut or not;
// only a budgeted leg's free margin cutting one, weighed against the slice
// before the matching; the close reference chosen by the sizes given; no balancing; an
// opening's primary following through the first-leg verbs, and a closing's
// follower that fills nothing pausing the run.
PairPolicy two_contract_policy(LegKind first, LegKind second, Unit unit, bool equal_amount);

// The prices an action hands its round, by leg.
struct PairPrices {
  double primary = 0;
  double secondary = 0;
};

// The legs of a direction by role: high sells the primary, low the secondary.
struct PairRoles {
  bool is_high;
  HedgeLeg& seller;
  HedgeLeg& buyer;
  DirectionBook& seller_book;
  DirectionBook& buyer_book;
  const RoleTerms& seller_terms;
  const RoleTerms& buyer_terms;

  HedgeLeg& leg(Role role) const { return role == Role::seller ? seller : buyer; }
  DirectionBook& book(Role role) const { return role == Role::seller ? seller_book : buyer_book; }
  const RoleTerms& terms(Role role) const { return role == Role::seller ? seller_terms : buyer_terms; }
  Role role_of(const HedgeLeg& one) const { return &one == &seller ? Role::seller : Role::buyer; }
  // The leg's own price of the action.
  double price(Role role, const PairPrices& prices) const;
};

// What a leg trades on, from its order object: spot (or margin), or a
// contract sized in coin (USDT-margined) or in its quote (coin-margined).
LegKind kind_of(const HedgeLeg& leg);

// The contract's share of a pre-funded investment `total`: the spot leg's
// leverage over both legs' (the quotient rounded half up at `places` before
// the product); 0 when the legs have no leverage at all.
double start_move_amount(double total, double primary_leverage, double secondary_leverage, double spot_leverage,
                         int places);

// How a flow-funded round's move between the legs ended.
enum class FlowMoved {
  done,       // confirmed, or nothing to move without is_transfer
  not_moved,  // nothing to move: no move was asked
  unknown,    // unconfirmed to the bound, or an answer lost: the money may be on either side
  stopped,    // a stop ended the tries before a confirmation
};

class PairHedge : public FirstGenHedge {
 public:
  PairHedge(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master, PairPolicy policy,
            Json spot_currency = nullptr);

  const PairPolicy policy;

  // ==== roles ====
  PairRoles roles(bool is_high);
  // Both legs are contracts: no spot leg, no money moved between them.
  bool two_contracts() const { return policy.funding == Funding::none; }
  // The role of the spot leg (positive: the buyer), of the contract leg
  // (the other), and of the close reference in a direction.
  Role spot_role() const;
  Role contract_role() const;
  Role reference_role(bool is_high) const;

  // ==== init and the live reset (pair_hedge.cpp) ====
  // The engine's init, then: the slice raised to the legs' min_cost, the
  // budgets by each role's unit, is_equal_amount forced where the policy
  // forces it, the price roles where the policy fixes them; an opening needs
  // each required budget (10024), a closing the reference leg's total and
  // slice (10026), whose check flag it sets and, with both opening prices
  // known, the close sizes. A refusal closes the legs; any other error is
  // logged and refused as 10012.
  asio::awaitable<void> init(bool is_continue) override;
  // Every key checked before anything changes: a present "trade" (opening)
  // or "primary_sheet"/"secondary_sheet" (closing) that is no number above
  // 0 refuses the whole reset with 10016 naming it, as the engine's keys
  // do; a count below 1 is told and changes nothing. Then the engine's
  // reset, the slice and the close size given (the other leg's derived
  // once both opening prices are known; under reset_by_reference_only only
  // the reference leg's key sizes).
  asio::awaitable<void> reset_conf(Json params) override;
  // init's steps after the engine's (raising its refusals).
  void check_pair();
  // The terms of the role the leg has in a direction.
  const RoleTerms& terms_of(const HedgeLeg& leg, bool is_high) const;
  // The unit of the leg's budget in the run's direction; none: it carries none.
  std::optional<Unit> budget_unit(const HedgeLeg& leg) const;
  // Both legs' opening prices of the direction are known.
  bool open_prices_known(bool is_high) const;

  // ==== the start (pair_hedge.cpp) ====
  // The engine's account checks, then on a pre-funded opening run with
  // is_transfer the move of the contract's share of total_trade; a failed
  // set-up sends the policy's error text.
  asio::awaitable<bool> init_set() override;
  // The contract's share moved from the spot account and confirmed; an
  // outcome nobody can confirm is "transferUnknown". False: the set-up fails.
  asio::awaitable<bool> start_move();
  // A start whose step failed ends as the hedge's own stop: the process
  // log, the last record (the exit's) and the close report with processError.
  asio::awaitable<void> report_failure(std::exception_ptr failure) override;
  // The readings and moves of the start move; tests may replace it.
  std::shared_ptr<one_click_accounts::Accounts> accounts;

  // ==== the move between the legs (pair_hedge_move.cpp) ====
  // Moves `amount` of the policy's move asset between the spot leg's account
  // and the contract leg's: to the contract on an opening, back to spot on a
  // closing; "transfer" told first; `is_transfer` off: done at once, nothing
  // moves; amount <= 0: not_moved. Unconfirmed to the bound or lost:
  // is_transfer_unknown set, the "transferUnknown" line sent with
  // `unknown_params` (through the leg that waits for the money) and the run
  // paused, unknown. A stop (run_state off or is_stopping) ends the tries:
  // stopped. The confirmation is the policy's move rules, read on the spot
  // account before the move and after each try.
  asio::awaitable<FlowMoved> flow_move(const PairRoles& pair, bool is_open, double amount, Json unknown_params);
  // One move of the policy's asset between the spot leg's account and the
  // contract leg's (to the contract, or back): "transfer" told with `shown`
  // as the asset's name, then the one move step under the policy's rules,
  // confirmed against `before` where there is one.
  asio::awaitable<one_click_accounts::Moved> move_asset(HedgeLeg& spot, HedgeLeg& contract, bool to_contract,
                                                        double amount, const std::string& shown,
                                                        std::optional<double> before);

  // ==== the rounds (pair_hedge_open.cpp, pair_hedge_close.cpp) ====
  asio::awaitable<void> _open_high(double primary_price, double secondary_price,
                                   std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _close_high(double primary_price, double secondary_price,
                                    std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _open_low(double primary_price, double secondary_price,
                                  std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _close_low(double primary_price, double secondary_price,
                                   std::optional<double> cancel_ratio) override;
  virtual asio::awaitable<void> open_round(PairRoles roles, PairPrices prices, std::optional<double> cancel_ratio);
  virtual asio::awaitable<void> close_round(PairRoles roles, PairPrices prices, std::optional<double> cancel_ratio);
  // One closing's sizes by role, in the unit each leg counts (sheets, or
  // the quote value of a leg counted by value).
  struct CloseSizes {
    double seller = 0;
    double buyer = 0;
    // The last slice: the derived sizes round down.
    bool is_down = false;
    // The contract leg's least order in sheets, the end test's measure.
    double reference_min_sheet = 0;
    double& of(Role role) { return role == Role::seller ? seller : buyer; }
    double of(Role role) const { return role == Role::seller ? seller : buyer; }
  };
  // A closing's sizing, as one step: the holdings, the spot leg's fee ratio
  // (once), the slice on the contract leg matched at the opening prices,
  // the caps to the holdings, the order limits and balances, the carries,
  // the widening to the holding; a flow-funded closing sizes and checks the
  // contract leg alone (its free position, its own least order in the
  // floor), the spot leg's size left to what its fill frees. None: the round
  // ends here (the step has stopped or paused the run where it says so).
  asio::awaitable<std::optional<CloseSizes>> close_slice(const PairRoles& roles, const PairPrices& prices);

  // ==== the sizing steps both rounds take (pair_hedge_sizing.cpp) ====
  // A leg's least order at `price` in `unit` (its least value, or coin);
  // none when its pair sets none.
  std::optional<double> least_order(const HedgeLeg& leg, double price, Unit unit) const;
  // The larger of both legs' least orders times `multiple`, each at its
  // price of the action; none when neither leg has one.
  std::optional<double> pair_least(const PairRoles& pair, const PairPrices& prices, Unit unit,
                                   double multiple) const;
  // What a leg may open with, in the unit its pair counts an opening's
  // money: a spot leg's free quote currency (buying) or coin (selling), a
  // contract's free margin for its side at `price`; none when unread.
  asio::awaitable<std::optional<double>> free_to_open(HedgeLeg& leg, Role role, double price, bool is_update);
  // What equal sizing is given of one role.
  enum class Given { sheet, amount, trade };
  struct Rounding {
    bool down = false;
    bool up = false;
  };
  // Both legs' sizes (get_equal_data, the hedge's own matching) from one
  // role's size, each role rounded as asked.
  leg_sizing::LegSizingResult size_by_role(const PairRoles& pair, const PairPrices& prices, Role given, Given what,
                                           double size, Rounding seller_rounding, Rounding buyer_rounding) const;
  // The legs' balance checks, in the order given: true when both cover. A
  // leg that cannot read its balance refuses quietly; a refusal the leg
  // explains pauses the run with its line (on an opening a short balance
  // also marks the budget spent); any other refusal pauses it silently.
  asio::awaitable<bool> balances_cover(asio::awaitable<void> first, asio::awaitable<void> second, bool is_open);
  // The leg orders of the hedge's direction.
  first_gen_leg_order::FirstGenLegOrders pair_orders();
  // One "positionImbalance" line when the legs' figures the balancing
  // evens out stand apart by a least order or more (`any_gap`: by anything).
  void tell_if_apart(const PairRoles& pair, const PairPrices& prices, bool any_gap = false) const;

  // ==== the close sizes (pair_hedge_close.cpp) and the bookings (pair_hedge_book.cpp) ====
  // Both close sizes of the closing direction from the reference leg's, at
  // the opening prices (the other rounded up); then the prices count as known.
  void init_sheet() override;
  // The other leg's close size of the direction from `given`'s.
  void size_close(bool is_high, HedgeLeg& given);
  asio::awaitable<void> primary_open_high_finish(Json primary_response) override;
  asio::awaitable<void> secondary_open_high_finish(Json secondary_response) override;
  asio::awaitable<void> primary_open_low_finish(Json primary_response) override;
  asio::awaitable<void> secondary_open_low_finish(Json secondary_response) override;
  asio::awaitable<void> primary_close_high_finish(Json primary_response) override;
  asio::awaitable<void> secondary_close_high_finish(Json secondary_response) override;
  asio::awaitable<void> primary_close_low_finish(Json primary_response) override;
  asio::awaitable<void> secondary_close_low_finish(Json secondary_response) override;
  // The opening figures a closing unwound (these hide the engine's own).
  void handler_close_high_finish(const Json& primary_response, const Json& secondary_response);
  void handler_close_low_finish(const Json& primary_response, const Json& secondary_response);
  // How the leg books its fills in the direction: by its role's terms.
  pair_booking::LegBooking leg_booking(const HedgeLeg& leg, bool is_high) const;

  // ==== the position balancing (pair_hedge_balance.cpp) ====
  asio::awaitable<void> _auto_position() override;

  // ==== what the rounds keep ====
  // Per leg: the closing's carried shortfall, its fee ratio (none: not
  // measured yet) and, per direction, whether its close size is the reference.
  struct LegState {
    double left = 0;
    std::optional<double> fee_ratio;
    bool high_close_sheet_check = true;
    bool low_close_sheet_check = true;
    bool& close_sheet_check(bool is_high) { return is_high ? high_close_sheet_check : low_close_sheet_check; }
    bool close_sheet_check(bool is_high) const { return is_high ? high_close_sheet_check : low_close_sheet_check; }
  };
  LegState primary_state;
  LegState secondary_state;
  LegState& state_of(const HedgeLeg& leg) { return &leg == &primary ? primary_state : secondary_state; }
  // The last closing slice takes the whole spot holding (its fee ratio is in band).
  bool is_close_all = false;
  // A flow-funded closing's carries: unsold coin, missing quote currency.
  double coin_left = 0;
  double left_currency = 0;
};

// A hedge that is its policy and nothing more: the class a runner's name builds.
template <PairPolicy (*MakePolicy)()>
class PolicyHedge : public PairHedge {
 public:
  PolicyHedge(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master)
      : PairHedge(std::move(params), std::move(master), MakePolicy()) {}
};

}  // namespace dao_v2::strategy::common::pair_hedge
