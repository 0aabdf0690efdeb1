// The price watch: the last price to the host about every 3 s, and while a
// run waits for its trigger, the one reminder of a long wait or the test of
// the trigger against the trades, the candles and the last price.
#include <exception>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/split/quiet_pass.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/exception_util.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;

// Handles a pass without suspending: the cached price goes to last_price_report and true comes
// back. The test of `watched` mirrors the early exits of send_price, so a pass that would have to
// judge the trigger gives false here, as does one whose candles are no longer fresh; in both cases
// nothing has been offered yet.
bool Twap::quiet_price() {
  // The candles only feed the trigger; a fresh cache asks nothing of the host.
  const bool watched = is_check_state && !change_one_order && !change_primary_order && !change_secondary_order &&
                       is_triggered == cc::TRIGGER_STATUS_NONE && !trigger_type.empty() &&
                       trigger_price.value_or(0) > 0;
  if (watched || !quiet_pass::candles_fresh(one_dao)) return false;
  const base_strategy::CachePrice sample = get_cache_price();
  last_price_report.offer(sample.price, channel());
  return true;
}

asio::awaitable<void> Twap::send_price() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const base_strategy::CachePrice sample = get_cache_price();
    std::optional<double> kline_max_price;
    std::optional<double> kline_min_price;
    // Kept apart from `failure`: when the candles can't be fetched the price still goes out, and
    // the trigger is still tested on the trades and the last price.
    std::exception_ptr kline_failure;
    try {
      const auto klines = co_await one_dao->get_server_kline();
      for (const auto& candle : klines) {
        // A candle checked before the strategy was created must not count, or an old high or low
        // would fire the trigger at once. Without a create_time all candles count.
        if (create_time && *create_time > candle.check_time) continue;
        if (candle.high && (!kline_max_price || *kline_max_price < *candle.high)) kline_max_price = candle.high;
        if (candle.low && (!kline_min_price || *kline_min_price > *candle.low)) kline_min_price = candle.low;
      }
    } catch (...) {
      kline_failure = std::current_exception();
    }
    if (kline_failure) {
      if (lib::exception_util::is_cancellation(kline_failure)) std::rethrow_exception(kline_failure);
      log_info("获取K线价格异常: " + lib::exception_util::get_msg(kline_failure));
    }
    last_price_report.offer(sample.price, channel());
    // The report above is offered even an empty price; the comparisons below dereference it, so
    // the pass ends here without one.
    if (!sample.price) co_return;
    if (!is_check_state) co_return;
    if (change_one_order || change_primary_order || change_secondary_order) co_return;
    if (is_triggered != cc::TRIGGER_STATUS_NONE || trigger_type.empty() || trigger_price.value_or(0) <= 0) co_return;
    const std::int64_t now_time = co_await core.clocks.exchange_seconds(one_dao);
    // A time of 0 switches the reminder off. A pass that sends it does not test the trigger as
    // well.
    if (now_time > send_long_no_trigger_time && send_long_no_trigger_time > 0) {
      co_await send_long_no_trigger();
      co_return;
    }
    const double level = *trigger_price;
    std::optional<double> check_price;
    if (trigger_type == cc::TRIGGER_TYPE_LT) {
      // The first source that reached the level gives the price. With a level of 100, a lowest
      // trade of 99.5 and a last price of 101, check_price is 99.5: a short dip still fires.
      if (sample.lowest && *sample.lowest <= level) {
        check_price = sample.lowest;
      } else if (kline_min_price && *kline_min_price <= level) {
        check_price = kline_min_price;
      } else if (*sample.price <= level) {
        check_price = sample.price;
      }
    } else if (trigger_type == cc::TRIGGER_TYPE_GT) {
      if (sample.highest && *sample.highest >= level) {
        check_price = sample.highest;
      } else if (kline_max_price && *kline_max_price >= level) {
        check_price = kline_max_price;
      } else if (*sample.price >= level) {
        check_price = sample.price;
      }
    }
    if (check_price) {
      // Set before the first order is awaited, so that a later pass sees the trigger as done and
      // leaves early.
      is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
      trigger_time = now_time;
      strategy_status = conf::strategy_status_constant::RUNNING;
    }
    if (is_triggered == cc::TRIGGER_STATUS_TRIGGERED && last_order_time == 0) co_await send_first_order(check_price);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Cancellation has to reach the caller; other failures cost this pass alone.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("发送价格异常: " + lib::exception_util::get_msg(failure));
}

}  // namespace dao_v2::strategy::split::twap
