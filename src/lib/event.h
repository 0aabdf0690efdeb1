// An event that coroutines wait for ("send now", "pass ended"): set from any
// thread, each waiter resuming on its own executor, so a wait ends when the
// thing happens instead of at the next look of a poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "lib/periodic.h"

namespace asio = boost::asio;

namespace lib::event {

namespace detail {
struct EventState;
}  // namespace detail

// What ended a wait. When several came at once, `set` wins over the others.
enum class WaitEnd { set, timeout, stopped };

// Manual reset: once set it stays set, and every wait ends at once, until
// reset(). pulse() wakes the waiters of this moment and leaves it clear.
class Event {
 public:
  Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // From any thread.
  void set();
  void reset();
  void pulse();
  bool is_set() const;

  // Ends on the event, on the timeout (through lib::time_util::wait_coarse, so
  // the timeouts of many waiters on one loop share its timers), or at once when
  // the token stops, before or during the wait. A cancellation of the caller
  // passes through as operation_aborted.
  asio::awaitable<WaitEnd> wait_for(std::chrono::milliseconds timeout, lib::periodic::StopToken token = {});
  // The same up to a deadline in steady milliseconds (lib::time_util::steady_seconds
  // times 1000, to the nearest).
  asio::awaitable<WaitEnd> wait_until(std::int64_t deadline_ms, lib::periodic::StopToken token = {});
  // No time limit: the event or the token.
  asio::awaitable<WaitEnd> wait(lib::periodic::StopToken token = {});

 private:
  std::shared_ptr<detail::EventState> state_;
};

}  // namespace lib::event
