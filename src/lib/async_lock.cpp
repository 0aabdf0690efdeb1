#include "lib/async_lock.h"

#include <algorithm>
#include <stdexcept>
#include <boost/system/system_error.hpp>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/time_util.h"

namespace lib::async_lock {

namespace {

enum WaiterState : int { WAITING, GRANTED, TIMED_OUT, CANCELLED };

}  // namespace

// One queued acquire. Its state changes once, from WAITING, and whoever makes
// that change wakes it; the timer never expires by itself, it is only cancelled.
struct AsyncLock::Waiter {
  explicit Waiter(const asio::any_io_executor& executor)
      : executor(executor), wake(executor, asio::steady_timer::time_point::max()) {}

  bool leave(int to) {
    int expected = WAITING;
    return state.compare_exchange_strong(expected, to);
  }
  // On the waiter's own executor: resume it and stop its time-out.
  static void wake_up(std::shared_ptr<Waiter> waiter) {
    auto executor = waiter->executor;
    asio::dispatch(executor, [waiter = std::move(waiter)] {
      waiter->wake.cancel();
      waiter->stop_the_timeout();
    });
  }
  // Only while the time-out still runs: its handler is gone once it ended.
  void stop_the_timeout() {
    if (!timeout_ended) stop_timeout.emit(asio::cancellation_type::terminal);
  }

  asio::any_io_executor executor;
  asio::steady_timer wake;
  asio::cancellation_signal stop_timeout;
  std::atomic<int> state{WAITING};
  bool timeout_ended = false;  // touched on `executor` only
};

namespace {

using Waiter = AsyncLock::Waiter;

asio::awaitable<void> expire(std::shared_ptr<Waiter> waiter, std::chrono::milliseconds timeout) {
  bool stopped = false;
  try {
    co_await lib::time_util::wait_for(timeout);
  } catch (...) {
    stopped = true;  // the wait ended otherwise
  }
  waiter->timeout_ended = true;
  if (!stopped && waiter->leave(TIMED_OUT)) waiter->wake.cancel();
}

}  // namespace

asio::awaitable<bool> AsyncLock::acquire(std::chrono::milliseconds timeout) {
  return acquire(timeout, lib::periodic::StopToken());
}

bool AsyncLock::try_acquire() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (locked_ || !queue_.empty()) return false;
  locked_ = true;
  return true;
}

asio::awaitable<bool> AsyncLock::acquire(std::chrono::milliseconds timeout, lib::periodic::StopToken stop) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (stop.stop_requested()) co_return false;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!locked_ && queue_.empty()) {
      locked_ = true;
      co_return true;
    }
    if (timeout.count() <= 0) co_return false;
    waiter = std::make_shared<Waiter>(executor);
    queue_.push_back(waiter);
  }

  // Whatever way this frame ends (also destroyed unresumed with its loop), the
  // queue keeps no trace of it and a lock granted too late is passed on.
  struct Leave {
    AsyncLock* lock;
    std::shared_ptr<Waiter> waiter;
    bool keep = false;
    bool resumed = false;  // a frame destroyed unresumed must not touch its time-out
    ~Leave() {
      if (waiter->leave(CANCELLED) && resumed) waiter->stop_the_timeout();
      lock->forget(waiter);
      if (waiter->state.load() == GRANTED && !keep) lock->release();
    }
  } leave{this, waiter};

  asio::co_spawn(waiter->executor, expire(waiter, timeout),
                 asio::bind_cancellation_slot(waiter->stop_timeout.slot(), asio::detached));
  // A stop leaves the queue as a time-out would, at once.
  const lib::periodic::StopHook stopped(stop, executor, [waiter] {
    if (waiter->leave(CANCELLED)) Waiter::wake_up(waiter);
  });
  if (!stopped.armed() && stop.stop_requested() && waiter->leave(CANCELLED)) Waiter::wake_up(waiter);
  while (waiter->state.load() == WAITING) {
    co_await waiter->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    leave.resumed = true;
    if (waiter->state.load() != WAITING) break;
    // Woken with no change of state: the caller cancelled this acquire.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none && waiter->leave(CANCELLED)) {
      waiter->stop_the_timeout();
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  if (waiter->state.load() == GRANTED) {
    leave.keep = true;
    co_return true;
  }
  co_return false;
}

void AsyncLock::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!locked_) throw std::logic_error("release of an unlocked AsyncLock");
    while (!queue_.empty()) {
      std::shared_ptr<Waiter> first = std::move(queue_.front());
      queue_.pop_front();
      if (first->leave(GRANTED)) {
        next = std::move(first);
        break;
      }
    }
    if (!next) locked_ = false;
  }
  if (next) Waiter::wake_up(std::move(next));
}

void AsyncLock::forget(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard<std::mutex> hold(mutex_);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), waiter), queue_.end());
}

bool AsyncLock::locked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return locked_;
}

std::size_t AsyncLock::waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<std::size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const auto& w) { return w->state.load() == WAITING; }));
}

asio::awaitable<AsyncLock::Guard> AsyncLock::acquire_guard(std::chrono::milliseconds timeout) {
  const bool taken = co_await acquire(timeout);
  co_return taken ? Guard(this) : Guard();
}

AsyncLock::Guard& AsyncLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    lock_ = other.lock_;
    other.lock_ = nullptr;
  }
  return *this;
}

void AsyncLock::Guard::unlock() {
  if (lock_ == nullptr) return;
  AsyncLock* lock = lock_;
  lock_ = nullptr;
  lock->release();
}

std::shared_ptr<AsyncLock> LockRegistry::get(const std::string& key) {
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<AsyncLock>();
  return slot;
}

std::shared_ptr<AsyncLock> LockRegistry::find(const std::string& key) const {
  const auto found = locks_.find(key);
  return found == locks_.end() ? nullptr : found->second;
}

std::vector<std::string> LockRegistry::keys() const {
  std::vector<std::string> out;
  out.reserve(locks_.size());
  for (const auto& [key, lock] : locks_) out.push_back(key);
  return out;
}

}  // namespace lib::async_lock
