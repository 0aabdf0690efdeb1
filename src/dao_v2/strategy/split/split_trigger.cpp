// The split order's price feed (every half second): the last price kept and
// reported, and the trigger that starts a run: the price or a candle crossing
// the trigger price ("lt", "gt"), or a host signal with the order's trigger id
// ("tv"), which with multi_trigger queues one more run each.
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/split/split.h"
#include "dao_v2/strategy/split/split_rules.h"
#include "dao_v2/strategy/split/split_values.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::split {

namespace {

namespace status = conf::strategy_status_constant;

}  // namespace

// Returns this call's ticker price, which may be empty, while last_trade_price keeps the previous
// one when the ticker gives none. one_dao is used without a check, so it must be set.
std::optional<double> Split::take_price() {
  std::optional<double> last_price;
  if (const auto ticker = one_dao->get_ticker()) last_price = ticker->last();
  if (last_price) last_trade_price = last_price;
  // The kept price is offered, so a pass without a ticker still reports the last known one.
  const std::optional<double> reported = last_trade_price;
  last_price_report.offer(reported, conn_dao.lock());
  return last_price;
}

// Does the pass without a coroutine when only the price is needed. False comes before anything is
// changed, so send_price can do the whole pass. While is_check_state is off, a waiting trigger
// doesn't matter: send_price would stop after the price too.
bool Split::quiet_price() {
  if (!one_dao) return false;
  const bool waits = !trigger_type.empty() && is_trigger != "1";
  const bool signal_due = trigger_type == "tv" && !signal_list.empty();
  if (is_check_state && (waits || signal_due)) return false;
  take_price();
  return true;
}

asio::awaitable<void> Split::send_price() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const std::optional<double> last_price = take_price();
    if (!last_trade_price) co_return;
    if (!is_check_state) co_return;
    if (is_trigger != "1" && !trigger_type.empty()) {
      const auto now_time = co_await core.clocks.exchange_seconds(one_dao);
      // A limit of 0 means no expiry, and a "tv" order is not expired here.
      if (now_time > send_long_no_trigger_time && send_long_no_trigger_time > 0 && trigger_type != "tv") {
        send_long_no_trigger();
        co_return;
      }
      std::optional<double> check_price;
      if (trigger_type == "lt" || trigger_type == "gt") {
        const auto candles = co_await get_last_kline();
        if (const auto hit = split_rules::price_trigger(trigger_type, trigger_price.value_or(0), candles, create_time,
                                                        last_price)) {
          check_price = hit->price;
          log_info(hit->line, true, true);
        }
        // is_trigger stays "1" even if a later step throws, so the price trigger doesn't fire
        // again. The run's record is opened before the first order because order_finish adds a
        // fill to a run only when finish_data holds its key.
        if (check_price) {
          is_trigger = "1";
          trigger_num = 1;
          add_trigger_record(1);
          if (last_order_time == 0) send_first_order(check_price);
        }
      } else {
        // One pass can take two signals: the first here, the second in the call below, which then
        // sees is_trigger already "1".
        const bool accepted = co_await check_trigger(last_price);
        if (accepted) is_trigger = "1";
      }
    }
    // A start queued behind a refused signal is read here: it triggers the
    // order as the first would have, or its run would never be started.
    if (co_await check_trigger(last_price)) is_trigger = "1";
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Cancellation must reach the caller; other errors end only this pass.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("发送价格异常: " + lib::exception_util::get_msg(failure));
}

// A failed fetch gives an empty list, so the trigger check still runs with the last price.
asio::awaitable<dao_v2::exchange::market_cache::KlineList> Split::get_last_kline() {
  auto self = shared_from_this();
  dao_v2::exchange::market_cache::KlineList candles;
  if (!one_dao) co_return candles;
  std::exception_ptr failure;
  try {
    candles = co_await one_dao->get_server_kline();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    log_info("获取K线数据失败: " + lib::exception_util::get_msg(failure));
    candles.clear();
  }
  co_return candles;
}

// Takes one signal per call and removes it before judging it, so a refused signal is dropped, not
// retried. The caller sets is_trigger, so signal_cycle still sees the state from before this
// signal.
asio::awaitable<bool> Split::check_trigger(std::optional<double> order_price) {
  if (trigger_type != "tv" || signal_list.empty()) co_return false;
  const Json signal = std::move(signal_list.front());
  signal_list.pop_front();
  const auto log = [this](const std::string& line, bool import_data) { log_info(line, true, import_data); };
  if (!split_rules::start_signal(signal, trigger_id.value_or(""), log)) co_return false;
  const std::optional<std::int64_t> cycle = split_rules::signal_cycle(multi_trigger, is_trigger == "1", trigger_num, log);
  if (!cycle) co_return false;
  trigger_num = *cycle;
  add_trigger_record(trigger_num);
  send_first_order(order_price);
  co_return true;
}

// Opens a run's record once. A number already in finish_data returns false before the expected
// totals grow: with total_sheet 5, runs 1 and 2 add 10, and a repeated 2 adds nothing.
bool Split::add_trigger_record(std::int64_t number) {
  const std::string run_key = std::to_string(number);
  if (std::find(run_list.begin(), run_list.end(), Json(run_key)) == run_list.end()) run_list.push_back(run_key);
  if (finish_data.contains(run_key)) return false;
  if (total_sheet > 0) expected_total_sheet += total_sheet;
  if (total_settle_trade > 0) expected_total_trade += total_settle_trade;
  // The totals are copied at the start, so the record keeps the targets its run began with.
  // order_finish raises the zeroed sums; update_finish_data sets the end time and status. The
  // trigger price is stored as text, 100.0 as "100".
  finish_data[run_key] = Json{{"ct", core.clocks.wall_seconds()},
                              {"ft", 0},
                              {"fon", 0},
                              {"ua", 0},
                              {"us", 0},
                              {"ut", 0},
                              {"ap", 0},
                              {"ts", total_sheet},
                              {"tt", total_settle_trade},
                              {"s", status::RUNNING},
                              {"lk", ""},
                              {"lp", Json::object()},
                              {"tType", trigger_type},
                              {"tPrice", split_values::num_text(trigger_price.value_or(0))}};
  if (core.run_state) post_send_info();
  log_info("添加触发记录，序号:" + run_key + "，状态:running", true, true);
  return true;
}

// Only queues the signal; check_trigger judges it on a later price pass.
asio::awaitable<void> Split::handler_signal(Json params_) {
  if (!params_.is_object() || !params_.contains("sign")) co_return;
  const Json signal = params_["sign"];
  if (trigger_type != "tv") {
    // Only a "tv" trigger reads signals: others would wait for ever.
    log_info(lib::pyformat("非信号触发，忽略信号: %s", signal), true, true);
    co_return;
  }
  log_info(lib::pyformat("接收到信号: %s", signal), true, true);
  // Past MAX_SIGNALS the oldest waiting signals go first, so the newest is kept.
  signal_list.push_back(signal);
  while (signal_list.size() > MAX_SIGNALS) signal_list.pop_front();
}

}  // namespace dao_v2::strategy::split::split
