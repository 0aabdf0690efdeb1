#include "support/manual_clock.h"

#include <atomic>
#include <cmath>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace support {

// A waiting coroutine parks on a timer of its own loop that only a cancel
// ends: the clock cancels it when the wait falls due (marked `fired`), a
// cancellation of the coroutine when it does not. The coroutine owns it; the
// queue only looks, so a loop torn down with waits parked takes them along.
struct ManualClock::Sleeper {
  explicit Sleeper(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  std::atomic<bool> fired{false};
};

// The test coroutine's request to move time, while the loop runs it.
struct ManualClock::Step {
  std::int64_t target = 0;
  std::shared_ptr<Sleeper> parked;
};

namespace {

std::int64_t to_ms(std::chrono::milliseconds span) { return std::max<std::int64_t>(0, span.count()); }

}  // namespace

ManualClock::ManualClock(lib::engine_context::EngineContextPtr context, double wall, double steady)
    : context_(context), wall_base_(wall), steady_base_(steady) {
  if (!context) throw std::invalid_argument("a manual clock needs an engine context");
  take_slot(*context);
}

ManualClock::ManualClock(double wall, double steady)
    : own_context_(std::make_shared<lib::engine_context::EngineContext>()),
      context_(own_context_),
      wall_base_(wall),
      steady_base_(steady) {
  take_slot(*own_context_);
}

void ManualClock::take_slot(lib::engine_context::EngineContext& context) {
  // The slot holds the clock without owning it: the test does.
  context.get<lib::clock::ClockSlot>().use(std::shared_ptr<lib::clock::Clock>(this, [](lib::clock::Clock*) {}));
}

ManualClock::~ManualClock() {
  const lib::engine_context::EngineContextPtr context = context_.lock();
  if (!context) return;
  lib::clock::ClockSlot& slot = context->get<lib::clock::ClockSlot>();
  if (&slot.clock() == this) slot.use(nullptr);
}

double ManualClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_base_ + static_cast<double>(elapsed_ms_) / 1000.0;
}

double ManualClock::steady() const {
  std::lock_guard lock(mutex_);
  return steady_base_ + static_cast<double>(elapsed_ms_) / 1000.0;
}

std::chrono::milliseconds ManualClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::milliseconds(elapsed_ms_);
}

void ManualClock::shift_wall(double seconds) {
  std::lock_guard lock(mutex_);
  wall_base_ += seconds;
}

void ManualClock::shift_steady(double seconds) {
  std::lock_guard lock(mutex_);
  steady_base_ += seconds;
}

void ManualClock::shift(double seconds) {
  std::lock_guard lock(mutex_);
  wall_base_ += seconds;
  steady_base_ += seconds;
}

void ManualClock::set_wall(double seconds) {
  std::lock_guard lock(mutex_);
  wall_base_ = seconds - static_cast<double>(elapsed_ms_) / 1000.0;
}

void ManualClock::set_steady(double seconds) {
  std::lock_guard lock(mutex_);
  steady_base_ = seconds - static_cast<double>(elapsed_ms_) / 1000.0;
}

std::vector<std::chrono::milliseconds> ManualClock::waits() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void ManualClock::forget_waits() {
  std::lock_guard lock(mutex_);
  asked_.clear();
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mutex_);
  std::size_t live = 0;
  for (const auto& [key, weak] : sleepers_) live += weak.expired() ? 0 : 1;
  return live;
}

std::optional<double> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, weak] : sleepers_) {
    if (!weak.expired()) return steady_base_ + static_cast<double>(key.first) / 1000.0;
  }
  return std::nullopt;
}

asio::awaitable<void> ManualClock::wait(std::chrono::milliseconds duration, asio::cancellation_slot slot) {
  auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor);
  std::pair<std::int64_t, std::uint64_t> key;
  {
    std::lock_guard lock(mutex_);
    key = {elapsed_ms_ + to_ms(duration), next_order_++};
    sleepers_.emplace(key, sleeper);
    asked_.push_back(duration);
  }
  try {
    if (slot.is_connected()) {
      co_await sleeper->timer.async_wait(asio::bind_cancellation_slot(slot, asio::use_awaitable));
    } else {
      co_await sleeper->timer.async_wait(asio::use_awaitable);
    }
  } catch (const boost::system::system_error&) {
    if (!sleeper->fired.load()) {
      // Cancelled before it fell due: it leaves the queue.
      std::lock_guard lock(mutex_);
      sleepers_.erase(key);
      throw;
    }
  }
}

void ManualClock::wake(const std::shared_ptr<Sleeper>& sleeper) {
  sleeper->fired.store(true);
  asio::post(sleeper->timer.get_executor(), [sleeper] { sleeper->timer.cancel(); });
}

bool ManualClock::step_towards(std::int64_t target) {
  std::shared_ptr<Sleeper> due;
  {
    std::lock_guard lock(mutex_);
    while (!sleepers_.empty()) {
      auto first = sleepers_.begin();
      if (first->first.first > target) break;
      due = first->second.lock();
      const std::int64_t at = first->first.first;
      sleepers_.erase(first);
      if (!due) continue;
      if (at > elapsed_ms_) {
        moved_since_run_ += at - elapsed_ms_;
        elapsed_ms_ = at;
      }
      break;
    }
    if (!due) {
      if (target > elapsed_ms_) {
        moved_since_run_ += target - elapsed_ms_;
        elapsed_ms_ = target;
      }
      return false;
    }
  }
  wake(due);
  return true;
}

asio::awaitable<void> ManualClock::step_to(std::int64_t target) {
  auto step = std::make_shared<Step>();
  step->target = target;
  step->parked = std::make_shared<Sleeper>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (step_) throw std::logic_error("the manual clock is moved by one coroutine at a time");
    step_ = step;
  }
  try {
    co_await step->parked->timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    if (!step->parked->fired.load()) {
      std::lock_guard lock(mutex_);
      if (step_ == step) step_.reset();
      throw;
    }
  }
}

asio::awaitable<void> ManualClock::advance(std::chrono::milliseconds span) {
  std::int64_t target = 0;
  {
    std::lock_guard lock(mutex_);
    target = elapsed_ms_ + to_ms(span);
  }
  co_await step_to(target);
}

asio::awaitable<void> ManualClock::advance_to_next() {
  std::int64_t target = 0;
  {
    std::lock_guard lock(mutex_);
    target = elapsed_ms_;
    for (const auto& [key, weak] : sleepers_) {
      if (!weak.expired()) {
        target = key.first;
        break;
      }
    }
  }
  co_await step_to(target);
}

void ManualClock::release_step() {
  std::shared_ptr<Step> step;
  {
    std::lock_guard lock(mutex_);
    step = std::move(step_);
    step_.reset();
  }
  if (step) wake(step->parked);
}

bool ManualClock::idle(bool idle_moves) {
  std::int64_t target = 0;
  bool stepping = false;
  {
    std::lock_guard lock(mutex_);
    stepping = step_ != nullptr;
    if (stepping) target = step_->target;
  }
  if (stepping) {
    if (step_towards(target)) return true;
    release_step();
    return true;
  }
  if (!idle_moves) return false;
  std::int64_t next = 0;
  {
    std::lock_guard lock(mutex_);
    bool found = false;
    for (const auto& [key, weak] : sleepers_) {
      if (!weak.expired()) {
        next = key.first;
        found = true;
        break;
      }
    }
    if (!found) throw std::runtime_error("the coroutine waits, and no wait is left to end");
    if (moved_since_run_ + std::max<std::int64_t>(0, next - elapsed_ms_) > limit.count()) {
      throw std::runtime_error("the coroutine did not end within the manual clock's limit");
    }
  }
  return step_towards(next);
}

asio::awaitable<void> ManualClock::wrap(asio::awaitable<void> inner, std::exception_ptr& error) {
  try {
    co_await std::move(inner);
  } catch (...) {
    error = std::current_exception();
  }
}

void ManualClock::run_loop(const conf::loop_config::Loop& loop, asio::awaitable<void> coroutine, bool idle_moves) {
  {
    std::lock_guard lock(mutex_);
    moved_since_run_ = 0;
  }
  conf::loop_config::LoopConfig::run_until_complete(std::move(coroutine), loop,
                                                    [this, idle_moves] { return idle(idle_moves); });
}

void ManualClock::advance(asio::io_context& loop, std::chrono::milliseconds span) {
  std::int64_t target = 0;
  {
    std::lock_guard lock(mutex_);
    target = elapsed_ms_ + to_ms(span);
  }
  while (true) {
    loop.restart();
    if (loop.poll() > 0) continue;
    if (!step_towards(target)) break;
  }
  loop.restart();
  loop.poll();
}

bool ManualClock::run_until(asio::io_context& loop, const std::function<bool()>& done,
                            std::chrono::milliseconds bound) {
  std::int64_t end = 0;
  {
    std::lock_guard lock(mutex_);
    end = elapsed_ms_ + to_ms(bound);
  }
  while (!done()) {
    loop.restart();
    if (loop.poll() > 0) continue;
    if (done()) break;
    std::int64_t next = 0;
    {
      std::lock_guard lock(mutex_);
      auto live = sleepers_.begin();
      while (live != sleepers_.end() && live->second.expired()) live = sleepers_.erase(live);
      if (live == sleepers_.end() || live->first.first > end) return false;
      next = live->first.first;
    }
    step_towards(next);
  }
  return true;
}

}  // namespace support
