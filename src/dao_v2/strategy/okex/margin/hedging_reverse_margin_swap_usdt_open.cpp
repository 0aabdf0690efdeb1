// The opening rounds of the OKX reverse hedge: the legs' budgets at their
// full leverage, equal coin sizing, the margin the account must have free
// (both legs' when they share one account), the margin pair's sellable
// quantity, the legs' own balance checks and first-open preparations, then
// the margin sale (borrowing automatically) and, once it filled, the swap
// buy of the same coin amount. Written once over the legs' roles.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/okex/margin/hedging_reverse_margin_swap_usdt.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt {

namespace {

namespace lk = conf::log_key;
namespace du = lib::decimal_util;
using binance::margin::hedging_reverse_margin_swap_usdt::figure_of;
using binance::margin::hedging_reverse_margin_swap_usdt::places_of;
using binance::margin::hedging_reverse_margin_swap_usdt::sheet_of;
using binance::margin::hedging_reverse_margin_swap_usdt::margin_short_params;
using binance::margin::hedging_reverse_margin_swap_usdt::MARGIN_SHORT_LOG;
using common::hedging_base::OrderPtr;
using exceptions::log_exception::LogException;
namespace leg_sizing = common::leg_sizing;
using lib::number_util::get_number;

// Built outside the coroutines: they make no braced lists of objects.
std::exception_ptr short_of_margin(double total_use, const std::string& currency_name, double free_balance) {
  const std::string print_str = lib::pyformat(MARGIN_SHORT_LOG, total_use, currency_name, free_balance, currency_name);
  Json params = margin_short_params(lib::value_text::str(Json(total_use)), currency_name, free_balance);
  return std::make_exception_ptr(LogException(
      {.log_key = std::string(lk::BALANCE_NOT_ENOUGH), .params = std::move(params), .print_str = print_str}));
}

Json name_params(const std::string& name) {
  Json out = Json::object();
  out["name"] = name;
  return out;
}

}  // namespace

double HedgingReverseMarginSwapUsdt::margin_capacity_factor(const HedgeLeg& margin) const { return margin.leverage; }

bool HedgingReverseMarginSwapUsdt::minimum_missing(bool is_open, const std::optional<double>& minimum) const {
  if (minimum) return false;
  lib::log_util::process_error(lib::pyformat(NO_MINIMUM_LOG, is_open ? "opening" : "closing"));
  return true;
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::open_round(bool is_high, double primary_price,
                                                               double secondary_price,
                                                               std::optional<double> cancel_ratio) {
  const auto self = shared_from_this();
  const Roles legs = roles(is_high);
  const OrderPtr margin_order = legs.margin.order;
  const OrderPtr swap_order = legs.swap.order;
  const double margin_price = is_high ? primary_price : secondary_price;
  const double swap_price = is_high ? secondary_price : primary_price;
  const auto request = [&legs](bool on_margin, const char* what, double value) {
    return role_request(legs, on_margin, what, value);
  };
  double open_amount = 0;
  const auto size_by = [&](leg_sizing::LegSizingRequest asked) {
    open_amount = figure_of(get_equal_data(primary_price, secondary_price, asked).amount).value_or(0);
  };
  const auto margin_sheet_of = [&]() {
    return figure_of(margin_order->cal_sheet(margin_price, open_amount)).value_or(0);
  };

  // The round's target, raised to the smallest round both legs accept.
  const RoundMinimums minimums = round_minimums(primary_price, secondary_price);
  const std::optional<double> min_trade = minimums.min_trade;
  const std::optional<double> min_amount = minimums.min_amount;
  // Without any leg minimum the budget tests have nothing to hold a round to.
  if (minimum_missing(true, min_trade)) co_return;
  const double open_check_trade = std::max(open_trade.value_or(0), *min_trade);
  double round_trade = open_check_trade;
  if (co_await budget_used_up(legs, round_trade, min_trade, open_check_trade, true)) co_return;

  // One coin amount on both legs, the margin leg rounding down.
  {
    leg_sizing::LegSizingRequest first = request(true, "trade", round_trade);
    (legs.margin_is_primary() ? first.is_primary_down : first.is_secondary_down) = true;
    size_by(first);
  }
  double margin_sheet = margin_sheet_of();

  // The margin the swap account must have free: the swap's, and the margin
  // pair's too when both legs trade on one account.
  const bool one_account = primary.api_key_id == secondary.api_key_id;
  const auto use_of = [&](const HedgeLeg& leg, double price) {
    return du::div_not_none(leg.order->cal_trade(price, nullptr, open_amount), leg.leverage, assets_precision, false,
                            true);
  };
  du::Value total_use = use_of(legs.swap, swap_price);
  if (one_account) {
    const du::Value primary_use = use_of(primary, primary_price);
    const du::Value secondary_use = use_of(secondary, secondary_price);
    total_use = du::add(primary_use, secondary_use, assets_precision, false, true);
  }
  const std::optional<double> free_balance = get_number(co_await swap_order->get_margin_free_balance(true));
  if (!free_balance) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  const double total_use_figure = figure_of(total_use).value_or(0);
  if (*free_balance < total_use_figure) {
    // The largest round the free balance carries: on one account the value T
    // with T / margin leverage + T / swap leverage = free balance.
    leg_sizing::LegSizingRequest again;
    again.is_equal_amount = std::nullopt;
    if (one_account) {
      const du::Value one_trade =
          du::div_not_none(*free_balance, primary.leverage + secondary.leverage, assets_precision, true);
      du::Value margin_trade = du::mul(one_trade, legs.swap.leverage, assets_precision, true);
      margin_trade = du::mul(margin_trade, legs.margin.leverage, assets_precision, true);
      again = request(true, "trade", margin_trade.to_double());
    } else {
      again = request(false, "trade", du::mul(*free_balance, legs.swap.leverage, assets_precision, true).to_double());
    }
    again.is_primary_down = true;
    again.is_secondary_down = true;
    size_by(again);
    margin_sheet = margin_sheet_of();
    if (min_amount && open_amount < *min_amount) {
      balance_enough = false;
      const std::exception_ptr refusal =
          short_of_margin(total_use_figure, swap_order->currency_name.value_or(""), *free_balance);
      co_await not_enough_balance(true, refusal);
      co_return;
    }
  }

  // What the margin pair may sell now.
  const std::optional<double> max_sell = get_number(co_await legs.margin.dao->max_sell(Json(margin_price), true));
  if (!max_sell) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  if (*max_sell < margin_sheet) {
    open_amount = figure_of(margin_order->cal_amount(margin_price, *max_sell, nullptr, false, true)).value_or(0);
    if (min_amount && open_amount < *min_amount) {
      margin_order->send_log(Json(std::string(lk::SIZE_NOT_ENOUGH_AND_CONTINUE)), std::string(), "error",
                             name_params(margin_order->name), lib::pyformat(SELLABLE_SHORT_LOG, *max_sell));
      co_await core.sleep(sleep_interval_by_fail);
      co_return;
    }
    leg_sizing::LegSizingRequest again = request(true, "amount", open_amount);
    again.is_primary_down = true;
    again.is_secondary_down = true;
    size_by(again);
  }

  // The legs' own checks on the account figures just read.
  const auto checks = [&]() -> asio::awaitable<void> {
    co_await margin_order->check_open_short_balance(margin_price, nullptr, open_amount, round_trade, false);
    co_await swap_order->check_open_long_balance(swap_price, nullptr, open_amount, round_trade, false);
  };
  if (!co_await balance_checks_pass(checks, true)) co_return;
  if (primary_is_first && !co_await primary.order->check_for_first_open()) co_return;
  if (secondary_is_first && !co_await secondary.order->check_for_first_open()) co_return;
  check_first_open_close = false;
  if (!co_await check_open_state()) co_return;

  // The margin sale first; the swap buy of the same amount once it filled.
  send_for_open(primary_price, secondary_price);
  co_await send_create_start();
  bool& margin_first = legs.margin_is_primary() ? primary_is_first : secondary_is_first;
  bool& swap_first = legs.margin_is_primary() ? secondary_is_first : primary_is_first;
  std::exception_ptr failure;
  try {
    const Json margin_response =
        co_await margin_open(margin_order, Json(margin_price), Json(open_amount), cancel_ratio, legs.margin.price_type);
    const double sold = sheet_of(margin_response);
    if (is_high) {
      co_await primary_open_high_finish(margin_response);
    } else {
      co_await secondary_open_low_finish(margin_response);
    }
    if (sold > 0) margin_first = false;
    if (sold > 0 && !process_error) {
      // A resting swap order would leave the sale unhedged: it crosses instead.
      const std::string swap_type = legs.swap.price_type == "maker" ? std::string(common::hedging_base::PRICE_OVER) : legs.swap.price_type;
      const Json swap_response =
          co_await swap_open(swap_order, Json(swap_price), Json(open_amount), std::nullopt, swap_type);
      if (is_high) {
        if (sheet_of(swap_response) > 0) swap_first = false;
        co_await secondary_open_high_finish(swap_response);
      } else {
        co_await primary_open_low_finish(swap_response);
        if (sheet_of(swap_response) > 0) swap_first = false;
      }
    } else if (sold > 0) {
      note_naked_leg(margin_response, margin_order);
    }
    hand_off(send_info(), "send info");
  } catch (...) {
    failure = std::current_exception();
  }
  co_await end_open_round(legs, failure, min_trade, open_check_trade);
}

}  // namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt
