// The one-click hedge's live reset and its commands.
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"

#include <string>

#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace lk = conf::log_key;
using lib::number_util::get_number;

// ---- live reconfiguration ----

void OneClickHedge::refuse(const Refused& refused) const {
  primary.order->send_log(Json(std::string(refused.log_key)), std::string(), "error", refused.params, refused.text);
}

// The reset is all or nothing: values are gathered into locals, checked, and stored only if no
// check refuses, so a bad value leaves the running settings untouched. A key that is absent or
// gives no number keeps its current setting; a command with only "trade" changes no other ratio.
asio::awaitable<void> OneClickHedge::reset_conf(Json new_params) {
  if (!new_params.is_object()) co_return;
  const auto read = [&new_params](const char* key) {
    return new_params.contains(key) ? get_number(new_params[key]) : std::nullopt;
  };
  // C++ evaluates the argument of value_or first, so these settings must already hold a value even
  // when the command brings a new one.
  const double open_value = read("open_ratio").value_or(open_pct.value());
  const double close_value = read("close_ratio").value_or(close_pct.value());
  const double open_fund = read("open_fund_ratio").value_or(open_fund_ratio.value());
  const double close_fund = read("close_fund_ratio").value_or(close_fund_ratio.value());
  const double trade = read("trade").value_or(open_trade.value());
  const double decrease = decrease_of(read("decrease_ratio"), read("decrease_leverage"), decrease_ratio);
  // Checks stop at the first refusal, so a command with several bad values gets one report,
  // spreads first and the count last.
  std::optional<Refused> refused = spreads_refused(open_value, close_value);
  if (!refused) refused = funds_refused(open_fund, close_fund);
  if (!refused) refused = trade_refused(trade);
  if (!refused) refused = decrease_refused(decrease);
  const Json raw_number = new_params.contains("number") ? new_params["number"] : Json();
  const std::optional<std::int64_t> count = lib::number_util::get_int(raw_number);
  // The count has no fallback to the current max_number, unlike the other settings. This test is
  // also what allows count to be dereferenced below under the same policy; without that policy the
  // number is ignored.
  if (!refused && policy.generation.reset_checks_number && (!count || *count < 1)) {
    refused = Refused{lk::NUMBER_ERROR, 0, lib::pyformat(hedging_base::NUMBER_ERROR_LOG, raw_number),
                      Json{{"number", raw_number}}};
  }
  if (refused) {
    refuse(*refused);
    co_return;
  }
  // No co_await falls between these assignments, so the coroutine never gives up control with half
  // of the new settings in place.
  close_pct = close_value;
  open_pct = open_value;
  open_fund_ratio = open_fund;
  close_fund_ratio = close_fund;
  open_trade = trade;
  decrease_ratio = decrease;
  if (policy.generation.reset_checks_number) max_number = *count;
  // An accepted change restarts the no-opening watch and re-arms its warning.
  time_for_cal_no_open = core.clocks.wall();
  is_send_long_no_open = false;
}

// ---- commands ----

void OneClickHedge::close_and_exit() { is_only_close = true; }

// Only sharpens a close that close_and_exit has already begun; before that the command is dropped
// without a log. With both flags set, the spread pass swaps the close limit for the configured
// quick one.
void OneClickHedge::quick_close() {
  if (is_only_close) is_quick_close = true;
}

// A close can be called off only while the hedge still runs. Both flags go together, or a later
// close_and_exit would start as a quick one.
void OneClickHedge::cancel_close_exit() {
  if (core.run_state) {
    is_only_close = false;
    is_quick_close = false;
    return;
  }
  primary.order->send_log(Json(std::string(lk::CANCEL_CLOSE_STOP_ERROR)), std::string(), "error", nullptr,
                          std::string(CANCEL_CLOSE_STOP_ERROR_LOG));
}

asio::awaitable<void> OneClickHedge::add_assets(Json command) {
  const auto self = shared_from_this();
  const std::optional<double> add =
      command.is_object() && command.contains("add_assets") ? get_number(command["add_assets"]) : std::nullopt;
  // param_error must not return here, since the next line dereferences add.
  if (!add) param_error("add_assets");
  // A raise of nothing is no raise: refused as a bad amount, or ignored.
  if (*add <= 0 && policy.generation.refuse_non_positive_add) param_error("add_assets");
  if (*add <= 0) co_return;
  // The flag picks who learns of a refused raise: the caller, through the exception, or the log,
  // through the handler below.
  if (raise_refusal_fails_command) {
    co_await change_open_trade(*add);
    co_return;
  }
  try {
    co_await change_open_trade(*add);
  } catch (const exceptions::common_exception::CommonException& e) {
    // An exception without a log key ends the command quietly. Types other than CommonException
    // are not caught and reach the caller.
    if (!e.get_log_key()) co_return;
    const Json& given = e.get_params();
    const Json log_params = given.is_object() && !given.empty() ? given : Json();
    primary.order->send_log(Json(*e.get_log_key()), std::string(), "error", log_params, e.get_message());
  }
}

asio::awaitable<void> OneClickHedge::change_open_trade(double) { co_return; }
}  // namespace dao_v2::strategy::common::one_click_hedge
