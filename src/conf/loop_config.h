// Every event loop of the engine is created, run, fed across threads and
// closed here; other modules only stop a loop through its own stop().
// A loop is an asio::io_context run by one thread at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

namespace asio = boost::asio;

namespace conf::loop_config {

// The handle of a loop; an empty handle means "the calling thread's current loop".
using Loop = std::shared_ptr<asio::io_context>;
using Coroutine = asio::awaitable<void>;

class LoopConfig;

// A coroutine scheduled on a loop by create_task.
class Task {
 public:
  // The coroutine has ended: returned, raised or was cancelled.
  bool done() const;
  // Asks the coroutine to end; false when it has already ended. It stops at
  // its next suspension with an operation_aborted error, or never starts when
  // the loop has not begun it yet.
  bool cancel();

 private:
  friend class LoopConfig;
  struct State {
    std::weak_ptr<asio::io_context> loop;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel_requested{false};
    asio::cancellation_signal signal;  // touched on the loop's thread only
  };
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

using TaskItem = std::variant<Coroutine, Task>;

// A loop made by new_thread_loop and the thread that runs it. The thread is
// joinable: its owner stops the loop, then joins (or detaches) it.
struct ThreadLoop {
  Loop loop;
  std::thread t;
};

class LoopConfig {
 public:
  LoopConfig() = delete;

  // Closes a loop that is not running; work queued on it never runs, and
  // handing it more work, or running it, is an error from now on.
  static void close(Loop loop = nullptr);

  // Runs the loop on the calling thread until every item has finished. An
  // item's error or result never reaches the caller. Throws when the loop is
  // closed or already running, when a task belongs to another loop, or when
  // the loop is stopped before the items finish.
  static void run_until_complete(Coroutine tasks, Loop loop = nullptr);
  static void run_until_complete(Task tasks, Loop loop = nullptr);
  static void run_until_complete(std::vector<TaskItem> tasks, Loop loop = nullptr);
  // The same for a loop whose time somebody moves by hand: whenever nothing on
  // the loop is ready, `idle` is asked; true means it made something ready,
  // false that the loop waits for outside work (a socket, another thread), a
  // millisecond of real time at a time.
  static void run_until_complete(Coroutine tasks, Loop loop, const std::function<bool()>& idle);

  // Hands the coroutine to the loop from any thread; the loop starts it at its
  // next turn (never inside the caller's current step). Its end and its error
  // are never reported: every coroutine handed over catches its own errors.
  static void run_coroutine_thread_safe(Coroutine one_function, Loop loop = nullptr);

  // Schedules the coroutine on the loop, to start at the loop's next turn.
  // Meant for the loop's own thread.
  static Task create_task(Coroutine one_function, Loop loop = nullptr);

  // Runs the loop on the calling thread until someone stops it.
  static void run_forever(Loop loop = nullptr);

  // Runs the blocking function on the process-wide worker pool; its error is dropped.
  static void run_in_executor(Loop loop, std::function<void()> func);

  // The body of a loop thread: makes the loop current for the thread, runs it
  // until stopped and then closes it, also when running it fails (the error
  // is rethrown after the close).
  static void start_new_loop(Loop loop);

  // A fresh loop and a started thread whose body is start_new_loop(loop).
  // Returns at once; work handed to the loop before it runs waits for it.
  static ThreadLoop new_thread_loop();
};

// The current loop of the calling thread: the loop running on it, else the
// loop set for it by start_new_loop; the main thread gets a default loop on
// first request. Throws std::runtime_error on any other thread without a loop.
Loop get_event_loop();

}  // namespace conf::loop_config
