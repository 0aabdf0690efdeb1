// The opening rounds: the budget of both legs, equal coin sizing, the swap
// account's margin, the margin account's borrowing headroom and the borrow
// itself, the last balance checks, then both legs' orders and the budget
// check after the round. Written once over the legs' roles: the margin leg
// is the primary in the high direction and the secondary in the low one.
#include <algorithm>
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
#include "lib/value_text.h"

namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt {

namespace {

namespace lk = conf::log_key;
namespace du = lib::decimal_util;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::number_util::get_number;

// Built outside the coroutines: they make no braced lists of objects.
LogException rule_refusal(std::string_view log_key, Json params, std::string print_str) {
  return LogException({.log_key = std::string(log_key), .params = std::move(params), .print_str = std::move(print_str)});
}

}  // namespace

// Not a coroutine itself: it hands back the awaitable of open_round, so nothing runs until the
// caller awaits the result. The same holds for _open_low.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::_open_high(double primary_price, double secondary_price,
                                                               std::optional<double> cancel_ratio) {
  return open_round(true, primary_price, secondary_price, cancel_ratio);
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::_open_low(double primary_price, double secondary_price,
                                                              std::optional<double> cancel_ratio) {
  return open_round(false, primary_price, secondary_price, cancel_ratio);
}

// Translates a figure known by role (margin or swap) into the primary or secondary field the
// sizing code reads. Only the text "trade" selects the trade fields; any other text lands in the
// amount fields, so a misspelt word would silently size by coin amount.
leg_sizing::LegSizingRequest HedgingReverseMarginSwapUsdt::role_request(const Roles& legs, bool on_margin,
                                                                       std::string_view what, double value) {
  leg_sizing::LegSizingRequest request;
  request.is_equal_amount = std::nullopt;
  // The equality covers all four cases. In the low direction margin_is_primary() is false, so the
  // margin leg (true == false) goes to the secondary fields and the swap leg (false == false) to
  // the primary ones.
  const bool on_primary = on_margin == legs.margin_is_primary();
  if (what == "trade") {
    (on_primary ? request.primary_trade : request.secondary_trade) = value;
  } else {
    (on_primary ? request.primary_amount : request.secondary_amount) = value;
  }
  return request;
}

double HedgingReverseMarginSwapUsdt::margin_capacity_factor(const HedgeLeg& margin) const {
  // One unit of leverage is taken off and the fraction is dropped, with a floor of 1 so that a low
  // leverage never gives a capacity of zero. Leverage 3 gives 2, 3.5 also gives 2, and 1.5
  // truncates to 0 and is lifted to 1.
  return std::max(1.0, std::trunc(margin.leverage - 1));
}

// The stricter leg decides: each exchange minimum is scaled by min_multiple and the larger one is
// kept. A leg that gives no figure is passed over, and with no figure from either leg the field
// stays empty, which callers treat as no limit.
HedgingReverseMarginSwapUsdt::RoundMinimums HedgingReverseMarginSwapUsdt::round_minimums(
    double primary_price, double secondary_price) const {
  const std::optional<double> primary_min_trade = figure_of(primary.order->get_min_trade(primary_price));
  const std::optional<double> primary_min_amount = figure_of(primary.order->get_min_amount(primary_price));
  const std::optional<double> secondary_min_trade = figure_of(secondary.order->get_min_trade(secondary_price));
  const std::optional<double> secondary_min_amount = figure_of(secondary.order->get_min_amount(secondary_price));
  RoundMinimums out;
  if (secondary_min_trade) out.min_trade = *secondary_min_trade * min_multiple;
  if (primary_min_trade && (!out.min_trade || *out.min_trade < *primary_min_trade * min_multiple)) {
    out.min_trade = *primary_min_trade * min_multiple;
  }
  if (secondary_min_amount) {
    out.min_amount = *secondary_min_amount * min_multiple;
    // limit_min_amount keeps the unscaled minimum of whichever leg set min_amount, so both must
    // change together. With minimums 0.01 and 0.1 and a multiple of 2, min_amount is 0.2 and
    // limit_min_amount is 0.1.
    out.limit_min_amount = secondary_min_amount;
  }
  if (primary_min_amount && (!out.min_amount || *out.min_amount < *primary_min_amount * min_multiple)) {
    out.min_amount = *primary_min_amount * min_multiple;
    out.limit_min_amount = primary_min_amount;
  }
  return out;
}

// Settles a borrow that was answered with a refusal by reading the borrowed coin again and asking
// whether it grew by at least the need. An unreadable figure counts as not landed and is logged as
// null.
asio::awaitable<bool> HedgingReverseMarginSwapUsdt::borrow_landed(HedgeLeg& margin, const std::string& coin,
                                                                  double need, double borrowed_before) {
  const auto self = shared_from_this();
  const std::optional<double> after = get_number(co_await margin.dao->get_borrowed_number(coin, true));
  // Rounding to amount_precision keeps floating point noise from turning an exact match into a
  // tiny negative. With 5 borrowed before and a need of 2, a reading of 7 gives 0 and passes,
  // while 6.9 gives -0.1 and fails.
  if (after && lib::number_util::plain_round(*after - borrowed_before - need, amount_precision) >= 0) co_return true;
  lib::log_util::process_error(lib::pyformat(BORROW_UNCONFIRMED_LOG, need, upper_text(coin), borrowed_before,
                                             lib::value_text::str(after ? Json(*after) : Json(nullptr))));
  co_return false;
}

// Returns true once the strategy has been finished here, and the caller must then stop. Otherwise
// open_trade_now, passed by reference, may come back changed. touch_balance_flag decides whether
// finishing also clears balance_enough: the check before a round does so, the one after it does
// not.
asio::awaitable<bool> HedgingReverseMarginSwapUsdt::budget_used_up(Roles legs, double& open_trade_now,
                                                                   std::optional<double> min_trade,
                                                                   double open_check_trade, bool touch_balance_flag) {
  const double factor = margin_capacity_factor(legs.margin);
  const double minimum = min_trade.value_or(0);
  // What the margin leg may still open: initial funds times the capacity factor, less what this
  // direction already has open, rounded down. Funds of 1000 at leverage 3 give 2000; with 1950
  // open, 50 is left.
  const double margin_left = lib::number_util::digits_down(
      legs.margin.currency_init.value_or(0) * factor - legs.margin.book(legs.high).now_open_currency,
      assets_precision);
  // Adding the minimum avoids leaving a remainder too small for a round of its own. With 105 left,
  // a target of 100 and a minimum of 10, the round takes all 105 instead of stranding 5. With 50
  // left it shrinks to 50.
  if (margin_left <= open_trade_now + minimum) {
    open_trade_now = margin_left;
    // The remainder cannot fill even the smallest round, so the strategy ends here. The figure
    // that ran out and the target it was measured against are passed to finish.
    if (minimum > open_trade_now) {
      is_finish = true;
      if (touch_balance_flag) balance_enough = false;
      co_await finish(nullptr, Json(margin_left), Json(open_check_trade));
      co_return true;
    }
  }
  // The swap side uses its full leverage, without the deduction made for the margin leg, and is
  // compared with a round the margin check may already have changed.
  const double swap_left = lib::number_util::digits_down(
      legs.swap.currency_init.value_or(0) * legs.swap.leverage - legs.swap.book(legs.high).now_open_currency,
      assets_precision);
  if (swap_left <= open_trade_now + minimum) {
    open_trade_now = swap_left;
    if (minimum > open_trade_now) {
      is_finish = true;
      if (touch_balance_flag) balance_enough = false;
      co_await finish(nullptr, Json(swap_left), Json(open_check_trade));
      co_return true;
    }
  }
  co_return false;
}

// Runs two legs side by side but books them in a fixed order, primary before secondary, whichever
// answers first. The responses are written through references, so the caller's variables must live
// until this coroutine ends.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::both_legs(asio::awaitable<Json> primary_run,
                                                              asio::awaitable<Json> secondary_run,
                                                              Booking book_primary, Booking book_secondary,
                                                              Json& primary_response, Json& secondary_response) {
  const auto self = shared_from_this();
  common::leg_task::StartedLeg first = common::leg_task::start_leg(core.tasks, std::move(primary_run), "primary leg");
  common::leg_task::StartedLeg second = common::leg_task::start_leg(core.tasks, std::move(secondary_run), "secondary leg");
  std::exception_ptr first_error;
  try {
    primary_response = co_await common::leg_task::finish_leg(first);
  } catch (...) {
    // The error is held, not thrown on, because the second leg has been started as well and its
    // result must still be awaited and booked. A failed first leg is not booked.
    first_error = std::current_exception();
  }
  if (!first_error) co_await book_primary(primary_response);
  std::exception_ptr second_error;
  try {
    secondary_response = co_await common::leg_task::finish_leg(second);
    co_await book_secondary(secondary_response);
  } catch (...) {
    second_error = std::current_exception();
  }
  // Errors surface only after both legs have been awaited. If both failed, the caller sees the
  // first leg's error and the second one is dropped.
  if (first_error) std::rethrow_exception(first_error);
  if (second_error) std::rethrow_exception(second_error);
}

// Runs the given checks and turns their exceptions into a yes or no, with the matching reaction
// for each kind. Exception types not caught here pass on to the caller.
asio::awaitable<bool> HedgingReverseMarginSwapUsdt::balance_checks_pass(std::function<asio::awaitable<void>()> checks,
                                                                        bool refusal_clears_flag, bool retry_waits) {
  const auto self = shared_from_this();
  // The outcome is noted in the handlers and acted on afterwards, because C++ does not allow
  // co_await inside a catch block and each reaction may need to await.
  enum class Check { passed, retry, refused, failed };
  Check check = Check::passed;
  std::exception_ptr refusal;
  try {
    co_await checks();
  } catch (const RetryException&) {
    check = Check::retry;
  } catch (const LogException&) {
    check = Check::refused;
    // The exception itself is kept so that not_enough_balance receives the original refusal with
    // its log key and parameters. The failed case below has no such details and passes false
    // instead.
    refusal = std::current_exception();
  } catch (const CommonException&) {
    check = Check::failed;
  }
  if (check == Check::retry) {
    if (retry_waits) co_await core.sleep(sleep_interval_by_fail);
    co_return false;
  }
  if (check == Check::refused) {
    if (refusal_clears_flag) balance_enough = false;
    co_await not_enough_balance(true, refusal);
    co_return false;
  }
  if (check == Check::failed) {
    co_await not_enough_balance(false);
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::open_round(bool is_high, double primary_price,
                                                               double secondary_price,
                                                               std::optional<double> cancel_ratio) {
  // Holds a shared reference in the coroutine frame so that the object outlives every suspension,
  // even if the other owners let go of it meanwhile.
  const auto self = shared_from_this();
  const Roles legs = roles(is_high);
  const OrderPtr margin_order = legs.margin.order;
  const OrderPtr swap_order = legs.swap.order;
  // Prices arrive by primary and secondary, while much of the code below works by role. Swapping
  // these two mappings would price each leg's order with the other leg's market.
  const double margin_price = is_high ? primary_price : secondary_price;
  const double swap_price = is_high ? secondary_price : primary_price;
  const auto request_for = [&legs](bool on_margin, const char* what, double value) {
    return role_request(legs, on_margin, what, value);
  };

  // The round's target and the smallest round both legs accept.
  double open_check_trade = open_trade.value_or(0);
  const RoundMinimums minimums = round_minimums(primary_price, secondary_price);
  const std::optional<double> min_trade = minimums.min_trade;
  const std::optional<double> min_amount = minimums.min_amount;
  const std::optional<double> limit_min_amount = minimums.limit_min_amount;
  // A configured target below the joint minimum is raised to it: a target of 5 with a minimum of
  // 10 opens 10.
  if (min_trade && open_check_trade < *min_trade) open_check_trade = *min_trade;
  // A separate copy, because budget_used_up changes round_trade while open_check_trade must keep
  // the full target for the check after the round.
  double round_trade = open_check_trade;

  if (co_await budget_used_up(legs, round_trade, min_trade, open_check_trade, true)) co_return;

  // Both legs to one coin amount, the margin leg rounding down.
  leg_sizing::LegSizingRequest first = request_for(true, "trade", round_trade);
  (legs.margin_is_primary() ? first.is_primary_down : first.is_secondary_down) = true;
  auto sized = get_equal_data(primary_price, secondary_price, first);
  std::optional<double> sized_trade = figure_of(sized.trade);
  double open_amount = figure_of(sized.amount).value_or(0);

  // The swap account's margin carries the long.
  double swap_use_trade = sized_trade ? *sized_trade : 0;
  // Sizing may give a coin amount without a trade value; the swap leg's value is then worked out
  // from that amount at its own price.
  if (!sized_trade) swap_use_trade = figure_of(swap_order->cal_trade(swap_price, nullptr, open_amount)).value_or(0);
  const std::optional<double> swap_now_trade = get_number(co_await swap_order->get_margin_free_balance(true));
  // An unreadable balance is neither zero nor enough: the round waits and ends without an order,
  // and without reporting a shortage.
  if (!swap_now_trade) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  // Free margin times leverage is what the account can carry: 100 free at leverage 3 carries 300.
  // A round of 400 is cut to 300, but if the joint minimum is 350 the round is refused instead.
  if (swap_use_trade > *swap_now_trade * legs.swap.leverage) {
    const double carried = *swap_now_trade * legs.swap.leverage;
    if (min_trade && carried < *min_trade) {
      const std::string currency_name = swap_order->currency_name.value_or("");
      const std::string print_str =
          lib::pyformat(MARGIN_SHORT_LOG, carried, currency_name, *swap_now_trade, currency_name);
      Json log_params = margin_short_params(lib::value_text::str(Json(carried)), currency_name, *swap_now_trade);
      balance_enough = false;
      const std::exception_ptr short_margin =
          std::make_exception_ptr(rule_refusal(lk::BALANCE_NOT_ENOUGH, std::move(log_params), print_str));
      co_await not_enough_balance(true, short_margin);
      co_return;
    }
    leg_sizing::LegSizingRequest again = request_for(false, "trade", carried);
    // Both legs round down here, since rounding up could push the size back over what the swap
    // margin carries. The coin amount is replaced too, so the borrowing steps below work with the
    // reduced round.
    again.is_primary_down = true;
    again.is_secondary_down = true;
    sized = get_equal_data(primary_price, secondary_price, again);
    sized_trade = figure_of(sized.trade);
    open_amount = figure_of(sized.amount).value_or(0);
  }

  // The margin account's borrowing headroom.
  const std::string coin = margin_order->coin_key.value_or("");
  // This reading is also the baseline for borrow_landed, so it has to be taken before the borrow
  // call further down.
  const Json borrowed = co_await legs.margin.dao->get_borrowed_number(coin, true);
  const Json borrow_limit = co_await legs.margin.dao->borrow_limit(coin, true, true, true);
  const std::optional<double> borrowed_number = get_number(borrowed);
  const std::optional<double> limit_number = get_number(borrow_limit);
  // A limit of -1 is handled like an unreadable one: wait, then leave the round without borrowing.
  if (!borrowed_number || !limit_number || *limit_number == -1) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  // A limit of 100 with 97.5 already borrowed leaves 2.5. A minimum of 3 then refuses the round,
  // while a minimum of exactly 2.5 passes this test.
  const double headroom = lib::number_util::plain_round(*limit_number - *borrowed_number, amount_precision);
  if (min_amount && headroom < *min_amount) {
    const std::string_view text = is_high ? HIGH_HEADROOM_LOG : LOW_HEADROOM_LOG;
    const std::exception_ptr no_headroom = std::make_exception_ptr(
        rule_refusal(lk::REACH_MAX_BORROWABLE, name_currency_params(margin_order->name, upper_text(coin)), std::string(text)));
    co_await not_enough_balance(true, no_headroom);
    co_return;
  }
  const std::optional<double> borrow_amount = get_number(co_await legs.margin.dao->max_borrow(coin, false));
  if (!borrow_amount) {
    co_await core.sleep(sleep_interval_by_fail);
    co_return;
  }
  const std::optional<int> margin_places = static_cast<int>(margin_order->amount_precision.value_or(8));
  // Coin the margin leg can sell: what may still be borrowed plus what margin_borrow already
  // holds. With 4 borrowable and 1 held the total is 5. A minimum of 5 is refused here, since
  // equality counts as too little.
  const double total_amount = du::add(*borrow_amount, margin_borrow, margin_places, true, false, true).to_double();
  if (min_amount && total_amount <= *min_amount) {
    const std::string_view text = is_high ? HIGH_BORROWABLE_LOG : LOW_BORROWABLE_LOG;
    const std::exception_ptr not_borrowable =
        std::make_exception_ptr(rule_refusal(lk::BORROW_NOT_ENOUGH, nullptr, std::string(text)));
    co_await not_enough_balance(true, not_borrowable);
    co_return;
  }
  // The round shrinks to the coin obtainable, 8 down to 5 for example, and is sized again from the
  // margin leg by amount, so the swap leg shrinks with it.
  if (total_amount < open_amount) {
    leg_sizing::LegSizingRequest again = request_for(true, "amount", total_amount);
    again.is_primary_down = true;
    again.is_secondary_down = true;
    sized = get_equal_data(primary_price, secondary_price, again);
    sized_trade = figure_of(sized.trade);
    open_amount = figure_of(sized.amount).value_or(0);
  }

  // Borrow what the round lacks beyond the coin already borrowed and unsold.
  if (!limit_min_amount || open_amount >= *limit_min_amount) {
    // Coin left from an earlier round is used first: a round of 8 with 3 in margin_borrow borrows
    // 5. A result of zero or less skips the borrow.
    const double need_borrow = du::sub(open_amount, margin_borrow, amount_precision, false, true, true).to_double();
    if (need_borrow > 0) {
      bool borrow_state = co_await legs.margin.dao->borrow(coin, Json(need_borrow), true, true);
      // A refusal may still have borrowed (a lost answer): the borrowed coin says.
      if (!borrow_state) borrow_state = co_await borrow_landed(legs.margin, coin, need_borrow, *borrowed_number);
      if (!borrow_state) {
        co_await core.sleep(sleep_interval_by_fail);
        co_return;
      }
      // Recorded before any order goes out, so a round that stops at a later check keeps the coin
      // on its books and the next round borrows that much less.
      margin_borrow = du::add(margin_borrow, need_borrow, amount_precision, false, false, true).to_double();
      margin_order->send_log(Json(std::string(lk::BORROW_COIN)), std::string(), "log",
                             coin_params(need_borrow, upper_text(coin), margin_order->name),
                             lib::pyformat(BORROW_LOG, need_borrow, upper_text(coin)));
    }
  } else {
    // The sized amount fell below the exchange minimum and is lifted to it, with nothing borrowed
    // on this path. With a minimum of 0.1 the check below passes only if margin_borrow already
    // holds at least 0.1.
    open_amount = *limit_min_amount;
  }

  // The last checks on the figures already read.
  const auto checks = [&]() -> asio::awaitable<void> {
    // The margin leg may sell only coin recorded as borrowed. The exception thrown here is caught
    // by balance_checks_pass, which treats it as a refusal and clears balance_enough.
    if (open_amount > margin_borrow) {
      const std::string coin_name = margin_order->coin_name.value_or("");
      const Json stop_params_now = balance_params(du::digits_round(margin_borrow, assets_precision).to_double(),
                                                  du::digits_round(open_amount, assets_precision).to_double());
      throw rule_refusal(lk::STOP_BY_BALANCE, stop_params_now,
                    lib::pyformat(BORROWED_SHORT_LOG, open_amount, coin_name, margin_borrow, coin_name));
    }
    // The trade value is passed as null when sizing gave none, so that a missing figure is not
    // mistaken for a zero trade.
    Json trade_arg = nullptr;
    if (sized_trade) trade_arg = *sized_trade;
    co_await swap_order->check_open_long_balance(swap_price, nullptr, open_amount, trade_arg, false);
  };
  if (!co_await balance_checks_pass(checks, true)) co_return;
  check_first_open_close = false;
  if (!co_await check_open_state()) co_return;

  // The orders: both at once unless a leg rests as maker, else the flagged leg first.
  send_for_open(primary_price, secondary_price);
  co_await send_create_start();
  // From here to the end of the try block a failure is stored, so that end_open_round can still
  // send the finish notice that pairs with send_create_start.
  std::exception_ptr failure;
  try {
    Json primary_response = nullptr;
    Json secondary_response = nullptr;
    const bool together = primary.price_type != "maker" && secondary.price_type != "maker";
    // One leg's opening run: the margin leg sells, the swap leg buys long.
    const auto open_of = [this, &legs](HedgeLeg& one, double price, Json amount, std::optional<double> ratio) {
      // The role is told by address: the leg passed in is the primary or secondary member itself,
      // and legs.margin refers to one of the two. Passing a copy of a leg would always pick the
      // swap branch.
      if (&one == &legs.margin) return margin_open(one.order, Json(price), std::move(amount), ratio, one.price_type);
      return swap_open(one.order, Json(price), std::move(amount), ratio, one.price_type);
    };
    const auto finish_of = [this](bool on_primary, bool direction_high, Json response) {
      if (direction_high) {
        if (on_primary) return primary_open_high_finish(std::move(response));
        return secondary_open_high_finish(std::move(response));
      }
      if (on_primary) return primary_open_low_finish(std::move(response));
      return secondary_open_low_finish(std::move(response));
    };
    if (together) {
      // Creating these awaitables sends no order yet, as an asio awaitable starts only when
      // awaited or spawned. both_legs starts the two together.
      asio::awaitable<Json> margin_run = margin_open(margin_order, Json(margin_price), Json(open_amount), std::nullopt,
                                                     legs.margin.price_type);
      asio::awaitable<Json> swap_run =
          swap_open(swap_order, Json(swap_price), Json(open_amount), std::nullopt, legs.swap.price_type);
      const Booking book_primary = [&finish_of, is_high](Json response) { return finish_of(true, is_high, response); };
      const Booking book_secondary = [&finish_of, is_high](Json response) {
        return finish_of(false, is_high, response);
      };
      // Both legs trade at once; the primary leg's result is booked first
      // (the swap leg's in direction low).
      if (is_high) {
        co_await both_legs(std::move(margin_run), std::move(swap_run), book_primary, book_secondary, primary_response,
                           secondary_response);
      } else {
        co_await both_legs(std::move(swap_run), std::move(margin_run), book_primary, book_secondary, primary_response,
                           secondary_response);
      }
    } else {
      // Each direction has its own flag: true sends the primary leg first, false the secondary.
      // Only the first order gets cancel_ratio.
      const bool flag = is_high ? high_open_check_ratio_state : low_open_check_ratio_state;
      const bool first_primary = flag;
      HedgeLeg& first_one = first_primary ? primary : secondary;
      HedgeLeg& second_one = first_primary ? secondary : primary;
      const double first_price = first_primary ? primary_price : secondary_price;
      const double second_price = first_primary ? secondary_price : primary_price;
      asio::awaitable<Json> first_run = open_of(first_one, first_price, Json(open_amount), cancel_ratio);
      const Json first_response = co_await std::move(first_run);
      const std::optional<double> sheet = get_number(first_response.value("sheet", Json(nullptr)));
      // The second leg is sized by what the first one reports, not by the planned amount, so a
      // partial fill stays matched: 8 planned and 6 reported gives a second order of 6.
      const Json filled = first_response.value("amount", Json(nullptr));
      asio::awaitable<void> first_booking = finish_of(first_primary, is_high, first_response);
      // The first leg is booked before the second order is sent, and process_error is read only
      // after that booking, so an error flagged during it holds the second order back.
      co_await std::move(first_booking);
      if (sheet && *sheet > 0 && !process_error) {
        asio::awaitable<Json> second_run = open_of(second_one, second_price, filled, std::nullopt);
        const Json second_response = co_await std::move(second_run);
        asio::awaitable<void> second_booking = finish_of(!first_primary, is_high, second_response);
        co_await std::move(second_booking);
      } else if (sheet && *sheet > 0) {
        // The first leg traded but process_error blocks its counterpart, so the position stands on
        // one leg. A first leg with no sheet, or a sheet of zero, needs neither a second order nor
        // this note.
        note_naked_leg(first_response, first_one.order);
      }
    }
    hand_off(send_info(), "send info");
  } catch (...) {
    failure = std::current_exception();
  }
  co_await end_open_round(legs, failure, min_trade, open_check_trade);
}

// Records a first leg left without its hedge: balance_enough is cleared, and the amount and order
// name go to the error log.
void HedgingReverseMarginSwapUsdt::note_naked_leg(const Json& first_response, const OrderPtr& first_order) {
  balance_enough = false;
  lib::log_util::process_error(lib::pyformat(
      NAKED_LEG_LOG, lib::value_text::str(first_response.value("amount", Json(nullptr))), first_order->name));
}

// Closes the round on success and failure alike. The finish notice goes out before a stored
// failure is rethrown, and that rethrow skips the completion log and the budget check.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::end_open_round(Roles legs, std::exception_ptr failure,
                                                                   std::optional<double> min_trade,
                                                                   double open_check_trade) {
  const auto self = shared_from_this();
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  primary.order->send_log(Json(std::string("openFinish")), std::nullopt, "log", nullptr, std::string(OPEN_DONE_LOG));

  // Stopped or paused by the runner during the round: the run ends and the
  // runner's own command says which it was (a verdict of "not enough funds"
  // here would report a stop as a pause and leave the strategy open).
  if (is_stopping) {
    core.run_state = false;
    co_return;
  }
  // The budget is checked again so that a used-up strategy finishes now, not at the next round:
  // with a capacity of 2000, 1995 open and a minimum of 10, the 5 left ends it. Only that effect
  // matters, so the adjusted size stays in a local and the result is ignored.
  double after_trade = open_check_trade;
  co_await budget_used_up(legs, after_trade, min_trade, open_check_trade, false);
}

}  // namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt
