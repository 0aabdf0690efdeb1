// The tasks of one owner (a strategy, an order object): every coroutine the
// owner hands off runs through its group, so a stop reaches all of them and
// the owner can await their end, instead of tasks that nobody can stop or wait
// for. A task is held by its loop, never by the group; the group keeps only
// the small record of each task still running and no reference to its owner,
// whose coroutines keep the owner alive themselves (shared_from_this).
//
// Safe from any thread: the group's lock is never held across a suspension,
// and whatever touches a task's loop objects is posted to that loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "conf/loop_config.h"
#include "lib/periodic.h"

namespace asio = boost::asio;

namespace lib::task_group {

namespace detail {
struct TaskState;
struct GroupState;
}  // namespace detail

// What a stop of the group does to a task besides ending its stoppable sleeps.
enum class OnStop {
  // Only the sleeps of the group's token end; a request in flight runs to its
  // answer, so no placed order or half-written frame is lost to the stop.
  sleeps,
  // Every pending operation of the task is cancelled too (operation_aborted):
  // for tasks that hold nothing a cancellation could leave half done.
  cancel,
};

struct SpawnOptions {
  // The loop the task runs on; empty: the calling thread's current loop.
  conf::loop_config::Loop loop = nullptr;
  // Written before the task's error in the log line.
  std::string name = {};
  OnStop on_stop = OnStop::sleeps;
};

// The join handle of one spawned task. Copies share the task; an empty handle
// (a spawn the group refused) reads as ended.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit operator bool() const { return state_ != nullptr; }
  // The task has ended (returned, failed or was cancelled), or never was.
  bool done() const;
  // The error the task ended with (already logged); none for a clean end or a
  // cancellation.
  std::exception_ptr error() const;
  // Cancels this task alone: its pending operation ends with operation_aborted
  // on the task's own loop; a task not yet begun never begins. From any thread.
  void request_stop() const;
  // Resumes on the caller's executor once the task has ended, at once when it
  // has. A cancellation of the caller passes through as operation_aborted.
  asio::awaitable<void> join() const;

 private:
  friend class TaskGroup;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class TaskGroup {
 public:
  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Hands `work` to its loop as a task of the group; it begins at the loop's
  // next turn, never inside the caller's step. Its error is caught and logged
  // at its top, and kept in its handle. After a stop nothing more begins: the
  // handle is empty. Throws when the loop is closed (nothing is registered).
  TaskHandle spawn(asio::awaitable<void> work, SpawnOptions options = {});
  // The same for `pass` every `period` on the group's token
  // (lib::periodic::run_every with `name` and `every`).
  TaskHandle spawn_every(std::string name, std::chrono::milliseconds period, periodic::Pass pass,
                         periodic::Options every = {}, SpawnOptions options = {});

  // The token the group's tasks sleep on (lib::periodic::sleep_for and friends).
  periodic::StopToken token() const;
  // Ends every sleep on the token at once, cancels the tasks spawned with
  // OnStop::cancel, and refuses new tasks from now on. True for the call that
  // made the request. From any thread.
  bool request_stop();
  bool stop_requested() const;
  // Takes spawns again after a stop, under a fresh token, for an owner that
  // runs again (a strategy's next run); the old token stays stopped, and the
  // tasks still running stay in the group. True when the group was stopped.
  // From any thread.
  bool reopen();
  // The tasks that have not ended yet.
  std::size_t size() const;
  // Resumes on the caller's executor once no task of the group runs, tasks
  // spawned by tasks while it waits included; at once when none runs. Tasks
  // that keep spawning without a stop keep it waiting; a task of the group
  // that awaits it waits for itself. A cancellation of the caller passes
  // through as operation_aborted.
  asio::awaitable<void> wait() const;

 private:
  std::shared_ptr<detail::GroupState> state_;
};

}  // namespace lib::task_group
