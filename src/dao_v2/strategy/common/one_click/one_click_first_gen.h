// The one-click funding hedge on first-generation order legs: the one-click
// body (common/one_click_hedge) configured for Binance or OKX by the pairs'
// market, with the legs, the leg orders and the start of that generation.
//
// What it adds to the body:
//   - its legs: first-generation order legs (common/first_gen_legs), their
//     funding read through their own data access, the body's spread figures
//     copied onto their own spread checks;
//   - the leg orders the products place through, held by value in the
//     one-click style: a failed leg marks the failure flag and asks for a
//     balancing, a leg whose outcome stays unknown asks for a balancing, the
//     first leg's spread re-check follows the verb's own intent;
//   - the start: a pause of `check_stop_interval` after the engine's start,
//     the runner's answer, then the account step: on Binance the sold leg
//     switched to cross margin (the body's change_to_crossed over the leg's
//     own margin mode), on OKX the secondary leg's account mode checked; a
//     refusal ends the run as the hedge's own stop with its reason in
//     `stop_params`;
//   - the fee booking of a leg action, read back from its fills (the leg
//     orders' one-click result), booked by the leg's kind: awaited by a
//     product that books the fees before its record, or handed off;
//   - the periodic processes on the core's loops (`run_process`, which the
//     products use for their own), each holding still for a leg switch: the
//     balancing ("auto_balance_thread": the frame of a pass around the
//     products' `balance_cycle`, a failed pass told once a spell and holding
//     the gates until a clean one, the imbalance warning with its daily
//     reminder) and the funding income ("get_fund_income": the swap leg's
//     funding history booked by funding period, one sum a pass through the
//     products' `book_funding`, the asks paced by the exchange's rule).
// The four decision hooks stay empty: the product classes place the orders.
//
//   one_click_first_gen.cpp          construction, legs, leg orders, the
//                                    start and its account step, the fees
//   one_click_first_gen_process.cpp  the balancing and funding-income loops
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen_fees.h"
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::one_click_first_gen {

using exceptions::strategy_contract::StrategyMaster;
using hedging_base::HedgeLeg;
using one_click_hedge::OneClickPolicy;

// A funding period's payment is told to the host as it is booked while the
// period began less than this long ago (ms).
inline constexpr std::int64_t FRESH_FUND_MS = 600000;
inline constexpr std::int64_t EIGHT_HOURS_MS = 28800000;
inline constexpr std::int64_t ONE_HOUR_MS = 3600000;
// The balancing's reminder of legs that stay unequal: once a day, on the
// first pass after this time of day (s after 00:00 UTC, 08:10 UTC).
inline constexpr std::int64_t BALANCE_REMINDER_S = 29400;
inline constexpr std::string_view BAD_FUND_KEY_LOG = "%s 资金费记录 %s 无效，已跳过";

// How the funding income is collected: the periods payments are booked by
// (aligned to the epoch), how the asks are paced once a period's first ten
// minutes are over, and whether the payments come in the coin (their sum at
// the coin's places) or in the quote currency.
struct FundingRules {
  // After the first ten minutes of a period: no ask until the next period
  // (`next_period`), or asks only until one answer came in the period
  // (`until_answered`). The first ask of a hedge object is never held back.
  enum class Pace { next_period, until_answered };
  std::int64_t period_ms = EIGHT_HOURS_MS;
  Pace pace = Pace::next_period;
  bool in_coin = false;
  // Every pass waits the process's interval before it asks, the first one
  // included, so the history is asked for every two intervals and never at
  // the start; else a pass asks as it begins, every interval.
  bool waits_first = true;
};
// The rules of the exchange: Binance stops asking for the period, OKX asks
// until an answer came; both by 8-hour periods in the quote currency.
FundingRules funding_rules_for(std::string_view market);

class FirstGenOneClick : public one_click_hedge::OneClickHedge {
 public:
  // `market` is the pairs' exchange ("okex" for OKX, else Binance).
  FirstGenOneClick(Json params, std::weak_ptr<StrategyMaster> master, std::string_view market);
  // The policy of the pairs' exchange.
  static const OneClickPolicy& policy_for(std::string_view market);

  // ==== the legs ====
  asio::awaitable<OrderPtr> create_leg_order(HedgeLeg& leg, std::string identifier) override;
  // The pass's spread figures onto both legs' own spread checks (cleared
  // after a pass without both books).
  void share_ratios(bool complete) override;
  // The sold leg's margin mode and its switch to cross margin, through its
  // first-generation data access.
  asio::awaitable<Json> leg_margin_mode(HedgeLeg& leg) override;
  asio::awaitable<Json> leg_to_crossed(HedgeLeg& leg, Json* fail_data) override;
  // Where the legs get their data access; the first-generation object of the pair by default.
  dao_v2::common::first_gen_leg::DaoSource dao_source = dao_v2::common::first_gen_leg::first_gen_dao_source();

  // The leg orders of the products, under this hedge (see the file's head).
  first_gen_leg_order::FirstGenLegOrders leg_orders;

  // ==== the start ====
  // The engine's steps: the engine's start, a pause of `check_stop_interval`,
  // the runner's answer, the account step, then the periodic processes
  // before the spread loop.
  runtime::run_steps::Steps start_steps(HedgeRun& run) override;
  // The periodic processes of a run that got ready, each handed off: the
  // balancing and the funding income here; a product adds its own (through
  // `run_process`) after these.
  virtual void start_processes();
  // Binance: the sold leg in cross margin; OKX: the account not in simple
  // mode. False with the reason in `stop_params`.
  virtual asio::awaitable<bool> account_step();

  // ==== the fees ====
  // In accounting "v2", the fees of `leg`'s action (`response`, the leg
  // orders' one-click result) read back from its fills and booked by the
  // leg's kind into its figures and the fee cost; an error of the read
  // reaches the caller, nothing booked. Nothing in "v1".
  asio::awaitable<void> leg_fees(HedgeLeg& leg, Json response, bool is_spot);
  // The same in a task of its own; a failed read books nothing and is logged.
  void book_leg_fees(HedgeLeg& leg, Json response, bool is_spot);

  // ==== the balancing (one_click_first_gen_process.cpp) ====
  // Every `auto_check_interval` seconds, once at once: skipped while the
  // order lock is held or while the run is down; otherwise it stamps
  // `check_auto_balance_time` and runs `balance_cycle` with `auto_balance`
  // set. A failed pass asks for a balancing (the gates refuse until a pass
  // finds the legs equal) and is told once until a pass ends without error.
  asio::awaitable<void> auto_balance_thread();
  asio::awaitable<void> balance_pass();
  // One pass's work: here the products' `check_positions` verdict handed to
  // the body (positions_checked) and warned (warn_balance).
  virtual asio::awaitable<void> balance_cycle();
  // Whether the legs' positions are equal: none when no verdict (here).
  virtual asio::awaitable<std::optional<bool>> check_positions();
  // The host's word on a verdict: legs gone unequal are warned at once and,
  // while they stay unequal, again on the first verdict after each 08:10
  // UTC later than the last warning; legs equal again are told once.
  void warn_balance(bool equal);

  // ==== the funding income (one_click_first_gen_process.cpp) ====
  // Every `fund_income_interval` seconds, once at once (with
  // `funding.waits_first`, every two intervals, the first one interval
  // after the start): the swap leg's
  // funding history since the last period booked (or the creation), each
  // "fund" payment of a later period than both kept under its period's
  // start in `fund_list` (a later payment of the period replaces the kept
  // one), their sum booked once through `book_funding`, entries older than
  // `fund_list_time` dropped, the newest period kept for the funding report,
  // and told (the "fundIncome" line) while it began under ten minutes ago;
  // then the status record. Paced by `funding`; an entry of `fund_list`
  // whose key is no whole number is left alone with one line a pass.
  asio::awaitable<void> fund_income_thread();
  virtual asio::awaitable<void> fund_income_pass();
  // Books the sum of one pass's payments: into the funding income, the swap
  // leg's currency (the payment lands in the swap's account, which the
  // return of funds moves by that figure) and the total income, at
  // `assets_precision`; a product books its own figures,
  // worked out whole before it writes any (a failure leaves the pass's
  // periods unbooked, for the next pass).
  virtual void book_funding(double income);

  // ==== settings and state ====
  double fund_income_interval = 30;
  FundingRules funding;
  // The legs were equal at the last verdict, and when the last warning of
  // unequal legs went out (s; memory only, as is the verdict).
  bool balance_state = true;
  std::optional<std::int64_t> balance_warning_time;
  // The last balancing pass failed (told once until a pass ends without error).
  bool auto_balance_error = false;
  double auto_balance_ratio = 0.01;
  // Age limit of `fund_list` entries (s).
  std::int64_t fund_list_time = 2678400;
  // No answer of the funding history yet for this hedge object, and the
  // start of the period in which the last one came (0 after a failed read).
  bool first_get_income = true;
  std::int64_t income_update_time = 0;
  // The newest period booked (start, ms) and its income, and the last read
  // of the history that listed payments (ms).
  std::int64_t now_hour_fund_time = 0;
  double now_hour_fund = 0;
  std::int64_t success_request_fund_time = 0;

 protected:
  std::vector<spread_engine::FundLeg> fund_legs() override;
  // Runs `pass` every `interval` seconds while the run is up, the first time
  // `first_after` seconds after the start (at most one interval; 0: at once),
  // registered as `name`, holding still for a leg switch; a failed pass is
  // told and the next one runs.
  asio::awaitable<void> run_process(std::string name, double interval, std::function<asio::awaitable<void>()> pass,
                                    double first_after = 0);
  // The processError line of the primary leg for a failure's text.
  void tell_process_error(const std::string& error) const;

 private:
  first_gen_leg_order::LegOrderOwner leg_order_owner();
};

}  // namespace dao_v2::strategy::common::one_click_first_gen
