#include "conf/loop_config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace conf::loop_config {
namespace {

// What the engine knows of a loop besides asio's own state, kept inside the
// io_context itself so that any handle of the loop sees it.
class LoopState : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit LoopState(asio::execution_context& context) : service(context) {}

  std::mutex mutex;
  bool closed = false;
  bool running = false;

 private:
  void shutdown() override {}
};

LoopState& state_of(asio::io_context& loop) {
  return asio::use_service<LoopState>(static_cast<asio::execution_context&>(loop));
}

// Recorded during static initialisation, which runs on the main thread.
const std::thread::id g_main_thread = std::this_thread::get_id();

thread_local Loop t_running_loop;  // the loop running on this thread now
thread_local Loop t_set_loop;      // the loop set for this thread

// Holds the check for "closed" and the submission together, so nothing slips
// onto a loop that is being closed.
template <class Submit>
void submit(asio::io_context& loop, Submit&& submit_work) {
  LoopState& state = state_of(loop);
  std::lock_guard lock(state.mutex);
  if (state.closed) throw std::runtime_error("Event loop is closed");
  std::forward<Submit>(submit_work)();
}

// Marks the loop as running on the calling thread for the lifetime of the guard.
class RunningGuard {
 public:
  explicit RunningGuard(const Loop& loop) : loop_(loop), state_(state_of(*loop)) {
    if (t_running_loop) {
      throw std::runtime_error("Cannot run the event loop while another loop is running");
    }
    std::lock_guard lock(state_.mutex);
    if (state_.closed) throw std::runtime_error("Event loop is closed");
    if (state_.running) throw std::runtime_error("This event loop is already running");
    state_.running = true;
    t_running_loop = loop_;
  }
  ~RunningGuard() {
    t_running_loop.reset();
    std::lock_guard lock(state_.mutex);
    state_.running = false;
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  Loop loop_;
  LoopState& state_;
};

Loop resolve(Loop loop) { return loop ? loop : get_event_loop(); }

void run_until_stopped(const Loop& loop, bool restart) {
  RunningGuard running(loop);
  // A loop left stopped by an earlier run can run again; a fresh loop thread
  // keeps a stop() that came before it started.
  if (restart && loop->stopped()) loop->restart();
  auto work = asio::make_work_guard(*loop);
  loop->run();
}

asio::thread_pool& default_executor() {
  static asio::thread_pool pool(
      std::min<std::size_t>(32, std::max(1u, std::thread::hardware_concurrency()) + 4));
  return pool;
}

}  // namespace

bool Task::done() const { return state_->done.load(); }

bool Task::cancel() {
  if (state_->done.load()) return false;
  state_->cancel_requested = true;
  auto state = state_;
  // A task whose loop is gone can never resume, so there is nothing to stop.
  if (Loop loop = state->loop.lock()) {
    asio::post(*loop, [state] {
      if (!state->done.load()) state->signal.emit(asio::cancellation_type::terminal);
    });
  }
  return true;
}

Loop get_event_loop() {
  if (t_running_loop) return t_running_loop;
  if (t_set_loop) return t_set_loop;
  if (std::this_thread::get_id() == g_main_thread) {
    t_set_loop = std::make_shared<asio::io_context>(1);
    return t_set_loop;
  }
  throw std::runtime_error("There is no current event loop in thread");
}

void LoopConfig::close(Loop loop) {
  loop = resolve(std::move(loop));
  LoopState& state = state_of(*loop);
  std::lock_guard lock(state.mutex);
  if (state.running) throw std::runtime_error("Cannot close a running event loop");
  state.closed = true;
}

void LoopConfig::run_until_complete(Coroutine tasks, Loop loop) {
  std::vector<TaskItem> items;
  items.emplace_back(std::move(tasks));
  run_until_complete(std::move(items), std::move(loop));
}

void LoopConfig::run_until_complete(Task tasks, Loop loop) {
  std::vector<TaskItem> items;
  items.emplace_back(std::move(tasks));
  run_until_complete(std::move(items), std::move(loop));
}

void LoopConfig::run_until_complete(Coroutine tasks, Loop loop, const std::function<bool()>& idle) {
  loop = resolve(std::move(loop));
  RunningGuard running(loop);
  if (loop->stopped()) loop->restart();
  const std::shared_ptr<Task::State> waited = create_task(std::move(tasks), loop).state_;
  // The work guard keeps the loop from stopping while everything on it waits
  // for the idle step.
  auto work = asio::make_work_guard(*loop);
  while (!waited->done.load()) {
    if (loop->poll_one() > 0) continue;
    if (waited->done.load()) break;
    if (idle()) continue;
    loop->run_one_for(std::chrono::milliseconds(1));
  }
}

void LoopConfig::run_until_complete(std::vector<TaskItem> tasks, Loop loop) {
  loop = resolve(std::move(loop));
  for (const TaskItem& item : tasks) {
    if (const Task* task = std::get_if<Task>(&item); task && task->state_->loop.lock() != loop) {
      throw std::invalid_argument("The task belongs to another event loop");
    }
  }
  RunningGuard running(loop);
  if (loop->stopped()) loop->restart();

  std::vector<std::shared_ptr<Task::State>> waited;
  for (TaskItem& item : tasks) {
    if (Task* task = std::get_if<Task>(&item)) {
      waited.push_back(task->state_);
    } else {
      // Scheduled like a task of its own; its end is all that is kept.
      Task started = create_task(std::move(std::get<Coroutine>(item)), loop);
      waited.push_back(started.state_);
    }
  }
  auto finished = [&waited] {
    return std::all_of(waited.begin(), waited.end(),
                       [](const auto& state) { return state->done.load(); });
  };
  while (!finished()) {
    if (loop->run_one() == 0) {
      throw std::runtime_error("Event loop stopped before Future completed.");
    }
  }
}

void LoopConfig::run_coroutine_thread_safe(Coroutine one_function, Loop loop) {
  loop = resolve(std::move(loop));
  asio::io_context& context = *loop;
  submit(context, [&] {
    // Posted, so that even from the loop's own thread the coroutine begins
    // only after the caller's current step.
    asio::post(context, [&context, coroutine = std::move(one_function)]() mutable {
      asio::co_spawn(context, std::move(coroutine), [](std::exception_ptr) {});
    });
  });
}

Task LoopConfig::create_task(Coroutine one_function, Loop loop) {
  loop = resolve(std::move(loop));
  asio::io_context& context = *loop;
  auto state = std::make_shared<Task::State>();
  state->loop = loop;
  submit(context, [&] {
    asio::post(context, [&context, state, coroutine = std::move(one_function)]() mutable {
      if (state->cancel_requested.load()) {
        state->done = true;
        return;
      }
      asio::co_spawn(context, std::move(coroutine),
                     asio::bind_cancellation_slot(state->signal.slot(),
                                                  [state](std::exception_ptr) { state->done = true; }));
    });
  });
  return Task(std::move(state));
}

void LoopConfig::run_forever(Loop loop) {
  loop = resolve(std::move(loop));
  run_until_stopped(loop, true);
}

void LoopConfig::run_in_executor(Loop loop, std::function<void()> func) {
  if (!loop) throw std::invalid_argument("run_in_executor needs a loop");
  submit(*loop, [&] {
    asio::post(default_executor(), [func = std::move(func)] {
      try {
        func();
      } catch (...) {
        // Nobody waits for the result, so the error has nowhere to go.
      }
    });
  });
}

void LoopConfig::start_new_loop(Loop loop) {
  if (!loop) throw std::invalid_argument("start_new_loop needs a loop");
  t_set_loop = loop;
  std::exception_ptr error;
  try {
    run_until_stopped(loop, false);
  } catch (...) {
    error = std::current_exception();
  }
  close(loop);
  if (error) std::rethrow_exception(error);
}

ThreadLoop LoopConfig::new_thread_loop() {
  auto loop = std::make_shared<asio::io_context>(1);
  std::thread thread([loop] {
    try {
      start_new_loop(loop);
    } catch (const std::exception& error) {
      // The thread ends as the platform ends a thread with an uncaught error:
      // reported on standard error, the process going on.
      std::fprintf(stderr, "Exception in thread: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "Exception in thread\n");
    }
  });
  return ThreadLoop{std::move(loop), std::move(thread)};
}

}  // namespace conf::loop_config
