// The run loop: a cycle every sleep_time seconds (0.3 s while no price is
// known) tests expiry, reads the price, decides whether the run is done or
// can no longer be afforded, and hands one slice to placement while the
// total has room; and the price band before a placement.
#include <chrono>
#include <cmath>
#include <exception>

#include "conf/constant_config.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
using lib::number_util::get_number;

asio::awaitable<void> Twap::_check_ratio() {
  const auto self = shared_from_this();
  post_send_info();
  co_await init_strategy_status();
  // Lives in this coroutine's frame and is captured by reference in the pass, so the loop has to
  // be awaited here and not handed off. It carries the outcome of one cycle into the wait of the
  // next.
  std::optional<double> last_price;
  runtime::loop_owner::Hold hold([] {});
  runtime::loop_owner::Loop loop;
  loop.name = "twap";
  // The cycle's own wait paces the loop: its length depends on what the
  // previous cycle found.
  loop.period = std::chrono::milliseconds(0);
  const lib::periodic::Pass pass = [this, &last_price]() -> asio::awaitable<void> {
    // The first pass has no price yet and waits 0.3 s, as does one after a cycle without a ticker;
    // after a priced cycle the wait is sleep_time.
    double wait = last_price ? sleep_time : no_price_wait;
    // Written as a negation so that NaN is caught along with zero and negatives; the floor keeps
    // the loop from spinning.
    if (!(wait > 0)) wait = 0.01;
    co_await core.sleep(wait);
    // The run may have been stopped during the wait.
    if (!core.run_state) co_return;
    // A handler cannot contain co_await, so the exception is carried out of it and reported
    // afterwards. A failed cycle is reported without being rethrown; only a cancellation leaves
    // the pass.
    std::exception_ptr failure;
    try {
      co_await cycle(last_price);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    co_await fail_with(lib::exception_util::get_msg(failure));
  };
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), runtime::loop_owner::watch(core.run_state), pass);
}

asio::awaitable<void> Twap::cycle(std::optional<double>& last_price) {
  co_await check_identifier();
  if (!is_check_state) co_return;
  const std::int64_t now = co_await core.clocks.exchange_seconds(one_dao);
  // The deadline second itself still trades: with 1000 set, the run goes on at 1000 and ends at
  // 1001. run_state drops first so that create_order's loop cannot start another pass, and the
  // cancels come before the report so that it follows what they did.
  if (expire_time.value_or(0) > 0 && *expire_time < now) {
    core.run_state = false;
    const std::optional<std::string> cancel_failure = co_await try_cancel_all();
    if (cancel_failure) co_await fail_with(*cancel_failure);
    co_await send_expire();
    stop_by_self = true;
    co_return;
  }

  // Cleared before the read, so a missing ticker shows as no price and shortens the next wait
  // instead of leaving an old price in use.
  last_price.reset();
  if (const auto ticker = one_dao->get_ticker(); ticker && ticker->last()) last_price = ticker->last();
  if (!last_price) co_return;
  const std::optional<double> min_sheet = number_of(one_order->get_min_sheet(*last_price, false));
  if (!min_sheet) {
    co_await add_fail(std::string(MIN_SHEET_FAILED));
    co_return;
  }
  const std::optional<double> min_trade = number_of(one_order->get_min_trade(*last_price, false));
  if (!min_trade) {
    co_await add_fail(std::string(MIN_TRADE_FAILED));
    co_return;
  }
  if (total_sheet > 0) {
    if (total_sheet < *min_sheet) {
      fail_message = "总量过少";
      co_await send_fail();
      co_return;
    }
    // Done when the remainder cannot hold another minimum order. With total 10 and minimum 1, 9.5
    // used gives 10.5 and ends the run, while 9 used gives exactly 10 and goes on. Only booked
    // fills count here, not open slices.
    if (passes(used_sheet + *min_sheet, total_sheet)) {
      co_await send_success();
      co_return;
    }
  } else if (total_settle_trade > 0) {
    if (total_settle_trade < *min_trade) {
      fail_message = "总额过少";
      co_await send_fail();
      co_return;
    }
    if (passes(used_trade + *min_trade, total_settle_trade)) {
      co_await send_success();
      co_return;
    }
  } else {
    fail_message = "总量或者总额缺失";
    co_await send_fail();
    co_return;
  }

  // Tested only while no slice is listed, so a shortage cannot end the run with one still pending.
  if (order_list.empty()) {
    const bool is_bid = order_side == cc::SIDE_BID;
    const bool is_close = op == cc::OP_CLOSE;
    const bool fresh = balance_stale;
    const std::optional<double> max_free_sheet =
        number_of(co_await one_order->get_max_free_sheet(*last_price, is_bid, is_close, fresh, nullptr, true));
    // The flag is cleared only once a fresh figure has come; after a failed read the next test
    // asks for a fresh one again. An unknown figure skips the cycle and is not taken as a
    // shortage.
    if (fresh && max_free_sheet) balance_stale = false;
    if (!max_free_sheet) co_return;
    if (*max_free_sheet < *min_sheet) {
      // Short of balance or position with room left in the total: the run
      // did not complete, whatever it filled; the report carries the figures.
      fail_message = std::string(is_close ? POSITION_SHORT : BALANCE_SHORT);
      co_await send_fail();
      co_return;
    }
  }

  // Open slices count as if filled. With total 10, 6 used and minimum 1, 3 open gives exactly 10
  // and leaves room; 3.5 open gives 10.5, so the run waits for the order check to settle them.
  double cache_used_sheet = 0;
  double cache_used_trade = 0;
  for (auto it = order_list.begin(); it != order_list.end(); ++it) {
    cache_used_sheet += get_number(it->value("sheet", Json()), 0).value_or(0);
    cache_used_trade += get_number(it->value("trade", Json()), 0).value_or(0);
  }
  bool open_order = false;
  if (total_sheet > 0) {
    open_order = !passes(cache_used_sheet + used_sheet + *min_sheet, total_sheet);
  } else if (total_settle_trade > 0) {
    open_order = !passes(cache_used_trade + used_trade + *min_trade, total_settle_trade);
  }
  // An untriggered run still goes through the expiry, total and balance tests above; only the
  // placement is held back.
  if (open_order && is_triggered == cc::TRIGGER_STATUS_TRIGGERED) co_await add_order(*last_price);
}

// The band is tested on the last price, not on the slice price that create_order derives from it.
// A price equal to a bound is inside, and price_limit_status keeps the log line from repeating
// every cycle.
asio::awaitable<void> Twap::add_order(double last_price) {
  const auto self = shared_from_this();
  if (max_price > 0 && last_price > max_price) {
    if (!price_limit_status) log_info(lib::pyformat("价格大于最大值 %s %s", last_price, max_price), true, true);
    price_limit_status = true;
    co_return;
  }
  if (min_price > 0 && last_price < min_price) {
    if (!price_limit_status) log_info(lib::pyformat("价格小于最小值 %s %s", last_price, min_price), true, true);
    price_limit_status = true;
    co_return;
  }
  // Tested before the call because create_order raises order_index on entry; a cycle refused here
  // uses up no key.
  if (check_create_order()) co_await create_order(last_price);
}

}  // namespace dao_v2::strategy::split::twap
