// Construction, init, the settings command, the account set-up, the run and
// its repayment, the margin leg's opening fills and its sell loop.
#include "dao_v2/strategy/binance/margin/hedging_reverse_margin_swap_usdt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt {

namespace {

namespace lk = conf::log_key;
namespace leg = common::leg_order;
using exceptions::common_exception::CommonException;
using lib::number_util::get_number;
using lib::number_util::is_empty_or_zero;

// Never returns, so callers need no branch after it. init lets a CommonException through
// unchanged, which is how a refusal raised inside its try block keeps its own code and log key.
[[noreturn]] void refuse(std::string_view message, int code, std::string_view key) {
  throw CommonException({.message = std::string(message), .code = code, .log_key = std::string(key)});
}

bool empty_or_zero(const std::optional<double>& value) { return !value || *value == 0; }

std::string inner_error_text(const std::string& msg) {
  return lib::pyformat(common::hedging_base::INNER_ERROR_LOG, msg);
}

}  // namespace

HedgingReverseMarginSwapUsdt::HedgingReverseMarginSwapUsdt(Json params_, std::weak_ptr<StrategyMaster> master_,
                                                           Json spot_currency_)
    : HedgingBase(std::move(params_), std::move(master_), std::move(spot_currency_)) {
  is_transfer = true;
  // Set once more in init, after the engine's init has run.
  is_equal_amount = true;
}

// ---- init and the settings command ----

void HedgingReverseMarginSwapUsdt::pair_close_size(bool is_high, std::optional<double> swap_sheet) {
  // A settings command may leave the size out; the stored close sizes then stay as they are.
  if (!swap_sheet) return;
  // The swap leg gives the size; the margin leg rounds up to its own steps.
  leg_sizing::LegSizingRequest request;
  request.is_equal_amount = std::nullopt;
  if (is_high) {
    request.secondary_sheet = *swap_sheet;
    request.is_primary_up = true;
    // Pairs at the open prices, not the market's, so the two sizes match the position as it was
    // built. init has refused an absent or zero price before it calls this.
    const auto sized = get_equal_data(primary.high.use_open_price.value_or(0),
                                      secondary.high.use_open_price.value_or(0), request);
    // The size is written back from the pairing's result, not from the argument, and
    // one_close_sheet is kept equal to it. close_step later reads the book's close_one_sheet as
    // the planned size of a round.
    secondary.high.close_one_sheet = sized.secondary_sheet.to_double();
    secondary.one_close_sheet = secondary.high.close_one_sheet;
  } else {
    request.primary_sheet = *swap_sheet;
    request.is_secondary_up = true;
    const auto sized =
        get_equal_data(primary.low.use_open_price.value_or(0), secondary.low.use_open_price.value_or(0), request);
    primary.low.close_one_sheet = sized.primary_sheet.to_double();
    primary.one_close_sheet = primary.low.close_one_sheet;
  }
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::init(bool is_continue) {
  // Holds a reference to the strategy for as long as the coroutine is suspended, so it can't be
  // destroyed between two awaits.
  const auto self = shared_from_this();
  std::exception_ptr other;
  try {
    request_origin = conf::process_config::ProcessConfig::reverse_request_origin;
    co_await HedgingBase::init(is_continue);
    is_equal_amount = true;
    for (HedgeLeg* one : {&primary, &secondary}) {
      // An absent budget counts as 0 in currency_now but stays absent in currency_init.
      one->currency_now = one->total_trade.value_or(0);
      one->currency_init = one->total_trade;
    }
    if (open) {
      if (empty_or_zero(primary.total_trade) || empty_or_zero(secondary.total_trade)) {
        refuse(OPEN_TOTAL_ERROR_MSG, conf::log_code::OPEN_ONE_TOTAL_TRADE_ERROR, lk::OPEN_ONE_TOTAL_TRADE_ERROR);
      }
    } else if (close) {
      // The swap leg holds the close sizes: the secondary in high, the primary in low.
      HedgeLeg& swap = high ? secondary : primary;
      const common::hedging_base::DirectionBook& margin_book = high ? primary.high : secondary.low;
      const common::hedging_base::DirectionBook& swap_book = swap.book(high);
      // Both prices go into the pairing below, where an absent one would enter as 0, so this test
      // has to come before pair_close_size.
      if (empty_or_zero(margin_book.use_open_price) || empty_or_zero(swap_book.use_open_price)) {
        refuse(AVERAGE_PRICE_ERROR_MSG, conf::log_code::AVERAGE_PRICE_ERROR, lk::AVERAGE_PRICE_ERROR);
      }
      if (swap_book.sheet == 0 || swap_book.close_one_sheet == 0) {
        refuse(CLOSE_SHEET_ERROR_MSG, conf::log_code::CLOSE_SHEET_ERROR, lk::CLOSE_SHEET_ERROR);
      }
      pair_close_size(high, swap_book.close_one_sheet);
    }
  } catch (const CommonException&) {
    // Refusals keep their specific code; every other exception is held and turned into the general
    // init error below.
    throw;
  } catch (...) {
    other = std::current_exception();
  }
  if (other) {
    // A cancellation must travel on as it is; wrapped in the init error it would look like a
    // failed start.
    if (lib::exception_util::is_cancellation(other)) std::rethrow_exception(other);
    // The original text goes to the log only, since the caller gets the general message.
    lib::log_util::process_error(lib::exception_util::get_msg(other));
    refuse(common::hedging_base::INIT_ERROR_MSG, conf::log_code::STRATEGY_INIT_ERROR, lk::STRATEGY_INIT_ERROR);
  }
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::reset_conf(Json new_params) {
  const auto self = shared_from_this();
  // Passed on without a move, because read still looks into new_params afterwards.
  co_await HedgingBase::reset_conf(new_params);
  const auto read = [&new_params](const char* key) -> std::optional<double> {
    if (!new_params.is_object() || !new_params.contains(key)) return std::nullopt;
    return get_number(new_params[key]);
  };
  if (open) {
    if (const std::optional<double> trade = read("trade")) open_trade = trade;
  } else if (close) {
    if (high) {
      // Only the swap leg's size is read from the command. The margin leg's size follows from the
      // pairing, so a size sent for that leg has no effect here.
      pair_close_size(true, read("secondary_sheet"));
    } else if (low) {
      pair_close_size(false, read("primary_sheet"));
    }
  }
}

// ---- the account set-up ----

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::init_set() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    // Emptied first so that nothing from an earlier set-up remains; both legs' set-ups are then
    // handed the same object.
    stop_params = Json::object();
    const bool primary_power = co_await primary.order->check_api_restrictions();
    const bool secondary_power = co_await secondary.order->check_api_restrictions();
    // Both legs are asked before either answer counts, and no account is configured unless both
    // permissions hold.
    if (!primary_power || !secondary_power) co_return false;
    if (!co_await primary.order->init_account_conf(&stop_params)) co_return false;
    const bool secondary_ready = co_await secondary.order->init_account_conf(&stop_params);
    co_return secondary_ready;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation goes on to the caller. Any other exception is logged and becomes false, which
  // start_steps treats like a refused set-up.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  report_inner_error(failure);
  co_return false;
}

void HedgingReverseMarginSwapUsdt::report_inner_error(const std::exception_ptr& failure) const {
  const std::string msg = lib::exception_util::get_msg(failure);
  // The line is sent through the primary order, so without one there is nothing to send it with.
  if (!primary.order) return;
  primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError", error_params(msg),
                          inner_error_text(msg));
}

// ---- the run ----

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::admit_run() {
  if (!is_running) co_return true;
  // The host is held weakly; if it is already gone, the second start is still turned away, just
  // without an answer.
  if (const auto runner = master.lock()) co_await runner->start_response(Json::object());
  co_return false;
}

// The engine's steps are taken by index, so a step added or moved in the engine's list changes
// what runs here. The lambdas hold plain pointers: the strategy and the run must outlive the
// returned steps.
runtime::run_steps::Steps HedgingReverseMarginSwapUsdt::start_steps(HedgeRun& run) {
  using runtime::run_steps::Step;
  HedgingReverseMarginSwapUsdt* h = this;
  HedgeRun* r = &run;
  const runtime::run_steps::Steps base = HedgingBase::start_steps(run);
  // base: start, answer the start, status record, spread loop.
  return {
      base[0],
      Step{"settle",
           [h]() -> asio::awaitable<void> {
             co_await h->core.sleep(h->check_stop_interval);
           }},
      base[1],
      Step{"account set-up",
           [h, r]() -> asio::awaitable<void> {
             r->ready = co_await h->init_set();
             // A failed set-up clears the run state as well as `ready`, so the steps that follow
             // see a strategy that is no longer running.
             if (!r->ready) h->core.run_state = false;
           }},
      base[2],
      base[3],
  };
}

runtime::run_steps::Steps HedgingReverseMarginSwapUsdt::wind_down_steps(HedgeRun& run) {
  using runtime::run_steps::Step;
  HedgingReverseMarginSwapUsdt* h = this;
  HedgeRun* r = &run;
  return {
      // The periodic processes end before anything is paid back.
      Step{"wait for the processes",
           [h]() -> asio::awaitable<void> {
             // The interval is in seconds: the default of 2 becomes 2000 ms.
             const auto step = std::chrono::milliseconds(std::llround(h->check_stop_interval * 1000));
             co_await runtime::loop_owner::until_stopped(h->core.flag(), step);
             // Stopped, each look comes one exit step at most after the last;
             // the first also paces what the exit does next.
             const std::function<bool()> ended = [h] { return h->all_process.empty(); };
             co_await runtime::loop_owner::poll_until(ended, std::min(step, runtime::core::EXIT_STEP), false);
           }},
      Step{"repay",
           [h, r]() -> asio::awaitable<void> {
             // After a failed run nothing is paid back here, and margin_borrow keeps its count.
             if (!r->failure) co_await h->repay();
           }},
  };
}

// The sequence logged it; the runner hears of nothing more.
asio::awaitable<void> HedgingReverseMarginSwapUsdt::report_failure(std::exception_ptr) { co_return; }

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::repay() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    // Nothing borrowed, or a count below zero, is a success with nothing to do. The negated
    // comparison also turns away a NaN.
    if (!open || !(margin_borrow > 0)) co_return true;
    if (!high && !low) co_return true;
    HedgeLeg& margin = high ? primary : secondary;
    const Json now_coin = co_await margin.dao->get_coin_free_balance(true);
    double amount = margin_borrow;
    if (const std::optional<double> free = get_number(now_coin)) {
      // With 1.5 borrowed and 1.2 free the difference is -0.3, so 1.2 is repaid. Rounding first
      // keeps floating-point dust from counting as a shortfall. When the free balance can't be
      // read, the full count is tried.
      if (lib::number_util::plain_round(*free - margin_borrow, amount_precision) < 0) amount = *free;
    }
    if (!(amount > 0)) co_return true;
    const std::string coin = margin.order->coin_key.value_or("");
    margin.order->send_log(Json(std::string(lk::REPAY_COIN)), std::string(), "log",
                           coin_params(amount, upper_text(coin), margin.order->name),
                           lib::pyformat(REPAY_LOG, amount, upper_text(coin)));
    const bool state = co_await margin.dao->repay(coin, Json(amount));
    // Kept when the exchange refuses, so the count still shows the debt. The returned true means
    // that no exception occurred, not that coin was repaid.
    if (state) margin_borrow = 0;
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  report_inner_error(failure);
  co_return false;
}

// ---- the margin leg's opening ----

asio::awaitable<void> HedgingReverseMarginSwapUsdt::book_margin_sale(const Json& response) {
  if (response.is_object()) {
    const std::optional<double> sheet = get_number(response.value("sheet", Json(nullptr)));
    // A record without a fill leaves the count alone. Otherwise the sold coin comes off: 1.5 less
    // 0.4 gives 1.1. Selling more than was counted takes it below zero, which repay reads as
    // nothing owed.
    if (sheet && *sheet > 0) {
      const double sold = get_number(response.value("amount", Json(nullptr))).value_or(0);
      margin_borrow = lib::number_util::plain_round(margin_borrow - sold, amount_precision);
    }
  }
  co_return;
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::primary_open_high_finish(Json primary_response) {
  const auto self = shared_from_this();
  // Booked before the engine's finish, because the record is moved into that call and can't be
  // read afterwards.
  co_await book_margin_sale(primary_response);
  co_await HedgingBase::primary_open_high_finish(std::move(primary_response));
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::secondary_open_low_finish(Json secondary_response) {
  const auto self = shared_from_this();
  // The same order as in primary_open_high_finish: read the record first, then move it.
  co_await book_margin_sale(secondary_response);
  co_await HedgingBase::secondary_open_low_finish(std::move(secondary_response));
}

asio::awaitable<Json> HedgingReverseMarginSwapUsdt::margin_open(OrderPtr one_order, Json price, Json amount,
                                                                std::optional<double> cancel_ratio,
                                                                std::string price_type) {
  leg::LegRun run;
  run.one_order = one_order;
  run.price = std::move(price);
  run.amount = std::move(amount);
  run.price_type = std::move(price_type);
  run.is_down = true;
  // The engine's rules for its legs, plus the borrow flag.
  leg::LegRules rules = leg_rules(cancel_ratio);
  rules.prefix = "%s 卖出";
  // The first pass sells the free coin as it is while it covers the order;
  // every later pass borrows what it lacks.
  const std::weak_ptr<dao_v2::common::order_base::OrderBase> weak_order = one_order;
  // The rule captures the order weakly, so holding the rule does not keep the order alive.
  rules.auto_borrow = [weak_order](Json now_sheet, std::int64_t pass_number) -> asio::awaitable<bool> {
    if (pass_number > 1) co_return true;
    const auto order = weak_order.lock();
    // Whenever the order, the balance or the size is unavailable, the answer is to borrow, since
    // the free coin can't be shown to cover the sale.
    if (!order || !order->dao) co_return true;
    const Json now_coin = co_await order->dao->get_coin_free_balance(true);
    const std::optional<double> free = get_number(now_coin);
    const std::optional<double> sheet = get_number(now_sheet);
    if (!free || !sheet) co_return true;
    // Free coin equal to the size is enough: 0.5 against 0.5 gives 0 and no borrowing, while 0.49
    // gives -0.01 and borrows.
    co_return lib::number_util::plain_round(*free - *sheet, order->amount_precision.value_or(8)) < 0;
  };
  return run_leg_loop(std::move(run), std::move(rules));
}

}  // namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt
