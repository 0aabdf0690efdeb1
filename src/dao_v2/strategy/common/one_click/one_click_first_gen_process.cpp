// The first-generation one-click hedge's periodic processes: the balancing
// pass and the funding income, on the core's loops.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::one_click_first_gen {

namespace loop_owner = runtime::loop_owner;
namespace nu = lib::number_util;

namespace {

// A funding payment of the swap leg's history: its period's start (ms) and its income.
struct FundPayment {
  std::int64_t period = 0;
  double income = 0;
};

// The "fund" payments of `lists` on `symbol` (an entry naming none counts;
// so does any when the leg has none), in the reply's order, by the start of
// their period; an entry without a whole time is left out, one without an
// income counts 0.
std::vector<FundPayment> payments_of(const Json& lists, const Json& symbol, std::int64_t period_ms) {
  std::vector<FundPayment> payments;
  for (const Json& entry : lists) {
    if (!entry.is_object() || entry.value("type", Json()) != "fund") continue;
    const Json& named = entry.value("symbol", Json());
    if (!named.is_null() && !symbol.is_null() && named != symbol) continue;
    const std::optional<std::int64_t> time = nu::get_int(entry.value("time", Json()));
    if (!time) continue;
    const double income = nu::get_number(entry.value("income", Json()), 0.0).value_or(0);
    payments.push_back(FundPayment{*time - *time % period_ms, income});
  }
  return payments;
}

// A `fund_list` key in whole seconds: decimal digits only, as the hedge writes them.
std::optional<std::int64_t> key_seconds(const std::string& key) {
  std::int64_t seconds = 0;
  const char* end = key.data() + key.size();
  const auto [at, error] = std::from_chars(key.data(), end, seconds);
  if (error != std::errc() || at != end || key.empty() || key.front() == '-') return std::nullopt;
  return seconds;
}

}  // namespace

void FirstGenOneClick::tell_process_error(const std::string& error) const {
  if (!primary.order) return;
  primary.order->send_log(Json(std::string(conf::log_key::PROCESS_ERROR)), std::string(), "processError",
                          Json{{"error", error}}, lib::pyformat(one_click_hedge::PROCESS_ERROR_LOG, error));
}

asio::awaitable<void> FirstGenOneClick::run_process(std::string name, double interval,
                                                    std::function<asio::awaitable<void>()> pass, double first_after) {
  const auto self = shared_from_this();
  loop_owner::Hold hold = loop_owner::enter(all_process, name);
  if (!hold) co_return;
  // Steady time, paused steps included: due `first_after` from now.
  const auto period = std::chrono::milliseconds(std::llround(interval * 1000));
  runtime::core::Every due = core.every(name, period, std::move(pass));
  due.restart(period - std::min(period, std::chrono::milliseconds(std::llround(first_after * 1000))));
  runtime::core::Every* timer = &due;
  const lib::periodic::Pass step = [this, timer, name]() -> asio::awaitable<void> {
    if (pause_for_switch(name) || !core.run_state) co_return;
    co_await timer->run_due();
  };
  loop_owner::Loop loop{.name = name,
                        .period = std::chrono::milliseconds(1000),
                        .first_passes = 1,
                        .grain = loop_owner::Grain::coarse,
                        .on_error = [this](std::exception_ptr error) {
                          tell_process_error(lib::exception_util::get_msg(error));
                        },
                        .quiet = nullptr};
  co_await core.loop(std::move(hold), std::move(loop), step);
}

// ---- the balancing ----

asio::awaitable<void> FirstGenOneClick::auto_balance_thread() {
  return run_process("auto_balance_thread", static_cast<double>(auto_check_interval), [this] { return balance_pass(); });
}

asio::awaitable<void> FirstGenOneClick::balance_pass() {
  const auto self = shared_from_this();
  if (!core.run_state || order_locked()) co_return;
  // The gates refuse while it runs and look at its stamp.
  auto_balance = true;
  check_auto_balance_time = core.clocks.wall_seconds();
  std::exception_ptr failure;
  try {
    co_await balance_cycle();
  } catch (...) {
    failure = std::current_exception();
  }
  auto_balance = false;
  if (!failure) {
    auto_balance_error = false;
    co_return;
  }
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // The legs may no longer match: the gates hold until a pass finds them
  // equal, and the next pass runs. A spell of failures is told once.
  need_auto_balance = true;
  if (auto_balance_error) co_return;
  auto_balance_error = true;
  tell_process_error(lib::exception_util::get_msg(failure));
}

asio::awaitable<void> FirstGenOneClick::balance_cycle() {
  const auto self = shared_from_this();
  const std::optional<bool> equal = co_await check_positions();
  if (!equal) co_return;
  positions_checked(*equal);
  warn_balance(*equal);
}

asio::awaitable<std::optional<bool>> FirstGenOneClick::check_positions() { co_return std::nullopt; }

void FirstGenOneClick::warn_balance(bool equal) {
  if (equal) {
    if (balance_state) return;
    balance_state = true;
    send_position_equal_warning();
    return;
  }
  const std::int64_t now = core.clocks.wall_seconds();
  bool warn = balance_state || !balance_warning_time;
  if (!warn) {
    // The latest 08:10 UTC at or before now.
    std::int64_t reminder = now - now % 86400 + BALANCE_REMINDER_S;
    if (reminder > now) reminder -= 86400;
    warn = reminder > *balance_warning_time;
  }
  if (warn) {
    send_position_not_equal_warning();
    balance_warning_time = now;
  }
  balance_state = false;
}

// ---- the funding income ----

asio::awaitable<void> FirstGenOneClick::fund_income_thread() {
  std::function<asio::awaitable<void>()> pass = [this] { return fund_income_pass(); };
  if (!funding.waits_first) return run_process("get_fund_income", fund_income_interval, std::move(pass));
  // Each pass waits an interval before it asks, and the next one comes an
  // interval after it: the asks two intervals apart, the first one interval
  // after the start. Kept on the process's steady timer, so that a pass
  // holds no sleep of its own through a stop or a leg switch.
  return run_process("get_fund_income", 2 * fund_income_interval, std::move(pass), fund_income_interval);
}

asio::awaitable<void> FirstGenOneClick::fund_income_pass() {
  const auto self = shared_from_this();
  const std::int64_t now = core.clocks.wall_ms();
  const std::int64_t period = now - now % funding.period_ms;
  // This period's payment is booked already; past its first ten minutes the
  // exchange's pace decides whether to ask again.
  if (fund_income_time >= period) co_return;
  if (!first_get_income && now - period > FRESH_FUND_MS &&
      (funding.pace == FundingRules::Pace::next_period || income_update_time >= period)) {
    co_return;
  }
  if (!core.run_state) co_return;
  const HedgeLeg& swap = swap_leg();
  const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(swap);
  if (!dao) co_return;
  const std::int64_t created = create_time.value_or(0);
  const std::int64_t since = std::max(fund_income_time, created);
  Json start = nullptr;
  if (since > 0) start = since;
  const Json reply = co_await dao->get_fund_history(std::move(start));
  if (!reply.is_object()) {
    income_update_time = 0;
    co_return;
  }
  income_update_time = period;
  first_get_income = false;
  const auto lists = reply.find("lists");
  if (lists == reply.end() || !lists->is_array()) co_return;
  success_request_fund_time = now;

  // Worked out whole before anything changes.
  const int places = funding.in_coin ? amount_precision : assets_precision;
  Json list = fund_list;
  std::optional<FundPayment> newest;
  double sum = 0;
  Json booked = Json::array();
  for (const FundPayment& payment : payments_of(*lists, swap.order->symbol, funding.period_ms)) {
    if (payment.period <= fund_income_time || payment.period <= created) continue;
    // Of two payments of the newest period the first one is its figure.
    if (!newest || payment.period > newest->period) newest = payment;
    booked.push_back(Json{{"fund", payment.income}, {"time", payment.period}});
    list[std::to_string(payment.period / 1000)] = payment.income;
    sum = nu::plain_round(sum + payment.income, places);
  }
  if (!newest) co_return;
  lib::log_util::info(booked.dump());
  const std::int64_t oldest = now / 1000 - now / 1000 % (funding.period_ms / 1000) - fund_list_time;
  std::vector<std::string> old;
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    const std::optional<std::int64_t> at = key_seconds(entry.key());
    if (!at) {
      // Only a restored record can hold such a key: it stays, and the pass goes on.
      lib::log_util::process_error(lib::pyformat(BAD_FUND_KEY_LOG, lib::value_text::str(swap.identifier), entry.key()));
    } else if (*at < oldest) {
      old.push_back(entry.key());
    }
  }
  for (const std::string& key : old) list.erase(key);
  // A booking that fails leaves the periods to the next pass.
  book_funding(sum);
  fund_list = std::move(list);
  fund_income_time = newest->period;
  if (newest->period != now_hour_fund_time) {
    now_hour_fund_time = newest->period;
    now_hour_fund = newest->income;
  }
  if (now - newest->period < FRESH_FUND_MS) co_await send_warn(newest->income, true, false);
  co_await send_info();
}

void FirstGenOneClick::book_funding(double income) {
  namespace du = lib::decimal_util;
  const auto plus = [this, income](double figure) {
    return du::add(Json(figure), Json(income), assets_precision, false, false, true).to_double();
  };
  one_click_hedge::LegFigures& swap = figures(swap_leg());
  const double funded = plus(fund_income);
  const double swap_now = plus(swap.currency_now);
  const double total = plus(total_income);
  fund_income = funded;
  swap.currency_now = swap_now;
  total_income = total;
}

}  // namespace dao_v2::strategy::common::one_click_first_gen
