// The first-generation one-click hedge's periodic processes: the balancing
// pass and the funding income, on the core's loops.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/strategy/common/first_gen_legs.h"
#include "dao_v2/strategy/common/one_click_first_gen.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_first_gen {

namespace loop_owner = runtime::loop_owner;
namespace nu = lib::number_util;

namespace {

// The payments of a funding-history reply ({"lists": [...]}, or the list
// itself) on `symbol`, newer than `after`, oldest first; none when the read failed.
std::optional<std::vector<FundPayment>> payments_of(const Json& reply, const Json& symbol, std::int64_t after) {
  const Json* lists = &reply;
  if (reply.is_object()) {
    const auto found = reply.find("lists");
    if (found == reply.end()) return std::nullopt;
    lists = &*found;
  }
  if (!lists->is_array()) return std::nullopt;
  std::vector<FundPayment> payments;
  for (const Json& entry : *lists) {
    if (!entry.is_object() || entry.value("type", Json()) != "fund") continue;
    const Json& named = entry.value("symbol", Json());
    if (!named.is_null() && !symbol.is_null() && named != symbol) continue;
    const std::optional<std::int64_t> time = nu::get_int(entry.value("time", Json()));
    const std::optional<double> income = nu::get_number(entry.value("income", Json()));
    if (!time || !income || *time <= after) continue;
    payments.push_back(FundPayment{*time, *income, entry});
  }
  std::stable_sort(payments.begin(), payments.end(),
                   [](const FundPayment& a, const FundPayment& b) { return a.time < b.time; });
  return payments;
}

}  // namespace

void FirstGenOneClick::tell_process_error(const std::string& error) const {
  if (!primary.order) return;
  primary.order->send_log(Json(std::string(conf::log_key::PROCESS_ERROR)), std::string(), "processError",
                          Json{{"error", error}}, lib::pyformat(one_click_hedge::PROCESS_ERROR_LOG, error));
}

asio::awaitable<void> FirstGenOneClick::run_process(std::string name, double interval,
                                                    std::function<asio::awaitable<void>()> pass) {
  const auto self = shared_from_this();
  loop_owner::Hold hold = loop_owner::enter(all_process, name);
  if (!hold) co_return;
  // Steady time, paused steps included; due at once for the first run.
  const auto period = std::chrono::milliseconds(std::llround(interval * 1000));
  runtime::core::Every due = core.every(name, period, std::move(pass));
  due.restart(period);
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
  if (!core.run_state || auto_balance_error || order_locked()) co_return;
  // The gates refuse while it runs and look at its stamp.
  auto_balance = true;
  check_auto_balance_time = core.clocks.wall_seconds();
  std::optional<bool> equal;
  std::exception_ptr failure;
  try {
    equal = co_await check_positions();
  } catch (...) {
    failure = std::current_exception();
  }
  auto_balance = false;
  if (failure) {
    if (!lib::exception_util::is_cancellation(failure)) auto_balance_error = true;
    std::rethrow_exception(failure);
  }
  if (!equal) co_return;
  positions_checked(*equal);
  if (balance_state == *equal) co_return;
  balance_state = *equal;
  if (*equal) {
    send_position_equal_warning();
  } else {
    send_position_not_equal_warning();
  }
}

asio::awaitable<std::optional<bool>> FirstGenOneClick::check_positions() { co_return std::nullopt; }

// ---- the funding income ----

asio::awaitable<void> FirstGenOneClick::fund_income_thread() {
  return run_process("get_fund_income", fund_income_interval, [this] { return fund_income_pass(); });
}

asio::awaitable<void> FirstGenOneClick::fund_income_pass() {
  const auto self = shared_from_this();
  const HedgeLeg& swap = swap_leg();
  const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(swap);
  if (!dao) co_return;
  const Json since = fund_income_time > 0 ? Json(fund_income_time) : Json(nullptr);
  const Json reply = co_await dao->get_fund_history(since);
  const std::optional<std::vector<FundPayment>> payments = payments_of(reply, swap.order->symbol, fund_income_time);
  if (!payments) co_return;
  success_request_fund_time = core.clocks.wall_ms();
  for (const FundPayment& payment : *payments) {
    book_fund_payment(payment);
    fund_income_time = payment.time;
    now_hour_fund_time = payment.time;
    now_hour_fund = payment.income;
    if (core.clocks.wall_ms() - payment.time < FRESH_FUND_MS) co_await send_warn(payment.income);
  }
  if (!payments->empty()) co_await send_info();
}

void FirstGenOneClick::book_fund_payment(const FundPayment& payment) {
  // Worked out whole before anything changes: a booking that fails books
  // nothing, and the payment is booked by the next pass instead.
  Json list = fund_list;
  const std::string second = std::to_string(payment.time / 1000);
  const double kept = nu::get_number(list.value(second, Json()), 0.0).value_or(0);
  list[second] = nu::plain_round(kept + payment.income, assets_precision);
  const std::int64_t oldest = core.clocks.wall_seconds() - fund_list_time;
  std::vector<std::string> old;
  for (auto entry = list.begin(); entry != list.end(); ++entry) {
    const std::optional<std::int64_t> at = nu::get_int(Json(entry.key()));
    if (at && *at < oldest) old.push_back(entry.key());
  }
  for (const std::string& key : old) list.erase(key);
  fund_list = std::move(list);
  fund_income = nu::plain_round(fund_income + payment.income, assets_precision);
  total_income = nu::plain_round(total_income + payment.income, assets_precision);
}

}  // namespace dao_v2::strategy::common::one_click_first_gen
