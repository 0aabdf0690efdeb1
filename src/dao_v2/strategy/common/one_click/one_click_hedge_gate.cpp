// The one-click hedge's decisions: the state check, the order lock, the
// hooks, what a failure leaves behind, and the condition notice.
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"

#include <cstddef>
#include <exception>
#include <memory>

#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace lk = conf::log_key;

// ---- the decisions ----

namespace {

constexpr std::string_view STAMP_STALE_KEY = "autoBalanceTimeout";
constexpr std::string_view STAMP_STALE_LOG = "%s 仓位检查超时，暂停开平仓";
constexpr std::string_view ERROR_CLEARED_KEY = "processErrorClear";
constexpr std::string_view ERROR_CLEARED_LOG = "仓位一致，恢复开仓";

// A free coroutine that takes its arguments by value, because it may run after its caller has
// returned. The weak pointer keeps a waiting warning from holding the channel open; if the channel
// is gone, the warning is dropped.
asio::awaitable<void> deliver_warning(std::weak_ptr<lib::request_channel::RequestChannel> conn_dao, Json warning,
                                      std::string type) {
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  co_await channel->connect_send_warning(std::move(warning), std::move(type));
}

}  // namespace

// Tells whether the last balancing stamp is too old for this operation, each operation having its
// own allowance in check intervals. With a stamp of 1000, 3 intervals and a 60-second check
// interval, second 1180 still passes and 1181 is refused. An allowance of zero or less switches
// the check off.
bool OneClickHedge::stamp_refused(Operation operation) {
  const int intervals = policy.exchange.stamp_intervals[static_cast<std::size_t>(operation)];
  if (intervals <= 0) return false;
  const std::int64_t now_seconds = core.clocks.wall_seconds();
  // A fresh stamp re-arms the message, so the next stale spell is reported again.
  if (check_auto_balance_time + intervals * auto_check_interval >= now_seconds) {
    stamp_stale_told = false;
    return false;
  }
  // A balancing that no longer runs freezes trading: told to the host once a spell.
  if (!stamp_stale_told) {
    stamp_stale_told = true;
    primary.order->send_log(Json(std::string(STAMP_STALE_KEY)), std::nullopt, "error",
                            Json{{"check_time", check_auto_balance_time}},
                            lib::pyformat(STAMP_STALE_LOG, primary.order->coin_name.value_or("None")));
  }
  return true;
}

// Takes one decision through state check, order lock, price check and hook. The lock is held while
// the hook is awaited, and released here unless the hook failed; then hook_failed settles what
// happens to it.
asio::awaitable<void> OneClickHedge::run_decision(Decision decision) {
  const auto self = shared_from_this();
  const bool is_open = decision.operation == Operation::open_high || decision.operation == Operation::open_low;
  // The policy decides which flag means an earlier failure: lock_kept where failures latch,
  // process_error where they only hold back openings.
  const bool latches = policy.generation.on_hook_error == OnHookError::latch;
  const bool failed = latches ? lock_kept : process_error;
  const bool stale_stamp = stamp_refused(decision.operation);
  // Some exchanges refuse on a stale stamp without the local state line; the others fall through
  // to the shared refusal below.
  if (stale_stamp && !policy.exchange.stale_stamp_line) co_return;
  // A failure that gates openings lets closings through, still only on equal legs.
  const bool failure_refuses = failed && (latches || is_open);
  if (stale_stamp || auto_balance || need_auto_balance || failure_refuses || !is_position_equal) {
    const auto flag = [](bool value) { return value ? "True" : "False"; };
    lib::log_util::info(lib::pyformat(STATE_ERROR_LOG, primary.order->coin_name.value_or("None"),
                                      flag(auto_balance), flag(need_auto_balance), flag(failed),
                                      flag(is_position_equal)));
    co_return;
  }
  // A decision that cannot get the lock is dropped, not queued; a later pass has to decide anew on
  // fresh prices.
  if (!lock_for_order()) co_return;
  std::exception_ptr failure;
  bool vetoed = false;
  // The inner try covers the price check alone. There the two exception types are a veto, which
  // ends the decision without marking a failure; the same types thrown by the hook land in the
  // outer catch and do count as one.
  try {
    try {
      check_prices(decision);
    } catch (const exceptions::log_exception::LogException&) {
      vetoed = true;
    } catch (const exceptions::common_exception::CommonException&) {
      vetoed = true;
    }
    if (!vetoed) co_await hook(decision);
  } catch (...) {
    // The exception is kept and handled after the block, so the lock is dealt with in one place
    // for each outcome.
    failure = std::current_exception();
  }
  // A veto and a finished hook both end here with the lock free.
  if (!failure) {
    unlock_for_order();
    co_return;
  }
  hook_failed(is_open, failure);
}

asio::awaitable<void> OneClickHedge::hook(Decision decision) {
  switch (decision.operation) {
    case Operation::open_high:
      co_await _open_high(decision);
      break;
    case Operation::close_high:
      co_await _close_high(decision);
      break;
    case Operation::open_low:
      co_await _open_low(decision);
      break;
    case Operation::close_low:
      co_await _close_low(decision);
      break;
  }
}

// Runs with the order lock still taken and decides its fate: a latching policy keeps it, the other
// frees it once the failure is logged and process_error is set.
void OneClickHedge::hook_failed(bool is_open, std::exception_ptr failure) {
  const bool latches = policy.generation.on_hook_error == OnHookError::latch;
  try {
    const std::string error = lib::exception_util::get_msg(failure);
    const std::string_view key = is_open ? lk::OPEN_ERROR : lk::CLOSE_ERROR;
    if (latches) {
      // A failed operation latches: the lock stays taken and every later
      // decision is refused. The loop's end does not wait for this lock.
      lock_kept = true;
      // Kept for the spread pass, which hands it on as the stop parameters when a close-and-exit
      // meets the latched lock.
      latch_failure = Json{{"log_key", std::string(key)}, {"log_type", "processError"}, {"params", Json{{"error", error}}}};
    } else {
      // Openings wait for a balancing pass that finds the legs equal; the
      // lock is free again, so closings and a stop go on.
      process_error = true;
    }
    primary.order->send_log(Json(std::string(key)), std::nullopt, "processError", Json{{"error", error}},
                            std::string(is_open ? hedging_base::OPEN_ERROR_LOG : hedging_base::CLOSE_ERROR_LOG) + error);
    if (!latches) {
      // process_error is already set at this point, so no opening can slip in between the release
      // and the flag.
      unlock_for_order();
      hand_off(deliver_warning(conn_dao, Json{{"warningKey", key},
                                              {"warningStatus", "processError"},
                                              {"params", Json{{"error", error}}}},
                               "autoWarning"),
               "hook error warning");
    }
  } catch (...) {
    // If the reporting itself throws, the latch is undone and the lock released before the
    // exception goes on, so the hedge is not left locked.
    lock_kept = false;
    unlock_for_order();
    throw;
  }
}

// A restart must not lift the hold on openings. The flag is read before the base start and set
// again once that returns; it is carried over only if the hedge was not already running.
asio::awaitable<void> OneClickHedge::start_run(Json params) {
  const auto self = shared_from_this();
  const bool held = process_error && !core.run_state;
  co_await hedging_base::HedgingBase::start_run(std::move(params));
  if (held && policy.generation.on_hook_error == OnHookError::gate_openings) process_error = true;
}

void OneClickHedge::send_position_not_equal_warning() {
  hand_off(deliver_warning(conn_dao, Json::object(), "autoPositionNotEqual"), "position warning");
}

void OneClickHedge::send_position_equal_warning() {
  hand_off(deliver_warning(conn_dao, Json::object(), "autoPositionEqual"), "position warning");
}

// Unequal legs are only recorded, which is enough to refuse each decision. Equal legs also clear
// the balancing request and the hold on openings, with one success line if there was a hold. A
// latched lock is not touched here.
void OneClickHedge::positions_checked(bool equal) {
  is_position_equal = equal;
  if (!equal) return;
  need_auto_balance = false;
  if (!process_error) return;
  process_error = false;
  primary.order->send_log(Json(std::string(ERROR_CLEARED_KEY)), std::nullopt, "success", nullptr,
                          std::string(ERROR_CLEARED_LOG));
}

// These hook bodies do nothing: a decision that reaches one passes the gate, completes at once and
// frees the lock.
asio::awaitable<void> OneClickHedge::_open_high(Decision) { co_return; }
asio::awaitable<void> OneClickHedge::_close_high(Decision) { co_return; }
asio::awaitable<void> OneClickHedge::_open_low(Decision) { co_return; }
asio::awaitable<void> OneClickHedge::_close_low(Decision) { co_return; }

void OneClickHedge::send_for_condition(const Decision& decision) const {
  struct Notice {
    std::string_view key;
    std::string_view text;
  };
  // Indexed by the numeric value of Operation, so the entries must keep the enum's order. Each
  // text takes the same four values in the same order: spread, funding rate, spread limit, funding
  // limit.
  static constexpr Notice notices[] = {
      {lk::OPEN_HIGH_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足开仓条件: 价差率>%s%% 且 资金费率>%s%%, 开始下单开仓"},
      {lk::CLOSE_HIGH_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足平仓条件: 价差率<%s%% 或 资金费率<%s%%, 开始下单平仓"},
      {lk::OPEN_LOW_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足开仓条件: 价差率<%s%% 且 资金费率>%s%%, 开始下单开仓"},
      {lk::CLOSE_LOW_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足平仓条件: 价差率>%s%% 或 资金费率<%s%%, 开始下单平仓"},
  };
  const Notice& notice = notices[static_cast<int>(decision.operation)];
  using lib::number_util::plain_round;
  // Rounded before and after scaling, to drop the floating-point residue of each step. With prices
  // 100.5 and 100 and four places, the spread is 0.005 and the notice shows 0.5 percent.
  const double spread = plain_round(decision.primary_price / decision.secondary_price - 1, ratio_precision);
  const double ratio = plain_round(spread * 100, ratio_precision);
  // An absent limit or rate is shown as 0.
  const double limit = plain_round(decision.ratio_limit.value_or(0) * 100, ratio_precision);
  const double fund = plain_round(decision.fund_ratio.value_or(0) * 100, 8);
  const double fund_limit = plain_round(decision.fund_ratio_limit.value_or(0) * 100, 8);
  using hedging_base::number_text;
  primary.order->send_log(
      Json(std::string(notice.key)), std::nullopt, "log",
      Json{{"ratio", ratio}, {"fund_ratio", fund}, {"ratio_limit", limit}, {"fund_ratio_limit", fund_limit}},
      lib::pyformat(notice.text, number_text(ratio), number_text(fund), number_text(limit), number_text(fund_limit)));
}
}  // namespace dao_v2::strategy::common::one_click_hedge
