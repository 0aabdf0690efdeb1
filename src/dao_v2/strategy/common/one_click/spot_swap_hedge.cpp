// The spot-swap hedge's construction, init, start and end, and its raise.
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"

#include <exception>
#include <string>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen_accounts.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace {

namespace lk = conf::log_key;
namespace money = one_click_accounts;
using exceptions::common_exception::CommonException;
using hedging_base::HedgeLeg;
using one_click_hedge::Roles;
using runtime::run_steps::Step;
using runtime::run_steps::Steps;

}  // namespace

// The base is built first and takes the parameters, the runner and the market. The body reads the
// member `rules`, because the argument `rules_` has already been moved from.
SpotSwapHedge::SpotSwapHedge(Json params_, std::weak_ptr<StrategyMaster> master_, std::string_view market,
                             const MarginRules& margin_, ClassRules rules_)
    : FirstGenOneClick(std::move(params_), std::move(master_), market), margin(margin_), rules(std::move(rules_)) {
  accounts = std::make_shared<one_click_first_gen_accounts::FirstGenAccounts>(policy.exchange.account);
  // A class without funding rules of its own keeps what the base construction left in `funding`.
  if (rules.funding) funding = *rules.funding;
  raise_refusal_fails_command = rules.raise.refusal_fails_command;
}

// Sets just the init error and the tolerance. Everything else keeps the defaults of its struct,
// the booking rules included, until the caller changes the returned copy.
ClassRules usdt_class_rules() {
  ClassRules rules;
  rules.init_error = {"策略初始化有误", lk::STRATEGY_INIT_ERROR, conf::log_code::STRATEGY_INIT_ERROR};
  rules.auto_balance_ratio = 0.003;
  return rules;
}

// The booking rules are not set here and stay at the default `BINANCE_USDT_BOOKING` until the
// caller replaces them.
ClassRules coin_class_rules() {
  ClassRules rules;
  // Its text alone, with the default code.
  rules.init_error = {"初始化失败", "", 0};
  rules.auto_balance_ratio = 0.01;
  // A reference into `rules`, so the assignments below land in the returned value.
  one_click_accounts::SetUpRules& set_up = rules.set_up;
  set_up.resume_needs_both = false;
  set_up.resumed_close_only_needs_short = true;
  set_up.splits = false;
  set_up.moves_swap_share = false;
  set_up.error_text = one_click_accounts::SET_UP_ERROR_WIDE_MSG;
  rules.raise.splits = false;
  rules.raise.moves_share = false;
  rules.wind_down.moves_funds = false;
  // Paid in the coin, booked by the hour, asked until a period's answer came.
  rules.funding = one_click_first_gen::FundingRules{one_click_first_gen::ONE_HOUR_MS,
                                                    one_click_first_gen::FundingRules::Pace::until_answered, true};
  return rules;
}

// ---- init ----

asio::awaitable<void> SpotSwapHedge::init(bool is_continue) {
  // Keeps the hedge alive across the suspension below, since the coroutine itself holds no more
  // than a bare `this`.
  const auto self = shared_from_this();
  // Set before the engine's init, so that even a refused init leaves it.
  auto_balance_ratio = rules.auto_balance_ratio;
  // Awaited outside the try, so whatever the engine's init throws reaches the caller unchanged.
  // The conversion to the class's init error covers `settle_legs` alone.
  co_await FirstGenOneClick::init(is_continue);
  try {
    settle_legs();
  } catch (const CommonException&) {
    throw;
  } catch (const std::exception&) {
    // Logged before it is replaced: the error thrown next carries the class's fixed text and not
    // this message.
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    // An error without a log key carries its text alone, with the default code.
    if (rules.init_error.log_key.empty()) throw CommonException(std::string(rules.init_error.text));
    one_click_hedge::refuse_with(std::string(rules.init_error.text), rules.init_error.log_key,
                                 rules.init_error.code);
  }
}

// Must run after the direction is known, because `roles()` and the parameter key depend on it. The
// role leverages are written through to `primary_leverage` and `secondary_leverage`, which the
// loop then copies to the legs and their orders. With `high` set and `primary.leverage` at 2, a
// leveraged margin gives the primary 2 and the secondary 1.
void SpotSwapHedge::settle_legs() {
  const Roles legs = roles();
  const std::string swap_key = legs.high ? "primary.leverage" : "secondary.leverage";
  const std::optional<double> asked = lib::number_util::get_number(get_params(swap_key));
  // Without a leveraged swap the parameter is ignored, even when it is given.
  legs.swap_leverage = margin.leveraged_swap ? money::clamp_leverage(asked) : 1;
  legs.spot_leverage = 1;
  // Both order objects must exist by now, as they are dereferenced without a check.
  for (HedgeLeg* leg : {&primary, &secondary}) {
    leg->leverage = leg == &primary ? primary_leverage : secondary_leverage;
    leg->order->leverage = leg->leverage;
  }
  is_equal_amount = margin.equal_amount;
}

// ---- the start and the end ----

asio::awaitable<bool> SpotSwapHedge::admit_run() {
  // A start while a run is up only answers the runner again; that run goes on.
  if (!is_running) co_return co_await FirstGenOneClick::admit_run();
  // The runner is held weakly and may be gone, in which case nothing is sent. The result is false
  // either way, and the running state is left alone.
  const auto runner = master.lock();
  if (runner) co_await runner->start_response(Json::object());
  co_return false;
}

asio::awaitable<bool> SpotSwapHedge::account_step() {
  const auto self = shared_from_this();
  co_return co_await money::prepare_accounts(*this, *accounts, rules.set_up);
}

// The added steps follow the engine's own, and their order matters: the return of funds may clear
// the figures that the last record shows. The lambdas capture a bare pointer, so the hedge must
// outlive the returned steps.
Steps SpotSwapHedge::wind_down_steps(HedgeRun& run) {
  SpotSwapHedge* h = this;
  Steps steps = FirstGenOneClick::wind_down_steps(run);
  // The last record still shows the figures of the run.
  steps.push_back(Step{"last record", [h]() -> asio::awaitable<void> { co_await h->send_info(); }});
  steps.push_back(Step{"return of funds", [h]() -> asio::awaitable<void> {
                         // Any other end leaves the funds where they are and `stop_by_self` as it
                         // was.
                         if (!h->is_only_close) co_return;
                         // A close-and-exit ends as the hedge's own stop.
                         h->stop_by_self = true;
                         co_await money::return_funds(*h, *h->accounts, h->rules.wind_down);
                       }});
  return steps;
}

asio::awaitable<void> SpotSwapHedge::report_failure(std::exception_ptr failure) {
  const std::string error = lib::exception_util::get_msg(failure);
  const Json params{{"error", error}};
  // A failure can come before the primary leg has an order. The log line is then skipped, but the
  // runner is still told.
  if (primary.order) {
    primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError", params,
                            lib::pyformat(one_click_hedge::PROCESS_ERROR_LOG, error));
  }
  const auto runner = master.lock();
  if (!runner) co_return;
  Json stop{{"log_key", lk::PROCESS_ERROR}, {"log_type", "processError"}, {"params", params}};
  co_await runner->close_response(true, std::move(stop));
}

// ---- the raise ----

asio::awaitable<void> SpotSwapHedge::change_open_trade(double change) {
  const auto self = shared_from_this();
  co_await money::raise_investment(*this, *accounts, change, rules.raise);
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
