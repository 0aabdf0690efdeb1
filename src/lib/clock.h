// The engine's clocks behind one interface: the wall clock, the steady clock
// and the waits on a loop. The process reads one clock at a time, the real one
// unless an engine context's clock slot holds another (a test's manual clock,
// the test build's capped waits); lib::time_util reads it for every time and
// wait it hands out.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace asio = boost::asio;

namespace lib::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch, with sub-second resolution.
  virtual double wall() const = 0;
  // Seconds on a clock that no setting of the wall clock moves.
  virtual double steady() const = 0;
  // Suspends the calling coroutine for `duration` on its own loop. A connected
  // `slot` ends the wait early with operation_aborted; an empty one leaves that
  // to the calling coroutine's own cancellation.
  virtual asio::awaitable<void> wait(std::chrono::milliseconds duration, asio::cancellation_slot slot) = 0;
};

// The system's clocks and the loop's own timers.
Clock& real();

// The clock the process reads; none while the real one holds, so that the
// callers can take the real clocks without a virtual call.
Clock* replaced();

// An engine context's clock (`context->get<ClockSlot>()`): the real one until
// `use` hands it another, which the process then reads until the slot goes or
// another takes its place. One replaced clock at a time per process: a second
// slot's `use` takes over from the first.
class ClockSlot {
 public:
  ClockSlot() = default;
  ClockSlot(const ClockSlot&) = delete;
  ClockSlot& operator=(const ClockSlot&) = delete;
  ~ClockSlot();

  // Makes `clock` this slot's clock and the process's; empty: the real one again.
  // Set while no loop reads the clock.
  void use(std::shared_ptr<Clock> clock);
  Clock& clock() const { return held_ ? *held_ : real(); }

 private:
  std::shared_ptr<Clock> held_;
};

}  // namespace lib::clock
