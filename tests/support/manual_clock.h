// The one clock of the tests: wall and steady time that stand still until the
// test moves them, and waits kept on a deadline queue. Made for an engine
// context, it takes the context's clock slot, so everything the process reads
// through lib::time_util reads it.
//
// Time moves only when the test says so, and every step lets the loop finish
// what is ready first: the code under test has done all it would do at one
// instant before the next comes. Two waits due at one instant end in the order
// they began, each after the loop has run what the one before made ready.
//
// A test drives it in one of three ways:
// - `run(loop, coroutine)` runs the coroutine to its end; inside it,
//   `co_await clock.advance(span)` or `co_await clock.advance_to_next()` moves
//   time. Between steps the loop serves real sockets and other threads, so a
//   test waits for what crosses a socket on an event (`until`), then steps.
// - `drive(loop, coroutine)` also moves time to the next deadline whenever
//   nothing on the loop is ready: for code on one loop and no real sockets.
// - `advance(loop, span)` / `run_until(loop, done)` from the test's own thread,
//   the loop not running.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "conf/loop_config.h"
#include "lib/clock.h"
#include "lib/engine_context.h"

namespace support {

class ManualClock final : public lib::clock::Clock {
 public:
  static constexpr double WALL_START = 1700000000.0;
  static constexpr double STEADY_START = 1.0;

  // A clock that reads `wall` and `steady` seconds now, in `context`'s clock
  // slot while both last (the slot goes back to the real clock when the clock
  // goes; a context that goes first takes the clock with it). The clock does
  // not keep the context alive.
  explicit ManualClock(lib::engine_context::EngineContextPtr context, double wall = WALL_START,
                       double steady = STEADY_START);
  // The same in a context of its own, for tests that have none.
  explicit ManualClock(double wall = WALL_START, double steady = STEADY_START);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  double wall() const override;
  double steady() const override;
  asio::awaitable<void> wait(std::chrono::milliseconds duration, asio::cancellation_slot slot) override;

  // Time moved since the clock was made; a jump of one reading leaves it alone.
  std::chrono::milliseconds elapsed() const;
  // A setting of one clock: the reading moves, no wait is due any sooner.
  void shift_wall(double seconds);
  void shift_steady(double seconds);
  // Both readings `seconds` on, as a suspended machine finds them; no wait ends.
  void shift(double seconds);
  void set_wall(double seconds);
  void set_steady(double seconds);

  // Every wait asked since the clock was made or forget_waits() last ran, in
  // the order asked.
  std::vector<std::chrono::milliseconds> waits() const;
  void forget_waits();
  // Waits not yet due, and the steady reading the earliest falls due at.
  std::size_t pending() const;
  std::optional<double> next_deadline() const;

  // ---- from a coroutine that run() or drive() runs
  // Lets the loop do what is ready, then moves time by `span`, stopping at
  // every deadline on the way to let the loop run what the wait ended.
  asio::awaitable<void> advance(std::chrono::milliseconds span);
  // The same up to the earliest deadline; nothing pending: time stays.
  asio::awaitable<void> advance_to_next();

  // ---- from the test's thread
  template <class T>
  T run(const conf::loop_config::Loop& loop, asio::awaitable<T> coroutine) {
    return run_with(loop, std::move(coroutine), false);
  }
  // Like run(), moving time to the next deadline whenever the loop is idle;
  // fails once nothing is left to run or wake, or after `limit` of moved time.
  template <class T>
  T drive(const conf::loop_config::Loop& loop, asio::awaitable<T> coroutine) {
    return run_with(loop, std::move(coroutine), true);
  }
  std::chrono::milliseconds limit{std::chrono::hours(24)};

  // Runs the loop's ready work, then moves time by `span` step by step.
  void advance(asio::io_context& loop, std::chrono::milliseconds span);
  // Runs `loop` until `done`, moving time to the next deadline whenever the
  // loop is idle; false when nothing is left to run or wake, or once
  // `bound` of time has been moved.
  bool run_until(asio::io_context& loop, const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::hours(1));

 private:
  struct Sleeper;
  struct Step;

  template <class T>
  T run_with(const conf::loop_config::Loop& loop, asio::awaitable<T> coroutine, bool idle_moves) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
      run_loop(loop, wrap(std::move(coroutine), error), idle_moves);
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<T> result;
      run_loop(loop, wrap_value(std::move(coroutine), result, error), idle_moves);
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
  }
  static asio::awaitable<void> wrap(asio::awaitable<void> inner, std::exception_ptr& error);
  template <class T>
  static asio::awaitable<void> wrap_value(asio::awaitable<T> inner, std::optional<T>& result,
                                          std::exception_ptr& error) {
    try {
      result = co_await std::move(inner);
    } catch (...) {
      error = std::current_exception();
    }
  }
  void run_loop(const conf::loop_config::Loop& loop, asio::awaitable<void> coroutine, bool idle_moves);
  // One move of time while the loop is idle: the earliest deadline up to
  // `target`, its wait ended; else `target` itself. True while time moved
  // to a deadline (the caller drains the loop and asks again).
  bool step_towards(std::int64_t target);
  asio::awaitable<void> step_to(std::int64_t target);
  bool idle(bool idle_moves);
  void release_step();
  void take_slot(lib::engine_context::EngineContext& context);
  // Ends a parked wait, from whatever thread the step runs on.
  static void wake(const std::shared_ptr<Sleeper>& sleeper);

  lib::engine_context::EngineContextPtr own_context_;
  std::weak_ptr<lib::engine_context::EngineContext> context_;
  mutable std::mutex mutex_;
  std::int64_t elapsed_ms_ = 0;
  double wall_base_;
  double steady_base_;
  std::uint64_t next_order_ = 0;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::weak_ptr<Sleeper>> sleepers_;
  std::shared_ptr<Step> step_;
  std::vector<std::chrono::milliseconds> asked_;
  std::int64_t moved_since_run_ = 0;
};

}  // namespace support
