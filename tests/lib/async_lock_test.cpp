#include "lib/async_lock.h"

#include <gtest/gtest.h>

#include <chrono>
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

using lib::async_lock::AsyncLock;
using lib::async_lock::LockRegistry;
using namespace std::chrono_literals;

namespace {

// Waits that end only when the test says so: each is a timer that the test
// fires; a cancelled wait leaves the list of pending ones.
class HandWait {
 public:
  HandWait() {
    lib::time_util::set_wait_for_tests([this](std::chrono::milliseconds duration) { return wait(duration); });
  }
  ~HandWait() { lib::time_util::reset_for_tests(); }

  // Ends every pending wait no longer than `duration`.
  void fire_up_to(std::chrono::milliseconds duration) {
    for (auto& entry : pending_) {
      auto timer = entry.timer.lock();
      if (timer && entry.duration <= duration) timer->cancel();
    }
  }
  std::size_t pending() const {
    std::size_t n = 0;
    for (const auto& entry : pending_) n += entry.active ? 1 : 0;
    return n;
  }
  std::vector<std::chrono::milliseconds> asked;

 private:
  struct Entry {
    std::chrono::milliseconds duration;
    std::weak_ptr<asio::steady_timer> timer;  // owned by its wait, which goes with the loop
    bool active = true;
  };
  asio::awaitable<void> wait(std::chrono::milliseconds duration) {
    asked.push_back(duration);
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    pending_.push_back({duration, timer});
    const std::size_t index = pending_.size() - 1;
    struct Done {
      HandWait* self;
      std::size_t index;
      ~Done() { self->pending_[index].active = false; }
    } done{this, index};
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A fired wait ends normally; only the waiter's own cancellation raises.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(ec);
  }
  std::vector<Entry> pending_;
};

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
  HandWait hand;
  asio::io_context loop;
  AsyncLock lock;
  Outcome first;
  start_acquire(loop, lock, 100ms, first);
  settle(loop);
  EXPECT_EQ(first.taken, true);
  EXPECT_TRUE(lock.locked());
  EXPECT_TRUE(hand.asked.empty());  // nothing to wait for, no time-out started
  lock.release();
  EXPECT_FALSE(lock.locked());
  EXPECT_THROW(lock.release(), std::logic_error);
}

TEST(AsyncLockTest, WaitersAreServedInArrivalOrderAndNewcomersQueueBehindThem) {
  HandWait hand;
  asio::io_context loop;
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
  EXPECT_EQ(hand.pending(), 0u);  // every time-out was stopped by its grant
}

TEST(AsyncLockTest, TimedOutWaiterLeavesNoTraceAndNeverReceivesTheLock) {
  HandWait hand;
  asio::io_context loop;
  AsyncLock lock;
  Outcome holder, short_wait, long_wait;
  start_acquire(loop, lock, 0ms, holder);
  start_acquire(loop, lock, 100ms, short_wait);
  start_acquire(loop, lock, 10s, long_wait);
  settle(loop);
  ASSERT_EQ(holder.taken, true);
  EXPECT_EQ(hand.asked, (std::vector<std::chrono::milliseconds>{100ms, 10s}));

  hand.fire_up_to(100ms);
  settle(loop);
  EXPECT_EQ(short_wait.taken, false);
  EXPECT_FALSE(long_wait.taken.has_value());
  EXPECT_EQ(lock.waiting(), 1u);

  lock.release();  // skips the one that gave up
  settle(loop);
  EXPECT_EQ(long_wait.taken, true);
  lock.release();
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_EQ(hand.pending(), 0u);
}

TEST(AsyncLockTest, CancelledWaiterLeavesTheQueueAndTheLockStaysConsistent) {
  HandWait hand;
  asio::io_context loop;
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
  EXPECT_EQ(hand.pending(), 1u);  // its time-out went with it

  lock.release();
  settle(loop);
  EXPECT_EQ(next.taken, true);
  lock.release();
  EXPECT_FALSE(lock.locked());
}

TEST(AsyncLockTest, GuardReleasesOnEveryWayOutAndIsEmptyAfterATimeOut) {
  HandWait hand;
  asio::io_context loop;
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
  while (lock.waiting() == 0) std::this_thread::sleep_for(1ms);
  holder_loop.restart();
  asio::post(holder_loop, [&] { lock.release(); });
  holder_loop.run();
  waiting.join();
  EXPECT_EQ(waiter.taken, true);
}

TEST(AsyncLockTest, LoopEndingUnderAWaiterLeavesTheLockUsable) {
  HandWait hand;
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
