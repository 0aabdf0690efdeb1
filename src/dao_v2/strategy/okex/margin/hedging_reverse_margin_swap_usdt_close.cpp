// The closing rounds of the OKX reverse hedge: the size from the open
// position paired at the open prices, capped at the liability read from the
// account (the short position's on the single-currency level and on
// isolated margin, the coin's debt otherwise) and at the free long, the
// whole liability bought back with a fee allowance near the end, the legs'
// remainders carried; then both legs' orders (the buy-back repays the debt
// by itself), the liability read again to book what the buy-back left over,
// and the end of the strategy once the position is closed out.
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/okex/margin/hedging_reverse_margin_swap_usdt.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt {

namespace {

namespace du = lib::decimal_util;
using binance::margin::hedging_reverse_margin_swap_usdt::figure_of;
using binance::margin::hedging_reverse_margin_swap_usdt::places_of;
using binance::margin::hedging_reverse_margin_swap_usdt::sheet_of;
using binance::margin::hedging_reverse_margin_swap_usdt::LEFT_LOG;
using common::hedging_base::OrderPtr;
using exceptions::log_exception::LogException;
using lib::number_util::get_number;
using lib::number_util::plain_round;
namespace leg_sizing = common::leg_sizing;

}  // namespace

bool HedgingReverseMarginSwapUsdt::liability_on_position(const HedgeLeg& margin) const {
  return account_type == "2" || (account_type == "3" && margin.isolated == Json(true));
}

asio::awaitable<Json> HedgingReverseMarginSwapUsdt::margin_liability(HedgeLeg& margin, bool is_update) {
  const auto self = shared_from_this();
  if (liability_on_position(margin)) co_return co_await margin.dao->get_short_liab(is_update);
  co_return co_await margin.dao->get_need_repay(margin.order->coin_key.value_or(""), is_update);
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::settle_liability(HedgeLeg& margin, const Json& margin_response,
                                                                     const Json& before_need_repay) {
  const auto self = shared_from_this();
  if (sheet_of(margin_response) <= 0) co_return;
  // The account books the buy-back's repayment first. A stop ends each
  // pause at once; the reads then stop at the first that brings nothing.
  bool running = co_await core.sleep(before_check_position_interval);
  const double bought = get_number(margin_response.value("amount", Json(nullptr))).value_or(0);
  std::optional<double> after_need_repay;
  for (int index = 0; index < LIABILITY_READS; ++index) {
    after_need_repay = get_number(co_await margin_liability(margin, true));
    if (after_need_repay || !running) break;
    running = co_await core.sleep(1);
  }
  const std::optional<double> before = get_number(before_need_repay);
  if (!after_need_repay || !before) co_return;
  const double repay_amount = plain_round(*before - *after_need_repay, assets_precision);
  const double diff_amount = plain_round(bought - repay_amount, assets_precision);
  // A small shortfall of the repayment (the fee on the buy-back) stays with
  // the margin leg for its next round; anything larger is only logged.
  double& margin_left = &margin == &primary ? primary_left : secondary_left;
  if (diff_amount > 0 && diff_amount < plain_round(bought * max_fee_ratio, assets_precision)) {
    margin_left = plain_round(margin_left + diff_amount, assets_precision);
  }
  lib::log_util::info(lib::pyformat(LEFT_LOG, diff_amount, margin_left));
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::close_round(bool is_high, double primary_price,
                                                                double secondary_price,
                                                                std::optional<double> cancel_ratio) {
  const auto self = shared_from_this();
  const Roles legs = roles(is_high);
  const OrderPtr margin_order = legs.margin.order;
  const OrderPtr swap_order = legs.swap.order;
  const double margin_price = is_high ? primary_price : secondary_price;
  const double swap_price = is_high ? secondary_price : primary_price;
  // The sizes as margin and swap, paired at the direction's open prices.
  double margin_sheet = 0;
  double swap_sheet = 0;
  const auto pair = [&](const leg_sizing::LegSizingRequest& request) {
    pair_close(is_high, request, margin_sheet, swap_sheet);
  };
  // Without any leg minimum a round has no size.
  const CloseStep step = close_step(is_high, primary_price, secondary_price);
  if (minimum_missing(false, step.min_amount)) co_return;
  const std::optional<double> margin_min_amount = step.margin_min_amount;
  const double swap_check_sheet = step.swap_check_sheet;
  bool is_add_left = step.is_add_left;
  bool is_margin_add = true;
  bool is_swap_add = true;
  pair(swap_sheet_request(legs, step.close_sheet, step.is_down));

  // The liability, read from the account: never more is bought back.
  const bool on_position = liability_on_position(legs.margin);
  const std::optional<double> need_repay = get_number(co_await margin_liability(legs.margin, true));
  if (!need_repay) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  if (margin_sheet > *need_repay) {
    is_add_left = false;
    leg_sizing::LegSizingRequest request;
    // The short position's liability rounds down, the coin's debt up.
    if (is_high) {
      request.primary_sheet = *need_repay;
      request.is_primary_down = on_position;
      request.is_primary_up = !on_position;
    } else {
      request.secondary_amount = *need_repay;
      request.is_secondary_down = on_position;
      request.is_secondary_up = !on_position;
    }
    pair(request);
  }
  const std::optional<double> swap_now_sheet = co_await swap_free_long(legs);
  if (!swap_now_sheet) co_return;
  if (swap_sheet > *swap_now_sheet) {
    is_add_left = false;
    pair(swap_sheet_request(legs, *swap_now_sheet, true));
  }

  // Near the end a leg closes all it holds: the swap its free long, the
  // margin pair its whole liability with the taker fee on top. The high
  // direction counts a rest equal to the minimum as the end, the low one not.
  const auto at_end = [is_high](double rest, double minimum) { return is_high ? rest <= minimum : rest < minimum; };
  const std::optional<double> swap_min_sheet = figure_of(swap_order->get_min_sheet(swap_price, false));
  if (at_end(plain_round(*swap_now_sheet - swap_sheet, amount_precision), swap_min_sheet.value_or(0))) {
    is_swap_add = false;
    swap_sheet = du::digits_down(*swap_now_sheet, places_of(swap_order)).to_double();
  }
  const double margin_close_amount = figure_of(margin_order->cal_amount(margin_price, margin_sheet)).value_or(0);
  if (at_end(plain_round(*need_repay - margin_close_amount, amount_precision), margin_min_amount.value_or(0))) {
    is_margin_add = false;
    margin_sheet = buy_back_sheet(margin_order, margin_price, *need_repay, on_position, !on_position);
  }

  double primary_close_sheet = legs.margin_is_primary() ? margin_sheet : swap_sheet;
  double secondary_close_sheet = legs.margin_is_primary() ? swap_sheet : margin_sheet;
  if (co_await order_limits_refuse(primary_price, secondary_price, primary_close_sheet, secondary_close_sheet)) {
    co_return;
  }
  // The swap's free long; the margin leg's liability was read above. A
  // retry waits in the low direction only.
  const auto checks = [&]() -> asio::awaitable<void> {
    co_await swap_order->check_close_long_balance(swap_price, swap_sheet, nullptr, nullptr, false);
  };
  if (!co_await balance_checks_pass(checks, false, !is_high)) co_return;
  if (!co_await check_open_state()) co_return;

  const bool is_primary_add = legs.margin_is_primary() ? is_margin_add : is_swap_add;
  const bool is_secondary_add = legs.margin_is_primary() ? is_swap_add : is_margin_add;
  if (is_add_left) {
    if (is_primary_add) fold_left(primary_close_sheet, primary_left, primary.order);
    if (is_secondary_add) fold_left(secondary_close_sheet, secondary_left, secondary.order);
  }

  // ---- the orders ----
  send_for_close(primary_price, secondary_price);
  co_await send_create_start();
  const Json before_need_repay = co_await margin_liability(legs.margin, false);
  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  std::exception_ptr failure;
  try {
    co_await dispatch_close(is_high, primary_price, secondary_price, primary_close_sheet, secondary_close_sheet,
                            cancel_ratio, primary_response, secondary_response);
    hand_off(send_info(), "send info");
  } catch (...) {
    failure = std::current_exception();
  }
  // What the buy-back repaid is read back on every way out of the orders,
  // a failed leg's too: the margin leg's fill is booked either way.
  if (!failure || !lib::exception_util::is_cancellation(failure)) {
    try {
      co_await settle_liability(legs.margin, legs.margin_is_primary() ? primary_response : secondary_response,
                                before_need_repay);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  co_await end_close_round(is_high, primary_response, secondary_response, swap_check_sheet, true);
}

}  // namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt
