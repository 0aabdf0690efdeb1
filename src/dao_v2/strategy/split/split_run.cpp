// The split order's run: the start command as the runtime's start and exit
// steps, the stop, pause and hold commands, and the main loop that decides,
// pass by pass, whether one more slice may be started.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <random>
#include <utility>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/order_start.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/split.h"
#include "dao_v2/strategy/split/split_values.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that await an optional Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::split::split {

namespace {

namespace status = conf::strategy_status_constant;
namespace loops = runtime::loop_owner;
namespace order_start = common::order_start;
namespace steps = runtime::run_steps;
using split_values::number_at;

// Rounds to the nearest millisecond, so 0.0104 s gives 10 ms. A negative or NaN input gives 0,
// because std::max keeps its first argument when the comparison fails.
std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * 1000)));
}

// Periods of the run (seconds).
constexpr double CHECK_ORDERS_PERIOD = 1;
// The pause of a pass that found no price, and the least pause.
constexpr double NO_PRICE_PAUSE = 0.3;
constexpr double LEAST_PAUSE = 0.01;

constexpr const char* PROCESS_FAIL_MSG = "程序内部错误 %s";

}  // namespace

// Does not wait for the work: the coroutine goes to core.tasks and the caller carries on at once.
// Whatever the work needs must therefore outlive the caller's frame.
void Split::hand_off(asio::awaitable<void> work, std::string name) {
  steps::hand_off(core.tasks, std::move(work), std::move(name));
}

void Split::post_send_info() {
  if (policy && policy->send_info) {
    policy->send_info();
    return;
  }
  auto self = shared_from_this();
  // The shared_ptr is passed as a parameter, not captured. Parameters are moved into the coroutine
  // frame, while captures would die with the temporary lambda and leave the running coroutine with
  // a dangling reference.
  hand_off([](std::shared_ptr<Split> s) -> asio::awaitable<void> { co_await s->send_info(); }(self), "send_info");
}

void Split::hand_off_order_loop() {
  auto self = shared_from_this();
  Split* s = this;
  lib::periodic::Pass order_pass = [s]() -> asio::awaitable<void> { co_await s->check_orders(); };
  loops::Loop order_loop;
  order_loop.name = "check_orders";
  order_loop.period = millis(CHECK_ORDERS_PERIOD);
  order_loop.grain = loops::Grain::coarse;
  order_loop.quiet = [s] { return s->quiet_check(); };
  hand_off(loops::run(loops::enter(all_process, "check_orders"), order_loop, loops::watch(core.run_state),
                      std::move(order_pass)),
           "check_orders");
}

// A policy's book takes precedence over the order's own dao. price_for reads the best bid and ask
// through this and prices a queue or rival slice as a market one when the result is null.
DaoPtr Split::book_dao() const {
  if (policy && policy->book) return policy->book();
  return one_dao;
}

// ---- the run ----

asio::awaitable<void> Split::start(Json) {
  // Held in the coroutine frame until the awaited run below is over. The steps capture only the
  // raw pointer s and rely on this reference to keep the object alive.
  auto self = shared_from_this();
  Split* s = this;
  steps::Sequence run;
  run.log_tag = process_type_name;
  const order_start::Feeds feeds{.book = true, .ticker = true, .trades = true};
  order_start::Opening opening;
  opening.feeds = feeds;
  // The close report derives is_stop from these two members, so a value left by an earlier run
  // would colour the report of this one.
  opening.fresh = [s] {
    s->paused = false;
    s->stop_by_self.reset();
  };
  // The price report and the order check run beside the main loop.
  opening.answered = [s] {
    lib::periodic::Pass price_pass = [s]() -> asio::awaitable<void> { co_await s->send_price(); };
    // Hundreds of split orders on one loop wake together on the shared grain.
    loops::Loop price_loop;
    price_loop.name = "send_price";
    price_loop.period = millis(s->send_price_sleep_interval);
    price_loop.grain = loops::Grain::coarse;
    // Its passes with nothing to await are done where the pause ends.
    price_loop.quiet = [s] { return s->quiet_price(); };
    s->last_price_report.restart();
    s->hand_off(loops::run(loops::enter(s->all_process, "send_price"), price_loop, loops::watch(s->core.run_state),
                           std::move(price_pass)),
                "send_price");
    s->hand_off_order_loop();
  };
  order_start::open_run(run, s, std::move(opening));
  // No finish in the split's records: nothing to stamp.
  runtime::core::Exit ending;
  ending.log_tag = process_type_name;
  // Open orders are cancelled here, on the way out, because close_process and pause only lower
  // flags.
  ending.wind_down = {
      {"cancel all", [s]() -> asio::awaitable<void> { co_await s->cancel_all_orders(); }},
  };
  ending.release = order_start::release_steps(s, feeds);
  ending.report = {
      {"close report",
       [s]() -> asio::awaitable<void> {
         const auto runner = s->master.lock();
         // master is a weak pointer; when its owner is gone there is nobody to report to, and only
         // this step is cut short.
         if (!runner) co_return;
         // Ended by itself, or stopped by the host; a pause is no stop.
         const bool is_stop = s->stop_by_self.value_or(!s->paused);
         co_await runner->close_response(is_stop, nullptr);
       }},
      {"end",
       [s]() -> asio::awaitable<void> {
         s->end = true;
         co_return;
       }},
  };
  run.exit = core.exit_steps(std::move(ending));
  run.fail = [s](const std::string& text) {
    s->fail_message = lib::pyformat(PROCESS_FAIL_MSG, text);
    s->send_fail(std::string(status::PROCESS_ERROR));
  };
  co_await steps::run(process_is_running, run);
}

// Only signals the end. The loops watch core.run_state and wind down by themselves, and the exit
// steps set up in start do the cancelling and reporting.
asio::awaitable<void> Split::close_process(Json) {
  if (one_order) one_order->is_stopping = true;
  core.run_state = false;
  co_return;
}

asio::awaitable<void> Split::pause(Json params_) {
  // Set before the run is told to close, so the close report finds it whenever the exit steps get
  // there.
  paused = true;
  co_await close_process(std::move(params_));
}

// Holds the order without ending its run: with is_check_state false, check_ratio_pass returns
// after its pause and create_order stops retrying, while core.run_state stays as it was and the
// loops go on.
asio::awaitable<void> Split::stop_check(Json) {
  auto self = shared_from_this();
  is_check_state = false;
  std::exception_ptr failure;
  try {
    co_await cancel_all_orders();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation is the task being torn down, not a failed cancel of orders, so it travels on
  // instead of being reported as a failure.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  fail_message = lib::pyformat(PROCESS_FAIL_MSG, lib::exception_util::get_msg(failure));
  send_fail();
}

// ---- the main loop ----

void Split::make_first_run() {
  // Builds run "1" from the order's own totals and usage, for an order that has triggered but has
  // no run records. Without a record, check_ratio_pass would find nothing to work on.
  trigger_num = 1;
  expected_total_sheet = total_sheet;
  expected_total_trade = total_settle_trade;
  const std::string run_key = std::to_string(trigger_num);
  // A key queued twice would be taken up twice, so it is added only when missing.
  if (std::find(run_list.begin(), run_list.end(), Json(run_key)) == run_list.end()) run_list.push_back(run_key);
  const std::int64_t created = last_order_time > 0 ? last_order_time : core.clocks.wall_seconds();
  // Usage so far is carried in: with total_sheet 10 and used_sheet 4, the run has 6 left to place.
  // The state must be RUNNING, or check_ratio_pass drops the run when it takes it from the queue.
  finish_data[run_key] = Json{{"ct", created},
                              {"ft", 0},
                              {"fon", filled_order_num + static_cast<std::int64_t>(filled_order_ids.size())},
                              {"ua", used_amount},
                              {"us", used_sheet},
                              {"ut", used_trade},
                              {"ap", average_price},
                              {"ts", total_sheet},
                              {"tt", total_settle_trade},
                              {"s", status::RUNNING},
                              {"lk", ""},
                              {"lp", Json::object()}};
  log_info("兼容旧版本，创建执行记录，序号:" + run_key, true, true);
}

// random_time_percent is a fraction, and its sign does not matter. With sleep_time 5 and 0.2 the
// pause falls between 4 and 6 s; with 1.5 the draw could go below zero, hence the floor.
// sleep_time must not be negative here, since the distribution needs its lower bound at or below
// the upper one.
double Split::pass_pause(bool has_price) {
  if (!has_price) return NO_PRICE_PAUSE;
  double pause = sleep_time;
  const double spread = std::fabs(random_time_percent);
  if (spread > 0) {
    std::uniform_real_distribution<double> draw(-spread * sleep_time, spread * sleep_time);
    pause = std::max(LEAST_PAUSE, pause + draw(random));
  }
  return pause > 0 ? pause : LEAST_PAUSE;
}

asio::awaitable<void> Split::check_ratio() {
  auto self = shared_from_this();
  loops::Hold hold = loops::enter(all_process, "check_ratio");
  if (!hold) co_return;
  post_send_info();
  if (policy && policy->probe) co_await policy->probe();
  if (is_trigger == "1" && finish_data.empty()) make_first_run();
  // Outlives the single pass: each pass leaves its price here, and the next one reads it to choose
  // its pause. The pointer handed to the pass stays valid because the loop is awaited in this
  // frame.
  std::optional<double> last_price;
  loops::Loop loop;
  loop.name = "check_ratio";
  Split* s = this;
  loop.on_error = [s](std::exception_ptr error) {
    if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
    s->fail_message = lib::pyformat(PROCESS_FAIL_MSG, lib::exception_util::get_msg(error));
    s->send_fail(std::string(status::PROCESS_ERROR));
  };
  std::optional<double>* price_slot = &last_price;
  lib::periodic::Pass pass = [s, price_slot]() -> asio::awaitable<void> { co_await s->check_ratio_pass(*price_slot); };
  co_await loops::run(std::move(hold), std::move(loop), loops::watch(core.run_state), std::move(pass));
}

// One decision, at most one new slice. An early co_return ends just this pass, and the loop comes
// back while core.run_state holds. The pause comes first, and as the first pass has no price yet,
// it waits NO_PRICE_PAUSE.
asio::awaitable<void> Split::check_ratio_pass(std::optional<double>& last_price) {
  auto self = shared_from_this();
  const double pause = pass_pause(last_price.has_value());
  co_await core.sleep(pause);
  // Tested after the sleep because a stop or hold may have arrived during it.
  if (!core.run_state || !is_check_state) co_return;
  // An account of a multi-account split leaves the expiry, the totals' test
  // and the price to its master.
  const bool own_checks = !policy;
  std::int64_t now_time = 0;
  if (own_checks) now_time = co_await core.clocks.exchange_seconds(one_dao);

  // An expire_time of 0 means no expiry, and the second equal to expire_time still trades.
  if (own_checks && expire_time > 0 && expire_time < now_time) {
    // Lowered before the cancel is awaited, so that a create_order still retrying sees it and
    // places nothing more meanwhile. A failed cancel is reported, yet the expiry is still
    // announced.
    core.run_state = false;
    std::exception_ptr failure;
    try {
      co_await cancel_all_orders();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
      fail_message = lib::pyformat(PROCESS_FAIL_MSG, lib::exception_util::get_msg(failure));
      send_fail();
    }
    send_expire();
    stop_by_self = true;
    co_return;
  }

  // Cleared so that a pass ending without a price makes the next one pause briefly. A policy's
  // price source is final: if it has none, neither the ticker nor last_trade_price is asked.
  last_price.reset();
  if (policy && policy->last_price) {
    last_price = policy->last_price();
  } else {
    if (const auto ticker = one_dao->get_ticker()) last_price = ticker->last();
    if (!last_price) last_price = last_trade_price;
  }
  if (!last_price) co_return;
  const double price_now = *last_price;

  // The next run is taken only when none is current. With "1" canceled and "2" running in the
  // queue, this pass drops "1" and the following pass takes "2".
  if (now_run_num.empty() && !run_list.empty() && is_trigger == "1") {
    now_run_num = lib::value_text::str(run_list.front());
    run_list.erase(run_list.begin());
    log_info("开始处理新的轮次: " + now_run_num, true, true);
    const auto found = finish_data.find(now_run_num);
    const bool usable =
        found != finish_data.end() && found->is_object() && found->value("s", std::string()) == status::RUNNING;
    if (!usable) {
      // A run that cannot go on is passed over, so the queue moves on.
      const std::string state =
          found != finish_data.end() && found->is_object() ? found->value("s", std::string()) : std::string("None");
      log_info("轮次 " + now_run_num + " 状态不是running，状态为: " + state, true, true);
      now_run_num.clear();
      co_return;
    }
  }

  const lib::decimal_util::Value min_sheet_value = one_order->get_min_sheet(Json(price_now), false);
  // add_fail only counts: one missing minimum costs this pass, and the failure is sent once the
  // count exceeds 1000.
  if (min_sheet_value.is_absent()) {
    co_await add_fail("最小下单量有误");
    co_return;
  }
  const lib::decimal_util::Value min_trade_value = one_order->get_min_trade(Json(price_now), false);
  if (min_trade_value.is_absent()) {
    co_await add_fail("最小下单额有误");
    co_return;
  }
  const double min_sheet = min_sheet_value.to_double();
  const double min_trade = min_trade_value.to_double();

  std::string too_small_text;
  std::string too_small_key;
  // total_sheet wins when both totals are set; total_settle_trade is then not tested at all.
  if (own_checks && total_sheet > 0) {
    if (total_sheet < min_sheet) {
      too_small_text = "总量过少";
      too_small_key = conf::log_key::SPLIT_AMOUNT_TOO_SMALL;
    }
  } else if (own_checks && total_settle_trade > 0) {
    if (total_settle_trade < min_trade) {
      too_small_text = "总额过少";
      too_small_key = conf::log_key::SPLIT_TRADE_TOO_SMALL;
    }
  } else if (own_checks) {
    fail_message = "总量或者总额缺失";
    send_fail();
    co_return;
  }
  if (!too_small_text.empty()) {
    fail_message = too_small_text;
    // With a run under way only that run is canceled, with its reason key; otherwise the whole
    // order is reported as failed.
    if (!now_run_num.empty() && finish_data.contains(now_run_num)) {
      co_await update_finish_data(now_run_num, std::string(status::CANCELED), too_small_key);
    } else {
      send_fail();
    }
    co_return;
  }

  if (!finish_data.contains(now_run_num) || !finish_data[now_run_num].is_object()) {
    // An account whose one run is closed has nothing left to do.
    if (!own_checks && finish_trigger_num > 0 && multi_trigger == 0) send_success();
    co_return;
  }
  // The guard above matters, since operator[] would insert a null record for a missing key. The
  // numbers are copied out at once, so nothing below reads this reference after an await, when the
  // record may have changed.
  const Json& cache_data = finish_data[now_run_num];
  const double ts = number_at(cache_data, "ts");
  const double tt = number_at(cache_data, "tt");
  const double us = number_at(cache_data, "us");
  const double ut = number_at(cache_data, "ut");
  // A run is finished once the rest is smaller than the least order. With ts 10 and a minimum of
  // 1, us 9 goes on and us 9.5 finishes. Open slices are not counted, so they cannot finish a run
  // before they are booked.
  if ((ts > 0 && us + min_sheet > ts) || (ts <= 0 && tt > 0 && ut + min_trade > tt)) {
    co_await update_finish_data(now_run_num, std::string(status::FINISHED));
    co_return;
  }

  // Asked only when no slice is open, so a shortage met while slices are outstanding does not
  // cancel the run. An unreadable balance ends the pass; one below the minimum cancels the run.
  if (order_list.empty()) {
    const bool is_bid = order_side == "bid";
    const bool is_close = op == "close";
    const lib::decimal_util::Value free =
        co_await one_order->get_max_free_sheet(Json(price_now), is_bid, is_close, false, nullptr, true);
    if (free.is_absent()) co_return;
    if (free.to_double() < min_sheet) {
      fail_message = is_close ? "仓位数量不足" : "余额不足";
      const std::string_view key = is_close ? conf::log_key::POSITION_NOT_ENOUGH : conf::log_key::BALANCE_NOT_ENOUGH;
      co_await update_finish_data(now_run_num, std::string(status::CANCELED), std::string(key));
      co_return;
    }
  }

  // Open slices count as spent here. With ts 10, us 6 and a minimum of 1, 3 reserved leaves room
  // for a slice and 3.5 does not.
  const auto [cache_used_sheet, cache_used_trade] = reserved();
  bool open_order = false;
  if (ts > 0) {
    open_order = cache_used_sheet + us + min_sheet <= ts;
  } else if (tt > 0) {
    open_order = cache_used_trade + ut + min_trade <= tt;
  }

  if (!order_id.is_null()) {
    // The order carried from before a restart is settled once; it is kept
    // until its booking, so a cancel that brought nothing back is tried again.
    const Json carried = order_id;
    const std::optional<Order> now_order = co_await one_order->cancel_one_order(carried);
    if (order_finish(now_order, std::nullopt)) order_id = nullptr;
  }

  // Not awaited, so passes go on while the slice is being placed and several may overlap.
  // create_order therefore tests the total again, against the other reserved slices, before it
  // reserves its own.
  if (open_order && is_trigger == "1") hand_off(add_order(price_now, now_run_num), "add_order");
}

asio::awaitable<void> Split::add_order(double last_price, std::string run_key) {
  auto self = shared_from_this();
  // Both bounds are inclusive: with max_price 100, a price of 100 still trades. They share
  // price_limit_status, so while it is set neither logs again on later passes.
  if (max_price && last_price > *max_price) {
    if (!price_limit_status) log_info(lib::pyformat("价格大于最大值 %s %s", last_price, *max_price), true, true);
    price_limit_status = true;
    co_return;
  }
  if (min_price && last_price < *min_price) {
    if (!price_limit_status) log_info(lib::pyformat("价格小于最小值 %s %s", last_price, *min_price), true, true);
    price_limit_status = true;
    co_return;
  }
  // create_order asks check_create_order again before reserving a new slice, because sizing it
  // awaits and the answer may change.
  if (check_create_order()) co_await create_order(last_price, std::move(run_key));
}

}  // namespace dao_v2::strategy::split::split
