// The one-click hedge's live reset and its commands.
#include "dao_v2/strategy/common/one_click_hedge.h"

#include <string>

#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace lk = conf::log_key;
using lib::number_util::get_number;

// ---- live reconfiguration ----

void OneClickHedge::refuse(std::string_view log_key, std::string_view line, Json log_params) const {
  primary.order->send_log(Json(std::string(log_key)), std::string(), "error", std::move(log_params),
                          std::string(line));
}

asio::awaitable<void> OneClickHedge::reset_conf(Json new_params) {
  if (!new_params.is_object()) co_return;
  const auto read = [&new_params](const char* key) {
    return new_params.contains(key) ? get_number(new_params[key]) : std::nullopt;
  };
  const double open_value = read("open_ratio").value_or(open_pct.value());
  const double close_value = read("close_ratio").value_or(close_pct.value());
  if (!is_only_close && high && open_value <= close_value) {
    refuse(lk::OPEN_RATIO_LESS_THAN_CLOSE_RATIO, OPEN_LESS_MSG, nullptr);
    co_return;
  }
  if (!is_only_close && !high && low && open_value >= close_value) {
    refuse(lk::OPEN_RATIO_MORE_THAN_CLOSE_RATIO, OPEN_MORE_MSG, nullptr);
    co_return;
  }
  const double open_fund = read("open_fund_ratio").value_or(open_fund_ratio.value());
  const double close_fund = read("close_fund_ratio").value_or(close_fund_ratio.value());
  if (!is_only_close && open_fund < close_fund) {
    refuse(lk::OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO, OPEN_FUND_LESS_MSG, nullptr);
    co_return;
  }
  const double trade = read("trade").value_or(open_trade.value());
  const std::string currency = secondary.order->currency_name.value_or("");
  if (trade > static_cast<double>(max_open_trade)) {
    refuse(lk::OPEN_TRADE_ERROR, lib::pyformat(OPEN_TRADE_MSG, max_open_trade, currency),
           Json{{"trade", max_open_trade}, {"currency", currency}});
    co_return;
  }
  if (trade > total_open_trade) {
    refuse(lk::OPEN_TRADE_MORE_THAN_TOTAL_TRADE, OPEN_MORE_THAN_TOTAL_MSG, nullptr);
    co_return;
  }
  double decrease = decrease_ratio;
  if (const std::optional<double> given = read("decrease_ratio")) {
    decrease = *given;
  } else if (const std::optional<double> leverage = read("decrease_leverage")) {
    decrease = *leverage > 1 ? lib::number_util::plain_round(*leverage / 100, ratio_precision) : *leverage;
  }
  if (decrease > max_decrease_ratio || decrease < min_decrease_ratio) {
    const auto [low_bound, high_bound] = decrease_bounds(min_decrease_ratio, max_decrease_ratio);
    refuse(lk::DECREASE_RATIO_ERROR, lib::pyformat(DECREASE_RATIO_MSG, low_bound, high_bound),
           Json{{"min_ratio", low_bound}, {"max_ratio", high_bound}});
    co_return;
  }
  const Json raw_number = new_params.contains("number") ? new_params["number"] : Json();
  const std::optional<std::int64_t> count = lib::number_util::get_int(raw_number);
  if (!count || *count < 1) {
    refuse(lk::NUMBER_ERROR, lib::pyformat(hedging_base::NUMBER_ERROR_LOG, raw_number), Json{{"number", raw_number}});
    co_return;
  }
  close_pct = close_value;
  open_pct = open_value;
  open_fund_ratio = open_fund;
  close_fund_ratio = close_fund;
  open_trade = trade;
  decrease_ratio = decrease;
  max_number = *count;
}

// ---- commands ----

void OneClickHedge::close_and_exit() { is_only_close = true; }

void OneClickHedge::quick_close() {
  if (is_only_close) is_quick_close = true;
}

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
  if (!add) param_error("add_assets");
  if (*add <= 0) co_return;
  try {
    co_await change_open_trade(*add);
  } catch (const exceptions::common_exception::CommonException& e) {
    if (!e.get_log_key()) co_return;
    const Json& given = e.get_params();
    const Json log_params = given.is_object() && !given.empty() ? given : Json();
    primary.order->send_log(Json(*e.get_log_key()), std::string(), "error", log_params, e.get_message());
  }
}

asio::awaitable<void> OneClickHedge::change_open_trade(double) { co_return; }
}  // namespace dao_v2::strategy::common::one_click_hedge
