// The one-click hedge's decisions: the state check, the order lock, the
// hooks, what a failure leaves behind, and the condition notice.
#include "dao_v2/strategy/common/one_click_hedge.h"

#include <exception>

#include "conf/log_key.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace lk = conf::log_key;

// ---- the decisions ----

asio::awaitable<void> OneClickHedge::run_decision(Decision decision) {
  const auto self = shared_from_this();
  if (auto_balance || need_auto_balance || lock_kept || !is_position_equal) {
    const auto flag = [](bool value) { return value ? "True" : "False"; };
    lib::log_util::info(lib::pyformat(STATE_ERROR_LOG, primary.order->coin_name.value_or("None"),
                                      flag(auto_balance), flag(need_auto_balance), flag(lock_kept),
                                      flag(is_position_equal)));
    co_return;
  }
  if (!lock_for_order()) co_return;
  const bool is_open = decision.operation == Operation::open_high || decision.operation == Operation::open_low;
  std::exception_ptr failure;
  try {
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
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    unlock_for_order();
    co_return;
  }
  try {
    const std::string error = lib::exception_util::get_msg(failure);
    // A failed operation latches: the lock stays taken and every later
    // decision is refused. The loop's end does not wait for this lock.
    lock_kept = true;
    primary.order->send_log(Json(std::string(is_open ? lk::OPEN_ERROR : lk::CLOSE_ERROR)), std::nullopt,
                            "processError", Json{{"error", error}},
                            std::string(is_open ? hedging_base::OPEN_ERROR_LOG : hedging_base::CLOSE_ERROR_LOG) + error);
  } catch (...) {
    lock_kept = false;
    unlock_for_order();
    throw;
  }
}

asio::awaitable<void> OneClickHedge::_open_high(Decision) { co_return; }
asio::awaitable<void> OneClickHedge::_close_high(Decision) { co_return; }
asio::awaitable<void> OneClickHedge::_open_low(Decision) { co_return; }
asio::awaitable<void> OneClickHedge::_close_low(Decision) { co_return; }

void OneClickHedge::send_for_condition(const Decision& decision) const {
  struct Notice {
    std::string_view key;
    std::string_view text;
  };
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
  const double spread = plain_round(decision.primary_price / decision.secondary_price - 1, ratio_precision);
  const double ratio = plain_round(spread * 100, ratio_precision);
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
