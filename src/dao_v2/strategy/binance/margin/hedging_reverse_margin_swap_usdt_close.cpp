// The closing rounds: the size from the open position paired at the open
// prices, capped at the debt and the free long, the whole debt bought back
// with a fee allowance near the end, the legs' remainders carried, then both
// legs' orders, the repayment of what the automatic repayment left, and the
// end of the strategy once the position is closed out.
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/binance/margin/hedging_reverse_margin_swap_usdt.h"
#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt {

namespace {

namespace lk = conf::log_key;
namespace du = lib::decimal_util;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::number_util::get_number;
using lib::number_util::plain_round;

}  // namespace

// Both directions share close_round, which is virtual, so an override of it changes the high and
// the low close together.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::_close_high(double primary_price, double secondary_price,
                                                                std::optional<double> cancel_ratio) {
  return close_round(true, primary_price, secondary_price, cancel_ratio);
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::_close_low(double primary_price, double secondary_price,
                                                               std::optional<double> cancel_ratio) {
  return close_round(false, primary_price, secondary_price, cancel_ratio);
}

// Sizes are worked out as margin and swap, then mapped back to primary and secondary for the
// limits and the orders. Each early return comes before the first order, so a round that ends
// there leaves both legs untouched.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::close_round(bool is_high, double primary_price,
                                                                double secondary_price,
                                                                std::optional<double> cancel_ratio) {
  const auto self = shared_from_this();
  const Roles legs = roles(is_high);
  // Copies of the shared pointers, so both orders stay alive across the awaits below.
  const OrderPtr margin_order = legs.margin.order;
  const OrderPtr swap_order = legs.swap.order;
  const double margin_price = is_high ? primary_price : secondary_price;
  const double swap_price = is_high ? secondary_price : primary_price;
  // The sizes as margin and swap, paired at the direction's open prices.
  double margin_sheet = 0;
  double swap_sheet = 0;
  // Writes both sizes at once: a cap on one leg always resizes the other, which keeps the legs
  // hedged.
  const auto pair = [&](const leg_sizing::LegSizingRequest& request) {
    pair_close(is_high, request, margin_sheet, swap_sheet);
  };
  const CloseStep step = close_step(is_high, primary_price, secondary_price);
  const std::optional<double> margin_min_amount = step.margin_min_amount;
  const double swap_check_sheet = step.swap_check_sheet;
  bool is_add_left = step.is_add_left;
  // Three flags decide whether earlier remainders join. is_add_left speaks for both legs and a cap
  // clears it; these two speak for one leg each and are cleared when that leg closes its whole
  // rest.
  bool is_margin_add = true;
  bool is_swap_add = true;
  pair(swap_sheet_request(legs, step.close_sheet, step.is_down));

  const std::string coin = margin_order->coin_key.value_or("");
  const std::optional<double> need_repay = get_number(co_await legs.margin.dao->get_need_repay(coin, true));
  // Without the debt the buy-back can't be capped, so the round ends after a pause and sends
  // nothing.
  if (!need_repay) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  const std::optional<double> swap_now_sheet = co_await swap_free_long(legs);
  if (!swap_now_sheet) co_return;

  // The caps re-pair from the capped leg; the two directions name the size
  // differently (high: the debt as the margin leg's sheet rounded up and the
  // free long as an amount; low: the debt as an amount as it is and the free
  // long as sheets).
  if (margin_sheet > *need_repay) {
    is_add_left = false;
    leg_sizing::LegSizingRequest request;
    if (is_high) {
      request.primary_sheet = *need_repay;
      // Rounded up so that the steps of the pair don't leave a sliver of the debt unbought.
      request.is_primary_up = true;
    } else {
      request.secondary_amount = *need_repay;
    }
    pair(request);
  }
  // Tests the size as the debt cap may have left it. This cap comes second and re-pairs again, so
  // the free long has the last word.
  if (swap_sheet > *swap_now_sheet) {
    is_add_left = false;
    leg_sizing::LegSizingRequest request;
    (is_high ? request.secondary_amount : request.primary_sheet) = *swap_now_sheet;
    // Both legs round down here, as the swap leg can't sell more than its free long.
    request.is_primary_down = true;
    request.is_secondary_down = true;
    pair(request);
  }
  // How near the end a leg is: what the debt or the free long would keep
  // after this round; in the low direction the distance either way.
  const auto left_after = [this, is_high](double now, double size) {
    // Take a minimum of 0.1 and a debt of 0.5. Closing 0.45 leaves 0.05, near the end in both
    // directions. Closing 0.8 gives -0.3, which still counts as the end in high, but becomes 0.3
    // in low and does not.
    const double rest = plain_round(now - size, amount_precision);
    return is_high ? rest : std::abs(rest);
  };
  // Near the end the whole debt is bought back, with the fee on top.
  const double margin_close_amount = figure_of(margin_order->cal_amount(margin_price, margin_sheet)).value_or(0);
  // A rest at or below the leg's minimum would be too small for an order of its own later, so it
  // is taken now. With no known minimum the limit is 0.
  if (left_after(*need_repay, margin_close_amount) <= margin_min_amount.value_or(0)) {
    // The size now covers the whole debt; an earlier remainder on top would buy coin that nothing
    // is owed for.
    is_margin_add = false;
    margin_sheet = buy_back_sheet(margin_order, margin_price, *need_repay, false, true);
  }
  const std::optional<double> swap_min_sheet = figure_of(swap_order->get_min_sheet(swap_price, false));
  if (left_after(*swap_now_sheet, swap_sheet) <= swap_min_sheet.value_or(0)) {
    is_swap_add = false;
    // The whole free long, cut to the pair's places: 0.12345 at three places becomes 0.123.
    // Rounding up could ask for more than is held.
    swap_sheet = du::digits_down(*swap_now_sheet, places_of(swap_order)).to_double();
  }

  const double primary_sheet = legs.margin_is_primary() ? margin_sheet : swap_sheet;
  const double secondary_sheet = legs.margin_is_primary() ? swap_sheet : margin_sheet;
  // The strategy has already been finished in there when this returns true, so only the return is
  // left to do.
  if (co_await order_limits_refuse(primary_price, secondary_price, primary_sheet, secondary_sheet)) {
    co_return;
  }
  // Captures the sizes by reference. That holds because the checks are awaited here, while this
  // coroutine's locals are still alive.
  const auto checks = [&]() -> asio::awaitable<void> {
    co_await margin_order->check_close_short_balance(margin_price, margin_sheet, nullptr, nullptr, false);
    co_await swap_order->check_close_long_balance(swap_price, swap_sheet, nullptr, nullptr, false);
  };
  if (!co_await balance_checks_pass(checks, false)) co_return;
  // The last test before the orders, placed after the awaits above because the state may have
  // changed during them.
  if (!co_await check_open_state()) co_return;

  double primary_close_sheet = legs.margin_is_primary() ? margin_sheet : swap_sheet;
  double secondary_close_sheet = legs.margin_is_primary() ? swap_sheet : margin_sheet;
  const bool is_primary_add = legs.margin_is_primary() ? is_margin_add : is_swap_add;
  const bool is_secondary_add = legs.margin_is_primary() ? is_swap_add : is_margin_add;
  // A remainder joins only a size that was neither capped nor set to the whole rest; in those
  // cases it would push the order past the debt or the free long.
  if (is_add_left) {
    if (is_primary_add) fold_left(primary_close_sheet, primary_left, primary.order);
    if (is_secondary_add) fold_left(secondary_close_sheet, secondary_left, secondary.order);
  }

  // ---- the orders ----
  send_for_close(primary_price, secondary_price);
  co_await send_create_start();
  // The debt and the coin balance before the orders are the baseline for the repayment below, so
  // both must be read before dispatch_close.
  const Json before_need_repay = co_await legs.margin.dao->get_need_repay(coin);
  const Json before_coin_amount = co_await legs.margin.dao->get_coin_total_balance();
  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  // Kept instead of handled in the catch block, because C++ allows no co_await there and
  // send_create_finish has to be awaited on either outcome.
  std::exception_ptr failure;
  try {
    co_await dispatch_close(is_high, primary_price, secondary_price, primary_close_sheet, secondary_close_sheet,
                            cancel_ratio, primary_response, secondary_response);
    hand_off(send_info(), "send info");

    // Repay what the buy-back left in the account while debt remains.
    const Json& margin_response = legs.margin_is_primary() ? primary_response : secondary_response;
    if (sheet_of(margin_response) > 0) {
      // The account settles the buy-back first. A stop ends the pause at
      // once, and a failed read is not tried again after it.
      bool running = co_await core.sleep(1);
      const double bought = get_number(margin_response.value("amount", Json(nullptr))).value_or(0);
      std::optional<double> after_need_repay;
      // At most five reads, a second apart. When a stop cuts the pause short, one read is still
      // made and its result is taken as it is.
      for (int index = 0; index < 5; ++index) {
        after_need_repay = get_number(co_await legs.margin.dao->get_need_repay(coin, true));
        if (after_need_repay || !running) break;
        running = co_await core.sleep(1);
      }
      const std::optional<double> after_coin_amount =
          after_need_repay ? get_number(co_await legs.margin.dao->get_coin_total_balance()) : std::nullopt;
      if (after_need_repay && after_coin_amount) {
        // The coin gained over the round is what the automatic repayment did not use: 0.20 before
        // and 0.25 after leaves 0.05.
        double left_coin = lib::number_util::digits_down(
            *after_coin_amount - get_number(before_coin_amount).value_or(0), assets_precision);
        bool is_success = true;
        if (left_coin > 0 && left_coin < bought) {
          // Never repays more than is owed: 0.05 left against a debt of 0.03 repays 0.03. Rounding
          // down can bring this to 0, hence the second test.
          if (*after_need_repay < left_coin) left_coin = lib::number_util::digits_down(*after_need_repay, assets_precision);
          if (left_coin > 0) {
            margin_order->send_log(Json(std::string(lk::REPAY_COIN)), std::string(), "log",
                                   coin_params(left_coin, upper_text(coin), margin_order->name),
                                   lib::pyformat(REPAY_LOG, left_coin, upper_text(coin)));
            if (co_await legs.margin.dao->repay(coin, Json(left_coin))) {
              // The debt figure is lowered by hand, not read again, so the comparison below
              // already includes this repayment.
              after_need_repay = plain_round(*after_need_repay - left_coin, assets_precision);
            } else {
              // After a refused repayment the debt figure doesn't show what the purchase should
              // have covered, so no remainder is derived from it.
              is_success = false;
            }
          }
        }
        if (is_success) {
          const double repay_amount =
              plain_round(get_number(before_need_repay).value_or(0) - *after_need_repay, assets_precision);
          const double diff_amount = plain_round(bought - repay_amount, assets_precision);
          double& margin_left = legs.margin_is_primary() ? primary_left : secondary_left;
          // Say 1.0 was bought and the debt fell from 5 to 4.001. Then 0.999 was repaid and 0.001
          // is missing, under the limit of 1.0 * 0.002, so it joins the margin leg's remainder. A
          // gap of 0.003 would be too large for a fee and is not carried.
          if (diff_amount > 0 && diff_amount < plain_round(bought * max_fee_ratio, assets_precision)) {
            margin_left = plain_round(margin_left + diff_amount, assets_precision);
          }
          lib::log_util::info(lib::pyformat(LEFT_LOG, diff_amount, margin_left));
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await send_create_finish();
  // Passed on only after the create-finish report; end_close_round is skipped, so a failed round
  // never ends the strategy as closed out.
  if (failure) std::rethrow_exception(failure);
  co_await end_close_round(is_high, primary_response, secondary_response, swap_check_sheet, false);
}

// The responses are filled in through the references, and a leg that was not sent leaves its
// response null, which sheet_of reads as 0.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::dispatch_close(bool is_high, double primary_price,
                                                                   double secondary_price, double primary_close_sheet,
                                                                   double secondary_close_sheet,
                                                                   std::optional<double> cancel_ratio,
                                                                   Json& primary_response, Json& secondary_response) {
  const auto self = shared_from_this();
  const Roles legs = roles(is_high);
  // A leg's unfilled part of its close carries to the next round.
  const auto carry = [this](bool on_primary, double planned, const Json& response) {
    double& left = on_primary ? primary_left : secondary_left;
    // A plan of 1.0 with 0.7 filled adds 0.3 to the remainder. A missing record counts as nothing
    // filled, so the whole plan carries.
    const double missing = du::sub(planned, sheet_of(response), amount_precision, true, false, true).to_double();
    left = du::add(left, missing, amount_precision, false, false, true).to_double();
    // An overfill makes the missing part negative and eats into the remainder, which must not drop
    // below zero or fold_left would shrink a later order.
    if (left < 0) left = 0;
  };
  const auto close_of = [this, &legs](HedgeLeg& one, double price, double sheet, std::optional<double> ratio) {
    // The address tells which leg this is, since the margin pair can be either the primary or the
    // secondary.
    if (&one == &legs.margin) return margin_close(one.order, Json(price), Json(sheet), ratio, one.price_type);
    return swap_close(one.order, Json(price), Json(sheet), ratio, one.price_type);
  };
  const auto finish_of = [this](bool on_primary, bool direction_high, Json response) {
    if (direction_high) {
      if (on_primary) return primary_close_high_finish(std::move(response));
      return secondary_close_high_finish(std::move(response));
    }
    if (on_primary) return primary_close_low_finish(std::move(response));
    return secondary_close_low_finish(std::move(response));
  };
  const bool together = primary.price_type != "maker" && secondary.price_type != "maker";
  if (together) {
    // No cancel ratio for either leg: with both sent at once, neither waits on the other's fill.
    asio::awaitable<Json> primary_run = close_of(primary, primary_price, primary_close_sheet, std::nullopt);
    asio::awaitable<Json> secondary_run = close_of(secondary, secondary_price, secondary_close_sheet, std::nullopt);
    // carry and finish_of are captured by reference, which holds because both_legs is awaited in
    // this scope. The remainder is updated before the finish hook runs.
    const Booking book_primary = [&carry, &finish_of, is_high, planned = primary_close_sheet](Json response) {
      carry(true, planned, response);
      return finish_of(true, is_high, response);
    };
    const Booking book_secondary = [&carry, &finish_of, is_high, planned = secondary_close_sheet](Json response) {
      carry(false, planned, response);
      return finish_of(false, is_high, response);
    };
    co_await both_legs(std::move(primary_run), std::move(secondary_run), book_primary, book_secondary,
                       primary_response, secondary_response);
  } else {
    // The direction's flag picks the leg that goes first: true sends the primary, false the
    // secondary.
    const bool first_primary = is_high ? high_open_check_ratio_state : low_open_check_ratio_state;
    HedgeLeg& first_one = first_primary ? primary : secondary;
    HedgeLeg& second_one = first_primary ? secondary : primary;
    const double first_price = first_primary ? primary_price : secondary_price;
    const double second_price = first_primary ? secondary_price : primary_price;
    const double first_sheet = first_primary ? primary_close_sheet : secondary_close_sheet;
    const double second_sheet = first_primary ? secondary_close_sheet : primary_close_sheet;
    asio::awaitable<Json> first_run = close_of(first_one, first_price, first_sheet, cancel_ratio);
    Json first_response = co_await std::move(first_run);
    (first_primary ? primary_response : secondary_response) = first_response;
    // Worked out here but added to the remainder only further down, once the leg is known to have
    // filled something.
    const double first_missing =
        du::sub(first_sheet, sheet_of(first_response), amount_precision, true, false, true).to_double();
    asio::awaitable<void> first_booking = finish_of(first_primary, is_high, first_response);
    co_await std::move(first_booking);
    const Json filled = first_response.is_object() ? first_response.value("sheet", Json(nullptr)) : Json(nullptr);
    const std::optional<double> sheet = get_number(filled);
    // When the first leg filled nothing, the second is not sent, so the legs stay even. Its plan
    // is not carried either, because the next round sizes itself afresh.
    if (sheet && *sheet > 0 && !process_error) {
      double& first_left = first_primary ? primary_left : secondary_left;
      first_left = du::add(first_left, first_missing, amount_precision, false, false, true).to_double();
      if (first_left < 0) first_left = 0;
      // Sent at its full planned size even after a partial first fill; the first leg's shortfall
      // was just added to its remainder and evens out in a later round.
      asio::awaitable<Json> second_run = close_of(second_one, second_price, second_sheet, std::nullopt);
      Json second_response = co_await std::move(second_run);
      (first_primary ? secondary_response : primary_response) = second_response;
      carry(!first_primary, second_sheet, second_response);
      asio::awaitable<void> second_booking = finish_of(!first_primary, is_high, second_response);
      co_await std::move(second_booking);
    }
  }
}

void HedgingReverseMarginSwapUsdt::fold_left(double& sheet, double& left, const OrderPtr& order) const {
  // Kept because sheet is overwritten next, and the part of the remainder really used is the
  // difference between the two.
  const double now_sheet = sheet;
  // With sheet 1, left 0.0012 and three places, sheet becomes 1.001 and 0.001 is used. The other
  // 0.0002 stays in left for a later round, so nothing too small for a step is lost.
  sheet = du::add(now_sheet, left, places_of(order), true, false, true).to_double();
  const double used = du::sub(sheet, now_sheet, amount_precision, false, false, true).to_double();
  left = du::sub(left, used, amount_precision, false, false, true).to_double();
}


HedgingReverseMarginSwapUsdt::CloseStep HedgingReverseMarginSwapUsdt::close_step(bool is_high, double primary_price,
                                                                                double secondary_price) const {
  const HedgeLeg& swap = is_high ? secondary : primary;
  CloseStep out;
  const std::optional<double> primary_min_amount = figure_of(primary.order->get_min_amount(primary_price, false));
  const std::optional<double> secondary_min_amount = figure_of(secondary.order->get_min_amount(secondary_price, false));
  out.min_amount = secondary_min_amount;
  // Takes the larger of the two minimums, so that the size suits both legs; it stays absent only
  // when neither leg has one.
  if (primary_min_amount && (!out.min_amount || *out.min_amount < *primary_min_amount)) {
    out.min_amount = primary_min_amount;
  }
  out.margin_min_amount = is_high ? primary_min_amount : secondary_min_amount;
  Json min_amount_arg = nullptr;
  if (out.min_amount) min_amount_arg = *out.min_amount;
  out.swap_check_sheet =
      figure_of(swap.order->cal_sheet(is_high ? secondary_price : primary_price, min_amount_arg)).value_or(0);
  out.close_sheet = swap.book(is_high).close_one_sheet;
  // With a minimum of 5 sheets and a multiple of 2, a planned size under 10 is raised to 10.
  if (out.close_sheet < out.swap_check_sheet * min_multiple) out.close_sheet = out.swap_check_sheet * min_multiple;
  const double booked_sheet = swap.book(is_high).sheet;
  // With a close size of 12 and a minimum of 5, the bound is 12 + 10 = 22. A position of 25 closes
  // 12, but one of 20 closes whole: the 8 left over would fall under the two minimums at which
  // end_close_round finishes the strategy.
  if (booked_sheet <= out.close_sheet + out.swap_check_sheet * min_multiple) {
    out.close_sheet = booked_sheet;
    out.is_down = true;
    out.is_add_left = false;
  }
  return out;
}

void HedgingReverseMarginSwapUsdt::pair_close(bool is_high, leg_sizing::LegSizingRequest request,
                                              double& margin_sheet, double& swap_sheet) {
  request.is_equal_amount = std::nullopt;
  // Pairs at the direction's open prices, like pair_close_size. The request is a copy, so the
  // caller's own is not changed.
  const leg_sizing::LegSizingResult sized =
      get_equal_data(primary.book(is_high).use_open_price.value_or(0),
                     secondary.book(is_high).use_open_price.value_or(0), request);
  // A figure that the pairing could not give becomes 0 and reaches the caller as an empty size.
  const double p = figure_of(sized.primary_sheet).value_or(0);
  const double s = figure_of(sized.secondary_sheet).value_or(0);
  margin_sheet = is_high ? p : s;
  swap_sheet = is_high ? s : p;
}

leg_sizing::LegSizingRequest HedgingReverseMarginSwapUsdt::swap_sheet_request(const Roles& legs, double sheet,
                                                                             bool is_down) {
  leg_sizing::LegSizingRequest request;
  (legs.margin_is_primary() ? request.secondary_sheet : request.primary_sheet) = sheet;
  request.is_primary_down = is_down;
  request.is_secondary_down = is_down;
  return request;
}

double HedgingReverseMarginSwapUsdt::buy_back_sheet(const OrderPtr& margin_order, double margin_price,
                                                    double need_repay, bool is_down, bool is_up) const {
  const double sheet = figure_of(margin_order->cal_sheet(margin_price, need_repay, nullptr, is_down, is_up)).value_or(0);
  double fee_ratio = close_taker_fee_ratio;
  // The order's own rate replaces the default when it has one. A negative rate, a rebate, counts
  // as 0, so the size never falls below the debt.
  if (margin_order->close_taker_fee_ratio) {
    fee_ratio = *margin_order->close_taker_fee_ratio > 0 ? *margin_order->close_taker_fee_ratio : 0;
  }
  // Divides because the fee is taken from the bought coin. For 1 at 0.001, 1 / 0.999 is about
  // 1.001001, or 1.002 rounded up to three places, and 1.000998 remains after the fee. Multiplying
  // by 1.001 would leave 0.999999, just short of the debt.
  return figure_of(du::div_not_none(sheet, 1 - fee_ratio, places_of(margin_order), false, true, true)).value_or(0);
}

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::order_limits_refuse(double primary_price, double secondary_price,
                                                                        double primary_sheet, double secondary_sheet) {
  const auto self = shared_from_this();
  std::exception_ptr limit_error;
  try {
    primary.order->check_open_order(primary_price, primary_sheet);
    secondary.order->check_open_order(secondary_price, secondary_sheet);
  } catch (const LogException&) {
    // Only a LogException counts as a refusal by the limits; other exceptions leave the round. It
    // is held because finish has to be awaited outside the catch block.
    limit_error = std::current_exception();
  }
  if (!limit_error) co_return false;
  is_finish = true;
  co_await finish(limit_error);
  co_return true;
}


asio::awaitable<std::optional<double>> HedgingReverseMarginSwapUsdt::swap_free_long(Roles legs) {
  const auto self = shared_from_this();
  const std::optional<double> swap_now_sheet = get_number(co_await legs.swap.dao->get_long_free_position(true));
  if (!swap_now_sheet) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return std::nullopt;
  }
  // A zero position ends things only while the flag is still set, that is, before any round has
  // found a position.
  if (check_first_open_close && *swap_now_sheet == 0) {
    co_await not_enough_position_first(legs.swap.order);
    co_return std::nullopt;
  }
  // From here on a zero position is returned as the figure 0, not as none, and the caller's cap
  // works with it.
  check_first_open_close = false;
  co_return swap_now_sheet;
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::end_close_round(bool is_high, Json primary_response,
                                                                    Json secondary_response, double swap_check_sheet,
                                                                    bool tell_figures) {
  const auto self = shared_from_this();
  primary.order->send_log(Json(std::string("closeFinish")), std::nullopt, "log", nullptr,
                          std::string(CLOSE_DONE_LOG));
  if (is_high) {
    handler_close_high_finish(primary_response, secondary_response);
  } else {
    handler_close_low_finish(primary_response, secondary_response);
  }
  // Stopped or paused by the runner during the round: the run ends and the
  // runner's own command says which it was (a verdict of "not enough funds"
  // here would report a stop as a pause and leave the strategy open).
  if (is_stopping) {
    // Ends the run without calling finish or setting is_finish.
    core.run_state = false;
    co_return;
  }
  const double min_sheet = swap_check_sheet * min_multiple;
  // Read after the handlers above, so that this round's fills are already in the book.
  const double swap_left = (is_high ? secondary : primary).book(is_high).sheet;
  // With a minimum of 5 and a multiple of 2, a rest of 8 finishes the strategy, while exactly 10
  // leaves it open for another round.
  if (swap_left < min_sheet) {
    is_finish = true;
    if (tell_figures) {
      co_await finish(nullptr, Json(swap_left), Json(min_sheet));
    } else {
      co_await finish();
    }
  }
}

}  // namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt
