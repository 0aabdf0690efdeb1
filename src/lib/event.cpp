#include "lib/event.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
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

// A wait that only a cancellation ends.
asio::awaitable<void> endless(std::chrono::milliseconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// The token's stop reaches the sleep through sleep_for; the event and a
// cancellation of the caller reach it through the waiter's signal.
asio::awaitable<WaitEnd> wait_on(std::shared_ptr<EventState> state, std::chrono::milliseconds duration,
                                 lib::periodic::StopToken token, lib::periodic::Wait sleep) {
  if (state_is_set(*state)) co_return WaitEnd::set;
  if (token.stop_requested()) co_return WaitEnd::stopped;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<EventWaiter>(executor);
  if (!enlist(*state, waiter)) co_return WaitEnd::set;

  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer_slot = outer.slot();
  if (outer_slot.is_connected()) {
    outer_slot.assign([waiter](asio::cancellation_type type) {
      if (!waiter->done) waiter->signal.emit(type);
    });
  }
  bool slept = false;
  std::exception_ptr error;
  try {
    slept = co_await asio::co_spawn(executor, lib::periodic::sleep_for(duration, token, std::move(sleep)),
                                    asio::bind_cancellation_slot(waiter->signal.slot(), asio::use_awaitable));
  } catch (...) {
    error = std::current_exception();
  }
  waiter->done = true;
  if (outer_slot.is_connected()) outer_slot.clear();
  withdraw(*state, waiter);
  if (outer.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (waiter->woken || state_is_set(*state)) co_return WaitEnd::set;
  if (error) std::rethrow_exception(error);
  co_return slept ? WaitEnd::timeout : WaitEnd::stopped;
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
  lib::periodic::Wait coarse = [](std::chrono::milliseconds duration) { return lib::time_util::wait_coarse(duration); };
  return wait_on(state_, std::max(timeout, std::chrono::milliseconds(0)), std::move(token), std::move(coarse));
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
