// The one body of the spread strategies on BaseStrategy (the two-leg
// arbitrages, the triangle): the run figures and spread settings they read,
// the order lock, the hit counters, the dispatch of an opening or a closing
// to the concrete class's hook under the lock, the manual-operation queue,
// the order-phase reports, the funding refresh, equal sizing and the
// close-out at exit. What a family adds is its own rules: how many legs it
// has, how it reads their books, and its hooks.
//
// A class of the two-leg family is a policy over this body: a direction (the
// spot leg buys to open, or sells) and the kinds of its two legs (spot,
// margin with borrowing, USDT contract, coin contract); see `SpreadPolicy`.
//
// The hedges are a policy over the same body on a root of their own
// (`SpreadBody`, without BaseStrategy): the lock, the hit counters, the
// funding refresh, equal sizing and the order-phase reports are the body's.
//
// Everything runs on the strategy's loop. The order lock (`OrderLock`) is
// taken without a suspension; it keeps the operations, the balance check
// and the manual queue of one strategy apart, and refuses a stopped
// strategy. The close-out, and a hedge's leg switch, queue for it: one in
// flight hands it on as it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/multi_leg/leg_sizing.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/runtime/core.h"
#include "lib/async_lock.h"
#include "lib/json.h"

namespace dao_v2::exchange::base {
class BaseDao;
}

namespace dao_v2::strategy::common::spread_engine {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::OrderPtr;
using base_strategy::StrategyMaster;
using lib::Json;

inline constexpr std::string_view FUND_RATIO_ERROR_LOG = "获取资金费率错误，%s";
inline constexpr std::string_view OP_ORDER_FAIL_LOG = "平仓操作失败，%s";
inline constexpr std::string_view OP_LIST_FULL_MSG = "待执行的平仓操作过多，请稍后再试";

// Which way a two-leg class trades its spot (or margin) leg when it opens.
enum class Direction {
  // The spot leg buys, the other leg sells.
  positive,
  // The spot leg sells coin the account holds (or borrows, on margin), the
  // other leg buys.
  reverse,
};

// What a leg trades on.
enum class LegKind {
  spot,
  // Spot on the margin account, borrowing what it sells short.
  margin,
  usdt_contract,
  coin_contract,
};

// A class of the two-leg family: its direction and the kinds of its legs.
struct SpreadPolicy {
  Direction direction = Direction::positive;
  LegKind first = LegKind::spot;
  LegKind second = LegKind::usdt_contract;
};

// The opening side of the spot leg: "bid" for the positive direction.
std::string_view spot_open_side(Direction direction);
// A contract leg (either margin).
bool is_contract(LegKind kind);

using PositionOp = multi_leg::PositionOp;
using leg_sizing::LegSizingRequest;
using leg_sizing::LegSizingResult;

// The order lock: one opening, closing or manual operation at a time. Taken
// free without a suspension, or waited for in arrival order; a release hands
// it to the first waiter. It reads as a flag as well (held or not), and
// setting that flag takes a free lock or frees a held one.
class OrderLock {
 public:
  OrderLock() = default;
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;

  // Takes it when it is free and nobody waits; never suspends.
  bool try_acquire() { return lock_.try_acquire(); }
  // Waits at most `timeout` for it (false then, or once `stop` is requested).
  asio::awaitable<bool> acquire(std::chrono::milliseconds timeout) { return lock_.acquire(timeout); }
  asio::awaitable<bool> acquire(std::chrono::milliseconds timeout, lib::periodic::StopToken stop) {
    return lock_.acquire(timeout, std::move(stop));
  }
  // Hands it on or frees it; nothing when it is not held.
  void release() {
    if (lock_.locked()) lock_.release();
  }
  bool locked() const { return lock_.locked(); }
  std::size_t waiting() const { return lock_.waiting(); }

  OrderLock& operator=(bool held);
  operator bool() const { return locked(); }

 private:
  lib::async_lock::AsyncLock lock_;
};
// The flag as a record shows it.
void to_json(Json& record, const OrderLock& lock);

// One leg of the funding refresh.
struct FundLeg {
  bool is_swap = false;
  std::shared_ptr<dao_v2::exchange::base::BaseDao> dao;
  std::optional<double>* ratio = nullptr;
  std::optional<std::int64_t>* time = nullptr;
  // Reads the leg's record; empty: the data-access object's shared reads.
  std::function<asio::awaitable<Json>()> read;
};

// How a family reads the funding records.
enum class FundRecord {
  // The rate record: a rate missing keeps the last one, a time missing
  // stands ten minutes ahead.
  current,
  // The older record: taken only with both its rate and its time.
  legacy,
};

// The body every spread strategy has, whatever its root: the order lock,
// the hit counters, the funding refresh, equal sizing and the order-phase
// reports. A root says where its run core, its lock, its counters and its
// legs are, and how it reports.
class SpreadBody {
 public:
  virtual ~SpreadBody() = default;

  // ---- the order lock ----
  // Takes the lock; false, changing nothing, while it is held or the run is down.
  bool lock_for_order();
  void unlock_for_order();
  bool order_locked() const;
  // Waits (at most `limit_seconds`) for the lock and takes it; false when
  // the wait ran out or the run went down (a stop ends the wait at once).
  asio::awaitable<bool> must_lock_for_order(double limit_seconds = 60);
  // The close-out's: waits until an operation in flight frees the lock (it
  // does on every way out), then holds it, also on a stopped strategy.
  asio::awaitable<void> hold_lock_for_close_out();

  // ---- the hit counters ----
  // Clears the counts and the live ratios of the spread check.
  void reset_check_number();

  // ---- the funding refresh ----
  // Asks the contract legs' rates (when the family wants them); a failure
  // is the family's to tell.
  virtual asio::awaitable<void> update_fund_ratio();
  // A funding condition is set, or the family always follows the rates.
  virtual bool wants_fund_ratio() const { return true; }

  // ---- sizing ----
  // Sizes the primary and secondary legs to one coin amount or one value
  // within both pairs' limits, from the budget of one leg (a request without
  // its own mode takes is_equal_amount); raises std::invalid_argument for a
  // price of 0 or less.
  LegSizingResult get_equal_data(double primary_price, double secondary_price, const LegSizingRequest& request) const;
  // The same for a round whose legs are given: each leg rounds to the steps
  // of its own pair (a low-direction round hands the legs in swapped).
  LegSizingResult get_equal_data(const OrderPtr& primary_leg, const OrderPtr& secondary_leg, double primary_price,
                                 double secondary_price, const LegSizingRequest& request) const;

  // ---- order-phase reports ----
  // "start" as an opening or closing begins.
  asio::awaitable<void> send_create_start();
  // Hands off the wait for "finish".
  asio::awaitable<void> send_create_finish();
  // Marks the phase ended; the first waiter sends one "finish" once no phase
  // has begun for `stop_state_send_interval` seconds (or the run stopped),
  // looking once a second as a pass of the run's core; a later call during
  // the wait only restarts the quiet time.
  asio::awaitable<void> send_create_finish_thread();

  bool is_equal_amount = false;
  // When the last phase began or ended: a wall stamp for what compares it
  // with other stamps, and the same instant on the steady clock, which
  // measures the quiet time.
  std::int64_t last_op_state_time = 0;
  double last_op_state_steady = 0;
  bool is_creating = false;
  bool is_sending_stop = false;
  std::int64_t stop_state_send_interval = 10;
  // The phases ended so far, and how many of them a "finish" sent or on its
  // way covers: a waiter whose phases an earlier finish covered sends none.
  std::uint64_t phases_ended = 0;
  std::uint64_t phases_told = 0;

 protected:
  // ---- what a root says ----
  virtual runtime::core::Core& run_core() = 0;
  const runtime::core::Core& run_core() const { return const_cast<SpreadBody*>(this)->run_core(); }
  virtual OrderLock& order_lock_of() = 0;
  const OrderLock& order_lock_of() const { return const_cast<SpreadBody*>(this)->order_lock_of(); }
  // What keeps the strategy alive over a suspension.
  virtual std::shared_ptr<void> keep_alive() = 0;
  // The counts of its spread check.
  virtual std::vector<std::int64_t*> hit_counts() = 0;
  // The live ratios of its spread check, cleared with the counts.
  virtual void clear_live_ratios() {}
  // Its contract legs for the refresh, and the records it reads.
  virtual std::vector<FundLeg> fund_legs() = 0;
  virtual FundRecord fund_record() const { return FundRecord::current; }
  // A refresh failed with `message`.
  virtual void fund_ratio_failed(const std::string& message) = 0;
  // The primary and secondary legs' order objects, for equal sizing.
  virtual std::pair<OrderPtr, OrderPtr> sized_legs() const = 0;
  // Hands `work` to the run's task group, never awaited.
  virtual void hand_off(asio::awaitable<void> work, std::string name) = 0;
  // Sends one order-phase state ("start" or "finish").
  virtual asio::awaitable<void> phase_state(std::string state) = 0;
};

class SpreadEngine : public BaseStrategy, public SpreadBody {
 public:
  SpreadEngine(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- dispatch ----
  // Takes the lock (nothing when refused), awaits `hook` and frees the lock.
  // A failed hook is reported and stops the strategy first; the lock then
  // goes free as well, and since it refuses a stopped strategy nothing
  // trades again.
  asio::awaitable<void> dispatch(std::function<asio::awaitable<void>()> hook);
  // dispatch for an opening: none while a leg's order failed earlier in the
  // run (a maker-first round would place its maker leg alone and leave it
  // unhedged), told once in the local log. Closings still run.
  asio::awaitable<void> dispatch_opening(std::function<asio::awaitable<void>()> hook);

  // ---- the manual-operation queue ----
  // Queues one operation; refused with 10016 once `op_list_limit` wait.
  void queue_position_op(PositionOp entry);
  // Takes the first queued operation under the lock, once every leg has a
  // price, and hands it to `_handler_op_order`; its failure is told on the
  // leg it named.
  asio::awaitable<void> handler_op_thread();
  // The queue's call where it needs no wait: true when there is nothing to
  // run now (the call would return at once), false for the call.
  bool quiet_op_thread() const;
  // One manual position order; nothing here.
  virtual asio::awaitable<void> _handler_op_order(std::string identifier, double sheet, std::string side,
                                                  std::string op);

  // ---- the close-out at exit ----
  // With "sellWhenStopped" "1": under the lock, the class's closing round in
  // close-out mode until every leg the family counts is closed, the round
  // says no, or the attempts are used up; what is left then is told.
  asio::awaitable<void> close_all();

  // ---- the funding refresh ----
  // A funding condition is set on either side: the refresh asks the rates.
  bool wants_fund_ratio() const override;

  // A new run clears what the last one left (a leg's failed order).
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;

  // How init_conf and the pair switch build the order objects; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ==== the strategy's state ====
  double open_ratio = 0;
  double close_ratio = 0;
  double number = 1;
  double total_trade = 0;
  double one_trade = 0;
  double used_trade = 0;
  std::string trade_unit;
  std::optional<std::string> primary_side;
  std::optional<std::string> secondary_side;
  bool is_high = true;
  bool open = true;
  bool close = true;
  double min_multiple = 2;
  bool is_auto_position = true;
  // None: no funding threshold (reported as the empty text).
  std::optional<double> open_fee_ratio;
  // "and", "or" or "" (no funding condition).
  std::string open_op_type;
  // "gt", "lt" or "".
  std::string open_compare_type;
  std::optional<double> close_fee_ratio;
  std::string close_op_type;
  std::string close_compare_type;
  double fund_update_interval = 60;
  std::optional<double> primary_fund_ratio;
  std::optional<std::int64_t> primary_fund_time;
  std::optional<double> secondary_fund_ratio;
  std::optional<std::int64_t> secondary_fund_time;
  OrderLock order_state;
  double check_ratio_interval = 1;
  std::int64_t current_open_number = 0;
  std::int64_t current_close_number = 0;
  std::int64_t book_timeout = 10000;
  std::int64_t book_market_timeout = 5000;
  // A leg's order ended in a program error during this run.
  bool process_error = false;
  std::deque<PositionOp> op_list;

  // ==== bounds the engine keeps; tests shorten them ====
  // Manual operations waiting at most.
  std::size_t op_list_limit = 100;
  // Passes of the close-out at exit.
  std::int64_t close_all_attempts = 1000;
  double close_all_pause = 0.1;

  // The parameter figures were read from the host (before that they are the
  // whole-number defaults and reported so).
  bool conf_loaded = false;

 protected:
  // The failure of an operation or a pass: reported through the primary
  // leg's order object and the strategy stopped as a process error.
  void fail_process(std::exception_ptr error);
  // ---- the body's ----
  void hand_off(asio::awaitable<void> work, std::string name) override;
  runtime::core::Core& run_core() override { return core; }
  OrderLock& order_lock_of() override { return order_state; }
  std::shared_ptr<void> keep_alive() override { return shared_from_this(); }
  std::vector<std::int64_t*> hit_counts() override { return {&current_open_number, &current_close_number}; }
  std::vector<FundLeg> fund_legs() override;
  void fund_ratio_failed(const std::string& message) override;
  std::pair<OrderPtr, OrderPtr> sized_legs() const override { return {primary_order, secondary_order}; }
  asio::awaitable<void> phase_state(std::string state) override;

  // ---- what a family says ----
  // The periodic processes of its run beside the spread check.
  virtual asio::awaitable<void> start_spread_processes();
  // Its legs: the manual queue waits for a price on each, a manual
  // operation's failure is told on the one it names (else the first), and
  // the close-out reads their prices in this order.
  virtual std::vector<OrderPtr> spread_legs() const;
  // The order object of a manual operation's leg.
  OrderPtr leg_named(const std::string& identifier) const;
  // The close-out has nothing left to close.
  virtual bool close_out_done() const;
  // One close-out round on the legs' prices (in `spread_legs` order). Null:
  // nothing could be done now (the close-out pauses); false: it stops; true:
  // it goes on.
  virtual asio::awaitable<Json> close_out_round(const std::vector<double>& prices);
  // What each leg still holds, when the close-out ends with something left.
  virtual std::string close_out_left_text() const;
  // Lines of the close-out's begin and end.
  virtual void close_out_begin() {}
  virtual void close_out_end() {}

 private:
  bool told_process_error = false;
};

// A leg map's "amount"; 0 when it is missing or no number.
double leg_amount(const Json& leg);

}  // namespace dao_v2::strategy::common::spread_engine
