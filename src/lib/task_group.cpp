#include "lib/task_group.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace lib::task_group {

using conf::loop_config::Loop;

namespace detail {

// Something coroutines await the end of. Each waiter is a timer of its own
// executor that waits for ever until the end cancels it there; the list holds
// it weakly, so a waiter whose loop went away leaves nothing to post to.
struct Waitable {
  mutable std::mutex mutex;
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;
};

struct TaskState : Waitable {
  TaskState(const Loop& loop_, std::string name_, bool cancel_on_stop_)
      : loop(loop_), name(std::move(name_)), cancel_on_stop(cancel_on_stop_) {}
  std::weak_ptr<asio::io_context> loop;
  const std::string name;
  const bool cancel_on_stop;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel_requested{false};
  // The loop's thread alone touches these two.
  bool started = false;
  asio::cancellation_signal signal;
  std::exception_ptr error;  // under the lock
};

struct GroupState : Waitable {
  periodic::StopSource stop;                      // under the lock: a reopen replaces it
  bool stopped = false;                           // under the lock
  std::vector<std::shared_ptr<TaskState>> live;  // under the lock
};

}  // namespace detail

namespace {

using detail::GroupState;
using detail::TaskState;
using detail::Waitable;

void wake(Waitable& waitable) {
  std::vector<std::weak_ptr<asio::steady_timer>> woken;
  {
    std::lock_guard lock(waitable.mutex);
    woken.swap(waitable.waiters);
  }
  for (const auto& weak : woken) {
    if (std::shared_ptr<asio::steady_timer> timer = weak.lock()) {
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
  }
}

bool task_ended(const Waitable& waitable) { return static_cast<const TaskState&>(waitable).done.load(); }
bool group_empty(const Waitable& waitable) { return static_cast<const GroupState&>(waitable).live.empty(); }

// Resumes once `ended` holds; it is looked at under the lock, so an end that
// comes between the look and the wait still wakes this waiter.
asio::awaitable<void> await_end(std::shared_ptr<Waitable> waitable, bool (*ended)(const Waitable&)) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(waitable->mutex);
      if (ended(*waitable)) co_return;
      waitable->waiters.push_back(timer);
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    {
      std::lock_guard lock(waitable->mutex);
      std::erase_if(waitable->waiters, [&timer](const auto& weak) { return weak.lock() == timer; });
    }
    // The end and a cancellation of the waiter both abort the timer; only the
    // latter ends the wait with an error.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

void cancel(const std::shared_ptr<TaskState>& task) {
  if (task->done.load()) return;
  task->cancel_requested.store(true);
  if (const Loop loop = task->loop.lock()) {
    asio::post(*loop, [task] {
      if (task->started && !task->done.load()) task->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

void finish(const std::shared_ptr<TaskState>& task, GroupState& group) {
  {
    std::lock_guard lock(task->mutex);
    task->done.store(true);
  }
  wake(*task);
  bool empty = false;
  {
    std::lock_guard lock(group.mutex);
    std::erase(group.live, task);
    empty = group.live.empty();
  }
  if (empty) wake(group);
}

// The task's top: its error stops here, logged and kept, and its end is told
// to whoever waits, on every way out.
asio::awaitable<void> run_task(asio::awaitable<void> work, std::shared_ptr<TaskState> task,
                               std::shared_ptr<GroupState> group) {
  if (!task->cancel_requested.load()) {
    task->started = true;
    std::exception_ptr error;
    try {
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      co_await asio::co_spawn(executor, std::move(work),
                              asio::bind_cancellation_slot(task->signal.slot(), asio::use_awaitable));
    } catch (...) {
      error = std::current_exception();
    }
    if (error && !exception_util::is_cancellation(error)) {
      const std::string message = exception_util::get_msg(error);
      log_util::process_error(task->name.empty() ? message : pyformat("%s: %s", task->name, message));
      std::lock_guard lock(task->mutex);
      task->error = error;
    }
  }
  finish(task, *group);
}

// The task is made in a plain function (GCC 12 warns falsely inside a coroutine).
void start(asio::awaitable<void> work, std::shared_ptr<TaskState> task, std::shared_ptr<GroupState> group,
           Loop loop) {
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(run_task(std::move(work), std::move(task), std::move(group)),
                                                           std::move(loop));
}

}  // namespace

// ---- handle

bool TaskHandle::done() const { return !state_ || state_->done.load(); }

std::exception_ptr TaskHandle::error() const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

void TaskHandle::request_stop() const {
  if (state_) cancel(state_);
}

asio::awaitable<void> TaskHandle::join() const {
  if (!state_ || state_->done.load()) co_return;
  // Named first: GCC 12 destroys a converted co_await operand twice.
  std::shared_ptr<Waitable> task = state_;
  co_await await_end(std::move(task), &task_ended);
}

// ---- group

TaskGroup::TaskGroup() : state_(std::make_shared<GroupState>()) {}

TaskHandle TaskGroup::spawn(asio::awaitable<void> work, SpawnOptions options) {
  Loop loop = options.loop ? std::move(options.loop) : conf::loop_config::get_event_loop();
  auto task = std::make_shared<TaskState>(loop, std::move(options.name), options.on_stop == OnStop::cancel);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return TaskHandle();
    state_->live.push_back(task);
  }
  try {
    start(std::move(work), task, state_, std::move(loop));
  } catch (...) {
    // A closed loop: the task never existed for the waiters either.
    finish(task, *state_);
    throw;
  }
  return TaskHandle(std::move(task));
}

TaskHandle TaskGroup::spawn_every(std::string name, std::chrono::milliseconds period, periodic::Pass pass,
                                  periodic::Options every, SpawnOptions options) {
  if (options.name.empty()) options.name = name;
  return spawn(periodic::run_every(std::move(name), period, token(), std::move(pass), std::move(every)),
               std::move(options));
}

periodic::StopToken TaskGroup::token() const {
  std::lock_guard lock(state_->mutex);
  return state_->stop.token();
}

bool TaskGroup::request_stop() {
  std::vector<std::shared_ptr<TaskState>> cancelled;
  periodic::StopSource stop;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return false;
    state_->stopped = true;
    stop = state_->stop;
    for (const auto& task : state_->live) {
      if (task->cancel_on_stop) cancelled.push_back(task);
    }
  }
  stop.request_stop();
  for (const auto& task : cancelled) cancel(task);
  return true;
}

bool TaskGroup::reopen() {
  std::lock_guard lock(state_->mutex);
  if (!state_->stopped) return false;
  state_->stopped = false;
  state_->stop = periodic::StopSource();
  return true;
}

bool TaskGroup::stop_requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

std::size_t TaskGroup::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->live.size();
}

asio::awaitable<void> TaskGroup::wait() const {
  std::shared_ptr<Waitable> group = state_;
  co_await await_end(std::move(group), &group_empty);
}

}  // namespace lib::task_group
