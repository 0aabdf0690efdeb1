// The spread strategies' one body: the lock, the hit counters, the dispatch,
// the manual queue, the close-out, the funding refresh, equal sizing and the
// order-phase reports.
#include "dao_v2/strategy/common/multi_leg/spread_engine.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::spread_engine {

namespace {

using lib::number_util::get_number;

// One leg's funding record into its fields; none leaves them.
void take_fund_record(const runtime::core::Clocks& clocks, FundRecord kind, const Json& response, const FundLeg& leg) {
  // A response that is no object leaves the leg's last known figures in place.
  if (!response.is_object()) return;
  const Json ratio = response.value("fund_ratio", Json());
  const Json time = response.value("fund_time", Json());
  if (kind == FundRecord::legacy) {
    // A legacy record counts as a whole: with either half missing, neither field changes.
    if (ratio.is_null() || time.is_null()) return;
    *leg.ratio = get_number(ratio);
    *leg.time = lib::number_util::get_int(time);
    return;
  }
  // Here the halves are independent: a missing ratio keeps the old one, but the time is
  // overwritten in any case.
  if (!ratio.is_null()) *leg.ratio = get_number(ratio);
  *leg.time = lib::number_util::get_int(time);
  // Without a usable time the next funding is put ten minutes ahead of the wall clock: at
  // 1700000000000 ms the field becomes 1700000600000.
  if (!*leg.time) *leg.time = clocks.wall_ms() + 600000;
}

// The order carries the report, so it must not be null. The text travels twice, raw in the params
// and as the finished log line.
void tell_error(const OrderPtr& order, const std::string& text, const std::string& line) {
  const std::string key(conf::log_key::PROCESS_ERROR);
  order->send_log(Json(key), std::string(), key, Json{{"error", text}}, line);
}

}  // namespace

std::string_view spot_open_side(Direction direction) { return direction == Direction::positive ? "bid" : "ask"; }

bool is_contract(LegKind kind) { return kind == LegKind::usdt_contract || kind == LegKind::coin_contract; }

// Whatever cannot be read as a number counts as 0, and so does a missing config or a missing
// amount. The close-out test takes 0 as nothing held, so such a leg ends the close-out.
double leg_amount(const Json& leg) {
  if (!leg.is_object() || !leg.contains("amount")) return 0;
  return get_number(leg.at("amount"), 0).value_or(0);
}

SpreadEngine::SpreadEngine(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

// ---- the order lock ----

OrderLock& OrderLock::operator=(bool held) {
  // Lets the lock be set like a plain bool. True on a held lock changes nothing; false releases it
  // without asking who took it, so only the code that holds the lock should assign false.
  if (!held) {
    release();
  } else if (!locked()) {
    lock_.try_acquire();
  }
  return *this;
}

void to_json(Json& record, const OrderLock& lock) { record = lock.locked(); }

// The run is tested first, so a stopped run never takes the lock. False means nothing was taken,
// and the caller must then not unlock.
bool SpreadBody::lock_for_order() { return run_core().run_state && order_lock_of().try_acquire(); }

void SpreadBody::unlock_for_order() { order_lock_of().release(); }

bool SpreadBody::order_locked() const { return order_lock_of().locked(); }

asio::awaitable<bool> SpreadBody::must_lock_for_order(double limit_seconds) {
  const auto self = keep_alive();
  runtime::core::Core& core = run_core();
  // Rounded to whole milliseconds: 0.25 s waits up to 250 ms. The stop token passed below cuts the
  // wait short when the run ends.
  const auto limit = std::chrono::milliseconds(std::llround(limit_seconds * 1000));
  const bool locked = co_await order_lock_of().acquire(limit, core.run_state.token());
  // Handed over as the stop came: the run is down all the same.
  if (locked && !core.run_state) {
    unlock_for_order();
    co_return false;
  }
  co_return locked;
}

asio::awaitable<void> SpreadBody::hold_lock_for_close_out() {
  const auto self = keep_alive();
  OrderLock& lock = order_lock_of();
  // A look a second as well, so a waiter never misses the lock.
  while (!co_await lock.acquire(std::chrono::milliseconds(1000))) {
  }
}

// ---- the hit counters ----

void SpreadBody::reset_check_number() {
  clear_live_ratios();
  // The counters are reached through the pointers the strategy hands out; one left out of
  // hit_counts() keeps its hits across a reset.
  for (std::int64_t* count : hit_counts()) *count = 0;
}

// ---- the funding refresh ----

asio::awaitable<void> SpreadBody::update_fund_ratio() {
  const auto self = keep_alive();
  if (!wants_fund_ratio()) co_return;
  std::exception_ptr failure;
  // One try spans all legs, read one after another: if the second read fails, the first leg keeps
  // its new figures and any later leg keeps its old ones.
  try {
    const std::vector<FundLeg> legs = fund_legs();
    const FundRecord kind = fund_record();
    for (const FundLeg& leg : legs) {
      if (!leg.is_swap) continue;
      Json response;
      // A leg's own reader goes before its dao, whatever the record kind; the kind still decides
      // how the response is taken in.
      if (leg.read) {
        response = co_await leg.read();
      } else if (kind == FundRecord::legacy) {
        response = co_await leg.dao->get_fund_ratio_old();
      } else {
        response = co_await leg.dao->get_fund_ratio();
      }
      take_fund_record(run_core().clocks, kind, response, leg);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation is no funding failure; it goes on to the awaiter instead of being reported.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  fund_ratio_failed(lib::exception_util::get_msg(failure));
}

// ---- sizing ----

LegSizingResult SpreadBody::get_equal_data(double primary_price, double secondary_price,
                                           const LegSizingRequest& request) const {
  // The strategy names the pair to size; the overload below does the sizing, for any pair the
  // caller gives.
  const std::pair<OrderPtr, OrderPtr> legs = sized_legs();
  return get_equal_data(legs.first, legs.second, primary_price, secondary_price, request);
}

LegSizingResult SpreadBody::get_equal_data(const OrderPtr& primary_leg, const OrderPtr& secondary_leg,
                                           double primary_price, double secondary_price,
                                           const LegSizingRequest& request) const {
  return leg_sizing::equal_data(primary_leg, secondary_leg, is_equal_amount, primary_price, secondary_price, request);
}

// ---- order-phase reports ----

asio::awaitable<void> SpreadBody::send_create_start() {
  // Both clocks are kept: the quiet time is measured on the steady one, so a shift of the wall
  // clock neither shortens nor stretches it. `is_creating` is set before the hand-off, so a finish
  // already waiting holds back from now on.
  last_op_state_time = run_core().clocks.wall_seconds();
  last_op_state_steady = run_core().clocks.steady();
  is_creating = true;
  hand_off(phase_state("start"), "send state");
  co_return;
}

asio::awaitable<void> SpreadBody::send_create_finish() {
  // Counted before the waiter starts, so the comparison with `phases_told` already includes this
  // phase.
  ++phases_ended;
  // A run that is down may take no more hand-offs: the end is told at once.
  if (!run_core().run_state) {
    co_await send_create_finish_thread();
    co_return;
  }
  hand_off(send_create_finish_thread(), "send finish state");
}

asio::awaitable<void> SpreadBody::send_create_finish_thread() {
  const auto self = keep_alive();
  runtime::core::Core& core = run_core();
  last_op_state_time = core.clocks.wall_seconds();
  last_op_state_steady = core.clocks.steady();
  is_creating = false;
  // One waiter at a time; it sees the newer time.
  if (is_sending_stop) co_return;
  is_sending_stop = true;
  {
    // Clears the flag on a throw as well. If it stayed set, every later finish would return at the
    // one-waiter test and none would be sent.
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{is_sending_stop};
    // Strictly later than the last change plus the interval: with an interval of 5 and a change at
    // 100, 105 is still too early. A phase that ends at 103 moves the mark to 108, and a phase in
    // progress blocks it altogether.
    const auto quiet = [this, &core] {
      return !is_creating &&
             core.clocks.steady() > last_op_state_steady + static_cast<double>(stop_state_send_interval);
    };
    // A look a second while the run is up; a stop ends the pause at once.
    if (!quiet()) {
      runtime::loop_owner::Loop loop;
      loop.name = "send state finish";
      loop.period = std::chrono::milliseconds(1000);
      runtime::loop_owner::Flag flag{[&core, quiet] { return core.run_state && !quiet(); },
                                     [&core] { return core.run_state.token(); }};
      // The pass does nothing; the loop is used purely as a pause that its flag ends.
      const lib::periodic::Pass pass = []() -> asio::awaitable<void> { co_return; };
      co_await runtime::loop_owner::run(runtime::loop_owner::Hold([] {}), std::move(loop), std::move(flag), pass);
    }
  }
  // Sent by the waiter itself: the run's end stops its hand-offs from
  // starting, and its exit awaits this one before the runner's stop. The
  // finish covers every phase ended so far, and the waiter is done before
  // the send: a phase that ends while it is on its way gets a waiter and a
  // finish of its own, one whose end this finish covers gets neither.
  if (phases_told == phases_ended) co_return;
  // Marked as told before the send. With 3 ended and 2 told it becomes 3; a fourth ending during
  // the send makes 4 against 3 and earns its own finish. A failed send is logged and not repeated,
  // since the mark has already moved.
  phases_told = phases_ended;
  std::exception_ptr failure;
  try {
    co_await phase_state("finish");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

// ---- dispatch ----

void SpreadEngine::fail_process(std::exception_ptr error) {
  multi_leg::fail_process(*this, primary_order, std::move(error));
}

void SpreadEngine::hand_off(asio::awaitable<void> work, std::string name) {
  hand_offs::process(*this, std::move(work), std::move(name));
}

asio::awaitable<void> SpreadEngine::dispatch(std::function<asio::awaitable<void>()> hook) {
  return multi_leg::dispatch_locked(*this, std::move(hook));
}

asio::awaitable<void> SpreadEngine::dispatch_opening(std::function<asio::awaitable<void>()> hook) {
  const auto self = shared_from_this();
  // Tested before the lock is asked for, so a refused opening never holds up other work. The flag
  // lasts until the next run start clears it.
  if (!process_error) {
    co_await dispatch(std::move(hook));
    co_return;
  }
  if (told_process_error) co_return;
  // Keeps the line to one per run, however often an opening is tried.
  told_process_error = true;
  log_info("a leg's order failed in this run: no opening until the next run", true, true);
}

// ---- the manual queue ----

void SpreadEngine::queue_position_op(PositionOp entry) {
  // A full queue refuses the new entry by throwing to the caller; the entries already waiting are
  // kept.
  if (op_list.size() >= op_list_limit) {
    throw exceptions::common_exception::CommonException(
        {.message = std::string(OP_LIST_FULL_MSG), .code = conf::log_code::PARAMS_ERROR});
  }
  op_list.push_back(std::move(entry));
}

// The legs that the manual queue and the close-out work on. Both use each entry without a null
// test, so an override must return only legs that are set.
std::vector<OrderPtr> SpreadEngine::spread_legs() const { return {primary_order, secondary_order}; }

OrderPtr SpreadEngine::leg_named(const std::string& identifier) const {
  const std::vector<OrderPtr> legs = spread_legs();
  for (const OrderPtr& leg : legs) {
    if (leg && leg->identifier == identifier) return leg;
  }
  // An unknown identifier falls back to the primary leg, so that a failure always has an order to
  // be told on.
  return primary_order;
}

bool SpreadEngine::quiet_op_thread() const {
  if (!core.run_state || op_list.empty()) return true;
  for (const OrderPtr& leg : spread_legs()) {
    // One leg without a bid price holds the queue back; the entry stays in it for a later call.
    if (!leg->dao->get_bid_price()) return true;
  }
  return false;
}

asio::awaitable<void> SpreadEngine::handler_op_thread() {
  const auto self = shared_from_this();
  if (quiet_op_thread()) co_return;
  // Refused, the entry stays queued. Nothing suspends between the emptiness test and front()
  // below, so the list still has its entry there.
  if (!lock_for_order()) co_return;
  const PositionOp entry = op_list.front();
  // Taken off before it runs, so a failed operation is told once and not tried again. An entry of
  // another `op_type` is dropped here without running.
  op_list.pop_front();
  std::exception_ptr failure;
  try {
    if (entry.op_type == "opPosition") co_await _handler_op_order(entry.identifier, entry.sheet, entry.side, entry.op);
  } catch (...) {
    failure = std::current_exception();
  }
  // Freed before the failure is looked at, so a cancellation passed on below cannot leave the lock
  // held.
  unlock_for_order();
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // The host asked for it: its failure is told, on the leg it named.
  const std::string text = lib::exception_util::get_msg(failure);
  tell_error(leg_named(entry.identifier), text, lib::pyformat(OP_ORDER_FAIL_LOG, text));
}

asio::awaitable<void> SpreadEngine::_handler_op_order(std::string, double, std::string, std::string) { co_return; }

// ---- the close-out ----

bool SpreadEngine::close_out_done() const { return leg_amount(primary_config) <= 0 || leg_amount(secondary_config) <= 0; }

// The default closes nothing: its false ends close_all's loop at the first round.
asio::awaitable<Json> SpreadEngine::close_out_round(const std::vector<double>&) { co_return false; }

std::string SpreadEngine::close_out_left_text() const { return {}; }

asio::awaitable<void> SpreadEngine::close_all() {
  const auto self = shared_from_this();
  if (sell_when_stopped != "1") co_return;
  // The lock comes before close_out_begin, so an order operation still under way finishes first
  // and no other starts during the close-out.
  co_await hold_lock_for_close_out();
  close_out_begin();
  const std::vector<OrderPtr> legs = spread_legs();
  std::exception_ptr failure;
  try {
    // The attempts are bounded, and a round without prices uses one up too, so missing quotes
    // cannot keep the exit waiting forever.
    for (std::int64_t attempt = 0; attempt < close_all_attempts; ++attempt) {
      std::vector<double> prices;
      for (const OrderPtr& leg : legs) {
        const std::optional<double> price = leg->dao->get_bid_price();
        // Leaves `prices` shorter than `legs`, which the size test below detects: with two legs
        // and no price on the second, 1 is less than 2, so it pauses and tries again.
        if (!price) break;
        prices.push_back(*price);
      }
      if (prices.size() < legs.size()) {
        co_await core.sleep(close_all_pause, close_all_pause);
        continue;
      }
      // A leg that holds nothing (or less) has nothing left to close.
      if (close_out_done()) break;
      const Json state = co_await close_out_round(prices);
      // Three answers: false gives up, null pauses before the next round, and any other value
      // starts the next round at once.
      if (state == false) break;
      if (state.is_null()) co_await core.sleep(close_all_pause, close_all_pause);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  unlock_for_order();
  if (failure && lib::exception_util::is_cancellation(failure)) {
    // The end hook runs on this path too, so each close_out_begin that returned is matched before
    // the cancellation goes on.
    close_out_end();
    std::rethrow_exception(failure);
  }
  if (failure) lib::log_util::process_error(lib::exception_util::get_msg(failure));
  // Asked again whatever ended the loop: spent attempts, a round that gave up or a failure.
  if (!close_out_done()) {
    // Ended with a position left: the host must know what is left.
    const std::string text = close_out_left_text();
    tell_error(primary_order, text, text);
  }
  close_out_end();
}

// ---- the run ----

asio::awaitable<void> SpreadEngine::start_run_async_process_list() {
  // Not a coroutine: both flags are cleared at the call itself, before the returned work is
  // awaited, so the new run's first opening is not refused for the last run's error.
  process_error = false;
  told_process_error = false;
  return start_spread_processes();
}

asio::awaitable<void> SpreadEngine::start_spread_processes() { co_return; }

// The close-out is part of the run's exit, which is why it takes the lock without testing the run
// state.
asio::awaitable<void> SpreadEngine::run_exit_sync_process_list() { return close_all(); }

// ---- the body's hooks ----

bool SpreadEngine::wants_fund_ratio() const { return !open_compare_type.empty() || !close_compare_type.empty(); }

// The pointers lead into this object's own fields, so the list must not outlive the strategy;
// update_fund_ratio holds it while reading. No reader is given, so the dao is asked, and only for
// "swap" legs.
std::vector<FundLeg> SpreadEngine::fund_legs() {
  return {{primary_order->trade_type == "swap", primary_dao, &primary_fund_ratio, &primary_fund_time},
          {secondary_order->trade_type == "swap", secondary_dao, &secondary_fund_ratio, &secondary_fund_time}};
}

// Told on the primary leg whichever leg failed, since the message alone does not say which one it
// was.
void SpreadEngine::fund_ratio_failed(const std::string& message) {
  tell_error(primary_order, message, lib::pyformat(FUND_RATIO_ERROR_LOG, message));
}

asio::awaitable<void> SpreadEngine::phase_state(std::string state) {
  return multi_leg::send_state(shared_from_this(), std::move(state));
}

}  // namespace dao_v2::strategy::common::spread_engine
