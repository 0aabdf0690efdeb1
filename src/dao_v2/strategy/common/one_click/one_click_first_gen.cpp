// The first-generation one-click hedge's construction, legs, leg orders,
// start and account step, and its fee booking.
#include "dao_v2/strategy/common/one_click/one_click_first_gen.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "dao_v2/common/leg_policy.h"
#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/function_until.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_first_gen {

namespace {

using runtime::run_steps::Step;
using runtime::run_steps::Steps;

}  // namespace

// The exact text "okex" picks one policy and any other market, an empty one included, falls to the
// binance one. The constructor calls this while the base class is still being built, so it may
// rest on nothing but its argument.
const OneClickPolicy& FirstGenOneClick::policy_for(std::string_view market) {
  return market == "okex" ? one_click_hedge::FIRST_GEN_OKEX : one_click_hedge::FIRST_GEN_BINANCE;
}

// Tests the market just as `policy_for` does; the two must change together, or a hedge would pair
// one exchange's policy with the other's funding pace.
FundingRules funding_rules_for(std::string_view market) {
  FundingRules rules;
  rules.pace = market == "okex" ? FundingRules::Pace::until_answered : FundingRules::Pace::next_period;
  return rules;
}

// `leg_order_owner()` runs here before the object is complete: it may use `core`, which the base
// has already built, but its hooks may read the hedge only when they are called later.
FirstGenOneClick::FirstGenOneClick(Json params_, std::weak_ptr<StrategyMaster> master_, std::string_view market)
    : OneClickHedge(std::move(params_), std::move(master_), policy_for(market)),
      leg_orders(first_gen_leg_order::LegOrderStyle::one_click, leg_order_owner()),
      funding(funding_rules_for(market)) {}

// ---- the legs ----

asio::awaitable<OrderPtr> FirstGenOneClick::create_leg_order(HedgeLeg& leg, std::string identifier) {
  return first_gen_legs::make_leg(*this, leg, std::move(identifier), dao_source);
}

std::vector<spread_engine::FundLeg> FirstGenOneClick::fund_legs() {
  return first_gen_legs::fund_reads(OneClickHedge::fund_legs());
}

void FirstGenOneClick::share_ratios(bool complete) { first_gen_legs::copy_ratios(*this, complete); }

// A leg without first-generation data access answers null, which is no margin mode at all.
asio::awaitable<Json> FirstGenOneClick::leg_margin_mode(HedgeLeg& leg) {
  const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(leg);
  if (!dao) co_return nullptr;
  Json answer = co_await dao->get_margin_mode();
  co_return answer;
}

// Without data access the answer is false, the same as for a switch that did not happen, but
// `fail_data` then stays untouched.
asio::awaitable<Json> FirstGenOneClick::leg_to_crossed(HedgeLeg& leg, Json* fail_data) {
  const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(leg);
  if (!dao) co_return false;
  Json switched = co_await dao->adjust_margin_type_to_crossed(true, fail_data);
  co_return switched;
}

// ---- the leg orders ----

// The leg orders live inside the hedge and run only under its actions, which
// keep it alive: the owner's hooks may hold the hedge itself.
first_gen_leg_order::LegOrderOwner FirstGenOneClick::leg_order_owner() {
  FirstGenOneClick* h = this;
  first_gen_leg_order::LegOrderOwner owner;
  // Reads both flags anew at each call, so a stop asked in the middle of an order is seen at the
  // next check.
  owner.loop.stopping = [h] { return h->is_stopping || !h->core.run_state; };
  // The legs may no longer match: openings and closings wait for a balancing.
  owner.loop.fail = [h] {
    h->process_error = true;
    h->need_auto_balance = true;
  };
  owner.loop.sleep = leg_order::core_sleep(core);
  // An unknown outcome asks for a balancing but, unlike `fail`, does not mark a process error.
  owner.loop.unknown = [h] { h->need_auto_balance = true; };
  owner.check_ratio = [h](const OrderPtr& one_order, double cancel_ratio, bool is_close) {
    // The four ratios are copied at each check, so an order is measured against the current
    // spread; they are filled by position: high open, high close, low open, low close.
    const first_gen_leg_order::SpreadFigures figures{h->high_open_ratio, h->high_close_ratio, h->low_open_ratio,
                                                     h->low_close_ratio};
    first_gen_leg_order::regress_check(figures, h->high, h->low, is_close, cancel_ratio,
                                       dao_v2::common::leg_policy::of(*one_order).ratio_precision);
  };
  owner.is_equal_amount = [h] { return h->is_equal_amount; };
  return owner;
}

// ---- the start ----

Steps FirstGenOneClick::start_steps(HedgeRun& run) {
  FirstGenOneClick* h = this;
  // The steps added below keep plain pointers to the hedge and to `run`, so both must outlive the
  // returned list.
  HedgeRun* r = &run;
  Steps out;
  // The base's steps keep their order and new ones are slipped in by name. A renamed base step
  // would still compile, but the additions tied to it would silently vanish.
  for (Step& step : OneClickHedge::start_steps(run)) {
    // Copied because the step is moved into `out` before its name is tested a second time.
    const std::string name(step.name);
    if (name == "spread loop") {
      out.push_back(Step{"processes", [h, r]() -> asio::awaitable<void> {
                           // Tested when the step runs, not when the list is built, so whatever
                           // earlier steps did to `ready` counts.
                           if (r->ready) h->start_processes();
                           co_return;
                         }});
    }
    if (name == "answer the start") {
      // The runner hears of the start a pause after the engine's own start.
      out.push_back(Step{"pause", [h]() -> asio::awaitable<void> { co_await h->core.sleep(h->check_stop_interval); }});
    }
    out.push_back(std::move(step));
    // The order around the answer becomes pause, answer, account: the account step can still end a
    // run whose start has already been answered.
    if (name == "answer the start") {
      out.push_back(Step{"account", [h, r]() -> asio::awaitable<void> {
                           // A run that has already stopped skips the account step, so its stop
                           // reason is not overwritten here.
                           if (!h->core.run_state || co_await h->account_step()) co_return;
                           // The run ends as the hedge's own stop, with the step's reason.
                           r->ready = false;
                           h->stop_by_self = true;
                           h->core.run_state = false;
                         }});
    }
  }
  return out;
}

void FirstGenOneClick::start_processes() {
  hand_off(auto_balance_thread(), "auto_balance_thread");
  hand_off(fund_income_thread(), "get_fund_income");
}

// True lets the run go on; false makes the "account" step stop it. A cross-margin policy needs
// only the switch to crossed, any other has the account mode read through the secondary leg.
asio::awaitable<bool> FirstGenOneClick::account_step() {
  // Keeps the hedge alive across the awaits; the mode check is handed a pointer to its
  // `stop_params`.
  const auto self = shared_from_this();
  if (policy.exchange.account == one_click_hedge::ExchangePolicy::Account::cross_margin) {
    co_return co_await change_to_crossed(false);
  }
  first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(secondary);
  // Raised rather than answered false, since false means a check that ran and failed, with its
  // reason in `stop_params`.
  if (!dao) throw std::runtime_error("the secondary leg has no account-mode read");
  const auto reader = std::make_shared<first_gen_legs::LegModeReader>(std::move(dao));
  const auto sender = std::make_shared<first_gen_legs::LegLogSender>(secondary.order);
  co_return co_await lib::function_until::check_okex_account_mode_by(lib::function_until::ONE_CLICK_ACCOUNT_MODE_RULE,
                                                                   reader, sender, &stop_params);
}

// ---- the fees ----

asio::awaitable<void> FirstGenOneClick::leg_fees(HedgeLeg& leg, Json response, bool is_spot) {
  if (version != "v2") co_return;
  const auto self = shared_from_this();
  const Places places{amount_precision, assets_precision};
  // The leg that acted, even when a switch replaces it meanwhile.
  const OrderPtr order = leg.order;
  const FeeBooking booking = co_await one_order_finish(order, std::move(response), is_spot, {}, places);
  // Looked up only after the await, so no reference into the figures is held while other tasks may
  // run. `fee_cost` is one sum for the hedge, while the other two figures belong to the leg.
  one_click_hedge::LegFigures& booked = figures(leg);
  book_fees(FeeFigures{booked.currency_now, booked.open_coin_fee, fee_cost}, booking, leg_kind(*order, is_spot),
            places);
}

namespace {

// Takes the hedge as a shared pointer by value, so the detached task owns it until the booking
// ends; `leg` is a plain pointer and must point into that hedge.
asio::awaitable<void> logged_fees(std::shared_ptr<FirstGenOneClick> hedge, HedgeLeg* leg, Json response,
                                  bool is_spot) {
  std::exception_ptr failure;
  try {
    co_await hedge->leg_fees(*leg, std::move(response), is_spot);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation must go on to end the task; any other error stops here as a log line, and the
  // trade that caused the booking never sees it.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

}  // namespace

// Returns without waiting for the booking. `leg` must be the hedge's own, not a caller's local,
// because its address is used after this call has returned.
void FirstGenOneClick::book_leg_fees(HedgeLeg& leg, Json response, bool is_spot) {
  if (version != "v2") return;
  auto self = std::static_pointer_cast<FirstGenOneClick>(shared_from_this());
  hand_off(logged_fees(std::move(self), &leg, std::move(response), is_spot), "book fees");
}

}  // namespace dao_v2::strategy::common::one_click_first_gen
