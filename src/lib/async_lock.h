// An awaitable mutual exclusion with a timed acquire, for coroutines that must
// not refresh the same thing twice at once but must not wait long for it either.
//
// Waiters are served in arrival order and the lock passes straight from the
// holder to the first waiter, so a newcomer never overtakes the queue. A
// release wakes its waiter at once; the time-out runs through
// lib::time_util::wait_for, so tests drive it by hand. A waiter that times out
// or is cancelled leaves the queue as if it had never come.
//
// The state is guarded by a mutex, and a waiter is always resumed on its own
// executor, so holders and waiters may sit on different loops. The lock must
// outlive every acquire in progress (hold it by shared_ptr across the wait).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/periodic.h"

namespace asio = boost::asio;

namespace lib::async_lock {

class AsyncLock {
 public:
  AsyncLock() = default;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // True once the lock is the caller's; false when `timeout` passed first (a
  // timeout of zero or less only takes a free lock). A cancelled acquire
  // raises operation_aborted and holds nothing.
  asio::awaitable<bool> acquire(std::chrono::milliseconds timeout);
  // The same, false as well once `stop` is requested, before the call or
  // during the wait (which then ends at once).
  asio::awaitable<bool> acquire(std::chrono::milliseconds timeout, lib::periodic::StopToken stop);
  // Takes the lock when it is free and nobody waits for it; never suspends.
  bool try_acquire();
  // Hands the lock to the first waiter, or frees it. Raises std::logic_error
  // when the lock is not held.
  void release();
  bool locked() const;
  // Coroutines queued for the lock now.
  std::size_t waiting() const;

  // Releases on destruction what it holds; empty when the acquire timed out.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    explicit operator bool() const { return lock_ != nullptr; }
    void unlock();

   private:
    friend class AsyncLock;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_ = nullptr;
  };
  // acquire() whose result releases itself.
  asio::awaitable<Guard> acquire_guard(std::chrono::milliseconds timeout);

  struct Waiter;

 private:
  void forget(const std::shared_ptr<Waiter>& waiter);

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// One lock per key, made on first use. Not synchronised: its owner guards it
// together with whatever the keys stand for.
class LockRegistry {
 public:
  std::shared_ptr<AsyncLock> get(const std::string& key);
  // The key's lock, or null; makes none.
  std::shared_ptr<AsyncLock> find(const std::string& key) const;
  bool contains(const std::string& key) const { return locks_.count(key) != 0; }
  void erase(const std::string& key) { locks_.erase(key); }
  void clear() { locks_.clear(); }
  std::vector<std::string> keys() const;
  std::size_t size() const { return locks_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<AsyncLock>> locks_;
};

}  // namespace lib::async_lock
