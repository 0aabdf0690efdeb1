/*
 * Supplies the system-backed clock and the process-wide pointer that can stand in for it. A slot
 * owns its clock, while the pointer merely observes it, so the pointer has to move on before the
 * owner lets go.
 */
#include "lib/clock.h"

#include <atomic>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lib::clock {
namespace {

class RealClock final : public Clock {
 public:
  double wall() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  double steady() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  asio::awaitable<void> wait(std::chrono::milliseconds duration, asio::cancellation_slot slot) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    if (slot.is_connected()) {
      co_await timer.async_wait(asio::bind_cancellation_slot(slot, asio::use_awaitable));
    } else {
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
};

// Does not own the clock; null means the real one.
std::atomic<Clock*> g_replaced{nullptr};

}  // namespace

Clock& real() {
  static RealClock clock;
  return clock;
}

Clock* replaced() { return g_replaced.load(std::memory_order_acquire); }

ClockSlot::~ClockSlot() {
  Clock* mine = held_.get();
  // Clears the pointer if it still names this slot's clock; one installed since by another slot
  // stays.
  if (mine != nullptr) g_replaced.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

void ClockSlot::use(std::shared_ptr<Clock> clock) {
  // The clock given up goes only once the process reads the new one.
  std::shared_ptr<Clock> previous = std::move(held_);
  held_ = std::move(clock);
  if (held_) {
    g_replaced.store(held_.get(), std::memory_order_release);
  } else if (Clock* mine = previous.get(); mine != nullptr) {
    // The local `previous` keeps the old clock alive until after this exchange.
    g_replaced.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
  }
}

}  // namespace lib::clock
