#include "lib/event.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/time_util.h"

namespace lib::event {

namespace detail {

// One wait in progress. Its signal and flags belong to its executor's thread.
struct EventWaiter {
  explicit EventWaiter(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  asio::cancellation_signal signal;
  bool done = false;
  bool woken = false;
};

struct EventState {
  mutable std::mutex mutex;
  bool set = false;
  std::vector<std::shared_ptr<EventWaiter>> waiters;
};

}  // namespace detail

namespace {

using detail::EventState;
using detail::EventWaiter;

// Registers the waiter unless the event is set already.
bool enlist(EventState& state, const std::shared_ptr<EventWaiter>& waiter) {
  std::lock_guard lock(state.mutex);
  if (state.set) return false;
  state.waiters.push_back(waiter);
  return true;
}

void withdraw(EventState& state, const std::shared_ptr<EventWaiter>& waiter) {
  std::lock_guard lock(state.mutex);
  std::erase(state.waiters, waiter);
}

void wake(std::vector<std::shared_ptr<EventWaiter>> waiters) {
  for (auto& waiter : waiters) {
    asio::post(waiter->executor, [waiter] {
      if (waiter->done) return;
      waiter->woken = true;
      waiter->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

bool state_is_set(const EventState& state) {
  std::lock_guard lock(state.mutex);
  return state.set;
}

// A timed wait answering `slot`; `duration` is 0 for no time limit.
using SlotWait = asio::awaitable<void> (*)(std::chrono::milliseconds, asio::cancellation_slot);

// A wait that only its slot ends.
asio::awaitable<void> endless(std::chrono::milliseconds, asio::cancellation_slot slot) {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::bind_cancellation_slot(slot, asio::use_awaitable));
}

// The event, the token's stop and a cancellation of the caller all reach the
// wait through the waiter's one signal, with no task of its own between.
asio::awaitable<WaitEnd> wait_on(std::shared_ptr<EventState> state, std::chrono::milliseconds duration,
                                 lib::periodic::StopToken token, SlotWait sleep) {
  if (state_is_set(*state)) co_return WaitEnd::set;
  if (token.stop_requested()) co_return WaitEnd::stopped;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<EventWaiter>(executor);
  if (!enlist(*state, waiter)) co_return WaitEnd::set;
  const lib::periodic::StopHook stop(token, executor, [waiter] {
    if (!waiter->done) waiter->signal.emit(asio::cancellation_type::terminal);
  });

  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer_slot = outer.slot();
  if (outer_slot.is_connected()) {
    outer_slot.assign([waiter](asio::cancellation_type type) {
      if (!waiter->done) waiter->signal.emit(type);
    });
  }
  std::exception_ptr error;
  // A token that stopped between the look above and the hook has no hook to call.
  if (stop.armed() || !token.stop_requested()) {
    try {
      co_await sleep(duration, waiter->signal.slot());
    } catch (...) {
      error = std::current_exception();
    }
  }
  waiter->done = true;
  if (outer_slot.is_connected()) outer_slot.clear();
  withdraw(*state, waiter);
  if (outer.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (waiter->woken || state_is_set(*state)) co_return WaitEnd::set;
  if (token.stop_requested()) co_return WaitEnd::stopped;
  if (error) std::rethrow_exception(error);
  co_return WaitEnd::timeout;
}

}  // namespace

Event::Event() : state_(std::make_shared<EventState>()) {}

void Event::set() {
  std::vector<std::shared_ptr<EventWaiter>> woken;
  {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    woken.swap(state_->waiters);
  }
  wake(std::move(woken));
}

void Event::reset() {
  std::lock_guard lock(state_->mutex);
  state_->set = false;
}

void Event::pulse() {
  std::vector<std::shared_ptr<EventWaiter>> woken;
  {
    std::lock_guard lock(state_->mutex);
    woken.swap(state_->waiters);
  }
  wake(std::move(woken));
}

bool Event::is_set() const { return state_is_set(*state_); }

asio::awaitable<WaitEnd> Event::wait_for(std::chrono::milliseconds timeout, lib::periodic::StopToken token) {
  const SlotWait coarse = lib::time_util::wait_coarse;
  return wait_on(state_, std::max(timeout, std::chrono::milliseconds(0)), std::move(token), coarse);
}

asio::awaitable<WaitEnd> Event::wait_until(std::int64_t deadline_ms, lib::periodic::StopToken token) {
  const std::int64_t now_ms = lib::time_util::steady_milliseconds();
  const std::chrono::milliseconds left(deadline_ms - now_ms);
  return wait_for(left, std::move(token));
}

asio::awaitable<WaitEnd> Event::wait(lib::periodic::StopToken token) {
  return wait_on(state_, std::chrono::milliseconds(0), std::move(token), endless);
}

}  // namespace lib::event
