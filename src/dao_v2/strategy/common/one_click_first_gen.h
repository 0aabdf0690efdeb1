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
//   - the account step of the start: on Binance the sold leg switched to
//     cross margin (the body's change_to_crossed over the leg's own margin
//     mode), on OKX the secondary leg's account mode checked; a refusal ends
//     the run as the hedge's own stop with its reason in `stop_params`;
//   - the fee booking of a leg action, read back from its fills (the leg
//     orders' one-click result), booked by the leg's kind;
//   - two periodic processes on the core's loops, each holding still for a
//     leg switch, logging a failed pass and running the next: the balancing
//     ("auto_balance_thread", the products' `check_positions` verdict) and
//     the funding income ("get_fund_income", the swap leg's funding history,
//     each payment booked once through `book_fund_payment`).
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
#include "dao_v2/strategy/common/first_gen_leg_order.h"
#include "dao_v2/strategy/common/one_click_first_gen_fees.h"
#include "dao_v2/strategy/common/one_click_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::one_click_first_gen {

using exceptions::strategy_contract::StrategyMaster;
using hedging_base::HedgeLeg;
using one_click_hedge::OneClickPolicy;

// A payment of the swap leg's funding history is fresh this long after its
// settlement (ms): it is told to the host as it is booked.
inline constexpr std::int64_t FRESH_FUND_MS = 600000;

// One funding payment of the swap leg's history: its settlement time (ms),
// its income and the entry as the exchange gave it.
struct FundPayment {
  std::int64_t time = 0;
  double income = 0;
  Json entry;
};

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
  // The engine's steps, with the account step after the start's answer and
  // the two periodic processes before the spread loop.
  runtime::run_steps::Steps start_steps(HedgeRun& run) override;
  // Binance: the sold leg in cross margin; OKX: the account not in simple
  // mode. False with the reason in `stop_params`.
  virtual asio::awaitable<bool> account_step();

  // ==== the fees ====
  // In accounting "v2", the fees of `leg`'s action (`response`, the leg
  // orders' one-click result) read back from its fills in a task of its own
  // and booked by the leg's kind into its figures and the fee cost; a failed
  // read books nothing and is logged. Nothing in "v1".
  void book_leg_fees(HedgeLeg& leg, Json response, bool is_spot);

  // ==== the balancing (one_click_first_gen_process.cpp) ====
  // Every `auto_check_interval` seconds, once at once: skipped while the
  // order lock is held, after a failed pass, or while the run is down;
  // otherwise it stamps `check_auto_balance_time` and asks
  // `check_positions`, whose verdict the body takes (positions_checked); a
  // change between equal and unequal is warned. A failure of the pass is
  // told and stops later passes.
  asio::awaitable<void> auto_balance_thread();
  asio::awaitable<void> balance_pass();
  // Whether the legs' positions are equal: none when no verdict (here).
  virtual asio::awaitable<std::optional<bool>> check_positions();

  // ==== the funding income (one_click_first_gen_process.cpp) ====
  // Every `fund_income_interval` seconds, once at once: the swap leg's
  // funding history since the last payment booked, each "fund" payment
  // newer than it booked once, in time order; a fresh one is told
  // (send_warn), and a pass that booked any sends the status record.
  asio::awaitable<void> fund_income_thread();
  asio::awaitable<void> fund_income_pass();
  // Books one payment: the funding and total income, and the payment under
  // its settlement second in `fund_list` (entries older than
  // `fund_list_time` dropped).
  virtual void book_fund_payment(const FundPayment& payment);

  // ==== settings and state ====
  double fund_income_interval = 30;
  // The legs were equal at the last verdict.
  bool balance_state = true;
  // A balancing pass failed: no later pass runs.
  bool auto_balance_error = false;
  double auto_balance_ratio = 0.01;
  // Age limit of `fund_list` entries (s).
  std::int64_t fund_list_time = 2678400;
  // The latest payment read (settlement ms and income) and the last good read of the history (ms).
  std::int64_t now_hour_fund_time = 0;
  double now_hour_fund = 0;
  std::int64_t success_request_fund_time = 0;

 protected:
  std::vector<spread_engine::FundLeg> fund_legs() override;

 private:
  first_gen_leg_order::LegOrderOwner leg_order_owner();
  // Runs `pass` every `interval` seconds (once at once) while the run is up,
  // registered as `name`, holding still for a leg switch; a failed pass is
  // told and the next one runs.
  asio::awaitable<void> run_process(std::string name, double interval, std::function<asio::awaitable<void>()> pass);
  // The processError line of the primary leg for a failure's text.
  void tell_process_error(const std::string& error) const;
};

}  // namespace dao_v2::strategy::common::one_click_first_gen
