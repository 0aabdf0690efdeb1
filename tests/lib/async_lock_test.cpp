#include "lib/async_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/time_util.h"
#include "support/manual_clock.h"

using lib::async_lock::AsyncLock;
using lib::async_lock::LockRegistry;
using namespace std::chrono_literals;
using support::ManualClock;
using Waits = std::vector<std::chrono::milliseconds>;

namespace {

// Turns the loop until nothing is ready to run.
void settle(asio::io_context& loop) {
  loop.restart();
  loop.poll();
}

struct Outcome {
  std::optional<bool> taken;
  bool aborted = false;
};

void start_acquire(asio::io_context& loop, AsyncLock& lock, std::chrono::milliseconds timeout, Outcome& out,
                   asio::cancellation_slot slot = {}) {
  auto run = [](AsyncLock& lock, std::chrono::milliseconds timeout, Outcome& out) -> asio::awaitable<void> {
    try {
      out.taken = co_await lock.acquire(timeout);
    } catch (const boost::system::system_error& error) {
      out.aborted = error.code() == asio::error::operation_aborted;
    }
  };
  asio::co_spawn(loop, run(lock, timeout, out), asio::bind_cancellation_slot(slot, asio::detached));
}

TEST(AsyncLockTest, FreeLockIsTakenAtOnceAndReleaseOfAFreeLockIsRefused) {
  asio::io_context loop;
  ManualClock clock;
  AsyncLock lock;
  Outcome first;
  start_acquire(loop, lock, 100ms, first);
  settle(loop);
  EXPECT_EQ(first.taken, true);
  EXPECT_TRUE(lock.locked());
  EXPECT_TRUE(clock.waits().empty());  // nothing to wait for, no time-out started
  lock.release();
  EXPECT_FALSE(lock.locked());
  EXPECT_THROW(lock.release(), std::logic_error);
}

TEST(AsyncLockTest, WaitersAreServedInArrivalOrderAndNewcomersQueueBehindThem) {
  asio::io_context loop;
  ManualClock clock;
  AsyncLock lock;
  ASSERT_TRUE(lock.locked() == false);
  Outcome holder;
  start_acquire(loop, lock, 0ms, holder);
  settle(loop);
  ASSERT_EQ(holder.taken, true);

  std::vector<int> order;
  auto waiter = [](AsyncLock& lock, int id, std::vector<int>& order) -> asio::awaitable<void> {
    if (co_await lock.acquire(10s)) {
      order.push_back(id);
      lock.release();
    }
  };
  for (int id = 1; id <= 3; ++id) asio::co_spawn(loop, waiter(lock, id, order), asio::detached);
  settle(loop);
  EXPECT_EQ(lock.waiting(), 3u);

  lock.release();
  // The lock went straight to the first waiter: a try-lock in the same turn fails.
  Outcome newcomer;
  start_acquire(loop, lock, 0ms, newcomer);
  settle(loop);
  EXPECT_EQ(newcomer.taken, false);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_EQ(clock.pending(), 0u);  // every time-out was stopped by its grant
}

TEST(AsyncLockTest, TimedOutWaiterLeavesNoTraceAndNeverReceivesTheLock) {
  asio::io_context loop;
  ManualClock clock;
  AsyncLock lock;
  Outcome holder, short_wait, long_wait;
  start_acquire(loop, lock, 0ms, holder);
  start_acquire(loop, lock, 100ms, short_wait);
  start_acquire(loop, lock, 10s, long_wait);
  settle(loop);
  ASSERT_EQ(holder.taken, true);
  EXPECT_EQ(clock.waits(), (Waits{100ms, 10s}));

  // Not a millisecond before its time-out the waiter still waits.
  clock.advance(loop, 99ms);
  EXPECT_FALSE(short_wait.taken.has_value());
  clock.advance(loop, 1ms);
  EXPECT_EQ(short_wait.taken, false);
  EXPECT_FALSE(long_wait.taken.has_value());
  EXPECT_EQ(lock.waiting(), 1u);

  lock.release();  // skips the one that gave up
  settle(loop);
  EXPECT_EQ(long_wait.taken, true);
  lock.release();
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(AsyncLockTest, AStopEndsTheWaitAtOnceAndATryTakesOnlyAFreeUnqueuedLock) {
  asio::io_context loop;
  ManualClock clock;
  AsyncLock lock;
  ASSERT_TRUE(lock.try_acquire());
  EXPECT_FALSE(lock.try_acquire());
  lib::periodic::StopSource source;
  std::optional<bool> stopped, next;
  auto wait = [](AsyncLock& lock, lib::periodic::StopToken token, std::optional<bool>& out) -> asio::awaitable<void> {
    out = co_await lock.acquire(10s, token);
  };
  asio::co_spawn(loop, wait(lock, source.token(), stopped), asio::detached);
  asio::co_spawn(loop, wait(lock, lib::periodic::StopToken(), next), asio::detached);
  settle(loop);
  ASSERT_EQ(lock.waiting(), 2u);

  source.request_stop();
  settle(loop);
  EXPECT_EQ(stopped, false);  // no time went by
  EXPECT_EQ(lock.waiting(), 1u);
  EXPECT_EQ(clock.pending(), 1u);  // its time-out went with it
  // The lock is held and one waits: a try fails even once the lock is passed on.
  lock.release();
  EXPECT_FALSE(lock.try_acquire());
  settle(loop);
  EXPECT_EQ(next, true);
  lock.release();

  // A token stopped before the call takes not even a free lock.
  std::optional<bool> late;
  asio::co_spawn(loop, wait(lock, source.token(), late), asio::detached);
  settle(loop);
  EXPECT_EQ(late, false);
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(lock.try_acquire());
}

TEST(AsyncLockTest, CancelledWaiterLeavesTheQueueAndTheLockStaysConsistent) {
  asio::io_context loop;
  ManualClock clock;
  AsyncLock lock;
  Outcome holder, cancelled, next;
  asio::cancellation_signal signal;
  start_acquire(loop, lock, 0ms, holder);
  start_acquire(loop, lock, 10s, cancelled, signal.slot());
  start_acquire(loop, lock, 10s, next);
  settle(loop);
  ASSERT_EQ(lock.waiting(), 2u);

  signal.emit(asio::cancellation_type::terminal);
  settle(loop);
  EXPECT_TRUE(cancelled.aborted);
  EXPECT_FALSE(cancelled.taken.has_value());
  EXPECT_EQ(lock.waiting(), 1u);
  EXPECT_EQ(clock.pending(), 1u);  // its time-out went with it

  lock.release();
  settle(loop);
  EXPECT_EQ(next.taken, true);
  lock.release();
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLockTest, GuardReleasesOnEveryWayOutAndIsEmptyAfterATimeOut) {
  asio::io_context loop;
  ManualClock clock;
  AsyncLock lock;
  std::optional<bool> second_guard;
  auto body = [](AsyncLock& lock, std::optional<bool>& second_guard) -> asio::awaitable<void> {
    try {
      auto guard = co_await lock.acquire_guard(1s);
      EXPECT_TRUE(guard);
      throw std::runtime_error("fetch failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(lock.locked());
    auto held = co_await lock.acquire_guard(1s);
    auto other = co_await lock.acquire_guard(0ms);
    second_guard = static_cast<bool>(other);
  };
  asio::co_spawn(loop, body(lock, second_guard), asio::detached);
  settle(loop);
  EXPECT_EQ(second_guard, false);
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLockTest, RealClockTimesOutAndAGrantStopsItsTimeOut) {
  lib::time_util::reset_for_tests();
  asio::io_context loop;
  AsyncLock lock;
  Outcome holder, short_wait, long_wait;
  start_acquire(loop, lock, 0ms, holder);
  start_acquire(loop, lock, 20ms, short_wait);
  start_acquire(loop, lock, 60s, long_wait);
  asio::steady_timer later(loop, 200ms);
  later.async_wait([&](boost::system::error_code) { lock.release(); });
  const auto start = std::chrono::steady_clock::now();
  loop.run();  // returns only once no time-out is left running
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(short_wait.taken, false);
  EXPECT_EQ(long_wait.taken, true);
  EXPECT_TRUE(lock.locked());
}

TEST(AsyncLockTest, HolderOnOneLoopWakesAWaiterOnAnother) {
  lib::time_util::reset_for_tests();
  asio::io_context holder_loop, waiter_loop;
  AsyncLock lock;
  Outcome holder, waiter;
  start_acquire(holder_loop, lock, 0ms, holder);
  holder_loop.run();
  ASSERT_EQ(holder.taken, true);
  start_acquire(waiter_loop, lock, 30s, waiter);
  std::thread waiting([&] { waiter_loop.run(); });
  // The waiter's loop runs this after the acquire has reached its wait.
  std::promise<std::size_t> queued;
  asio::post(waiter_loop, [&] { queued.set_value(lock.waiting()); });
  std::future<std::size_t> seen = queued.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen.get(), 1u);
  holder_loop.restart();
  asio::post(holder_loop, [&] { lock.release(); });
  holder_loop.run();
  waiting.join();
  EXPECT_EQ(waiter.taken, true);
}

TEST(AsyncLockTest, LoopEndingUnderAWaiterLeavesTheLockUsable) {
  ManualClock clock;
  AsyncLock lock;
  Outcome holder, abandoned;
  {
    asio::io_context loop;
    start_acquire(loop, lock, 0ms, holder);
    start_acquire(loop, lock, 10s, abandoned);
    settle(loop);
    ASSERT_EQ(lock.waiting(), 1u);
  }
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_EQ(clock.pending(), 0u);  // its time-out went with the loop
  lock.release();
  EXPECT_FALSE(lock.locked());
}

TEST(LockRegistryTest, OneLockPerKeyMadeOnFirstUse) {
  LockRegistry registry;
  auto a = registry.get("a");
  EXPECT_EQ(registry.get("a"), a);
  EXPECT_NE(registry.get("b"), a);
  registry.erase("a");
  EXPECT_FALSE(registry.contains("a"));
  EXPECT_NE(registry.get("a"), a);  // a holder of the old one keeps it; newcomers get a new lock
  EXPECT_EQ(registry.size(), 2u);
}

}  // namespace
