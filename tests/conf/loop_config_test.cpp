/*
 * Exercises the running of coroutines on asio event loops through LoopConfig: blocking runs,
 * tasks, hand-over to a loop on another thread, the current loop of a thread, closing, and work on
 * worker threads. The small coroutines at the top suspend a known number of times, fail, or wait
 * for an hour, so a test can tell how far a run got. Results come back through references and
 * promises, hence the locals a coroutine refers to have to outlive its run. Where a loop has its
 * own thread, the test first waits on a promise, then posts a stop and joins.
 */
#include "conf/loop_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

using conf::loop_config::Coroutine;
using conf::loop_config::get_event_loop;
using conf::loop_config::Loop;
using conf::loop_config::LoopConfig;
using conf::loop_config::Task;
using conf::loop_config::TaskItem;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);  // only a hang guard

// No thread runs the new loop yet, so work put on it waits until the test runs it.
Loop fresh_loop() { return std::make_shared<asio::io_context>(); }

// Queues the rest of the coroutine behind the handlers already waiting on its executor, which
// gives those a turn first.
Coroutine yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The text is taken by value because the coroutine runs after the calling expression has ended;
// log is held by reference and must live until the item ends. With yields = 0 the line is written
// in the first step, with 5 after five more turns.
Coroutine append(std::vector<std::string>& log, std::string text, int yields = 0) {
  for (int i = 0; i < yields; ++i) co_await yield_once();
  log.push_back(std::move(text));
}

// Fails after a suspension, so the exception arises in a later handler of the loop and not in the
// item's first step.
Coroutine fail_after_yield() {
  co_await yield_once();
  throw std::runtime_error("inside the item");
}

// A cancelled wait throws out of co_await and a stopped loop leaves the coroutine suspended; in
// both cases resumed stays false.
Coroutine wait_long(bool& resumed) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
  resumed = true;
}

}  // namespace

TEST(RunUntilComplete, SingleCoroutineAndListOfOneAgree) {
  for (bool as_list : {false, true}) {
    std::vector<std::string> log;
    Loop loop = fresh_loop();
    if (as_list) {
      std::vector<TaskItem> items;
      items.emplace_back(append(log, "done", 3));
      LoopConfig::run_until_complete(std::move(items), loop);
    } else {
      LoopConfig::run_until_complete(append(log, "done", 3), loop);
    }
    EXPECT_EQ(log, std::vector<std::string>{"done"}) << as_list;
  }
}

TEST(RunUntilComplete, ErrorOfOneItemNeitherStopsTheWaitNorReachesTheCaller) {
  std::vector<std::string> log;
  Loop loop = fresh_loop();
  std::vector<TaskItem> items;
  items.emplace_back(fail_after_yield());
  items.emplace_back(append(log, "slow", 5));
  items.emplace_back(append(log, "fast", 0));
  EXPECT_NO_THROW(LoopConfig::run_until_complete(std::move(items), loop));
  // The item without yields overtakes the one that yields five times, although it was added later.
  EXPECT_EQ(log, (std::vector<std::string>{"fast", "slow"}));
  // The loop stays usable for a later run.
  LoopConfig::run_until_complete(append(log, "again"), loop);
  EXPECT_EQ(log.back(), "again");
}

TEST(RunUntilComplete, WaitsForTasksAndRefusesTasksOfAnotherLoop) {
  std::vector<std::string> log;
  Loop loop = fresh_loop();
  // With nothing running the loop, the coroutine can't have begun, so done() must be false here.
  Task task = LoopConfig::create_task(append(log, "task", 2), loop);
  EXPECT_FALSE(task.done());
  LoopConfig::run_until_complete(task, loop);
  EXPECT_TRUE(task.done());
  EXPECT_EQ(log, std::vector<std::string>{"task"});

  // The task belongs to a different io_context. Waiting for it on loop could not end, as nothing
  // runs its own loop, so the call has to refuse it.
  Task foreign = LoopConfig::create_task(append(log, "foreign"), fresh_loop());
  EXPECT_THROW(LoopConfig::run_until_complete(foreign, loop), std::invalid_argument);
}

TEST(RunUntilComplete, LoopStoppedBeforeTheItemsEndIsAnError) {
  Loop loop = fresh_loop();
  bool resumed = false;
  std::vector<TaskItem> items;
  // The one-hour timer keeps this item pending when the next one stops the loop, so the run ends
  // with an unfinished item.
  items.emplace_back(wait_long(resumed));
  // The loop is passed as a parameter, not captured: captures live in the lambda object, a
  // temporary that is gone before the body runs, while parameters are copied into the coroutine
  // frame.
  items.emplace_back([](Loop l) -> Coroutine {
    l->stop();
    co_return;
  }(loop));
  EXPECT_THROW(LoopConfig::run_until_complete(std::move(items), loop), std::runtime_error);
  EXPECT_FALSE(resumed);
}

TEST(RunUntilComplete, RefusesToNestInsideARunningLoop) {
  Loop loop = fresh_loop();
  bool refused = false;
  LoopConfig::run_until_complete(
      [](bool& refused) -> Coroutine {
        try {
          // The inner loop is a new one that nothing runs, so what is refused is a second run on a
          // thread that is already running a loop.
          LoopConfig::run_until_complete(yield_once(), std::make_shared<asio::io_context>());
        } catch (const std::runtime_error&) {
          refused = true;
        }
        // Makes the lambda a coroutine, since its body has no other co_ keyword.
        co_return;
      }(refused),
      loop);
  EXPECT_TRUE(refused);
}

TEST(CreateTask, CancelStopsAWaitingTaskAndPreventsAnUnstartedOne) {
  Loop loop = fresh_loop();
  bool resumed = false;
  Task waiting = LoopConfig::create_task(wait_long(resumed), loop);
  LoopConfig::run_until_complete(
      [](Task task) -> Coroutine {
        co_await yield_once();  // the task is now suspended on its timer
        EXPECT_TRUE(task.cancel());
      }(waiting),
      loop);
  // Returns once the task has ended, so the cancellation has been delivered by the time done() is
  // read.
  LoopConfig::run_until_complete(waiting, loop);
  EXPECT_TRUE(waiting.done());
  EXPECT_FALSE(resumed);
  // cancel() tells whether there was still something to cancel: true while the task waited, false
  // now that it has ended.
  EXPECT_FALSE(waiting.cancel());

  std::vector<std::string> log;
  Task unstarted = LoopConfig::create_task(append(log, "ran"), loop);
  // Cancelled before the loop ever ran, the body is not entered and log stays empty; the run below
  // must still return and find the task done.
  EXPECT_TRUE(unstarted.cancel());
  LoopConfig::run_until_complete(unstarted, loop);
  EXPECT_TRUE(unstarted.done());
  EXPECT_TRUE(log.empty());
}

TEST(CreateTask, StartsOnlyAtTheLoopsNextTurn) {
  Loop loop = fresh_loop();
  std::vector<std::string> log;
  LoopConfig::run_until_complete(
      [](std::vector<std::string>& log) -> Coroutine {
        // No loop is given, so the task goes to the one running this coroutine. The polling below
        // keeps the creator alive until the task has written its line, as the run waits for the
        // creator.
        Task task = LoopConfig::create_task(append(log, "task"));
        log.push_back("creator");
        while (!task.done()) co_await yield_once();
      }(log),
      loop);
  EXPECT_EQ(log, (std::vector<std::string>{"creator", "task"}));
}

TEST(RunCoroutineThreadSafe, WorkHandedToAFreshThreadLoopRunsThereAndTheThreadEndsOnStop) {
  auto [loop, thread] = LoopConfig::new_thread_loop();
  std::promise<std::thread::id> ran_on;
  LoopConfig::run_coroutine_thread_safe(
      [](std::promise<std::thread::id>& ran_on) -> Coroutine {
        co_await yield_once();
        ran_on.set_value(std::this_thread::get_id());
      }(ran_on),
      loop);
  // A promise keeps its value, so it doesn't matter if the coroutine has set it before the future
  // is taken.
  auto ran = ran_on.get_future();
  ASSERT_EQ(ran.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(ran.get(), thread.get_id());

  // The raw pointer keeps a handler queued in the io_context from owning that same io_context;
  // loop outlives the handler because the thread is joined first.
  asio::post(*loop, [l = loop.get()] { l->stop(); });
  thread.join();
  // Its thread closed the loop on the way out.
  EXPECT_THROW(LoopConfig::run_coroutine_thread_safe(yield_once(), loop), std::runtime_error);
  EXPECT_THROW(LoopConfig::run_forever(loop), std::runtime_error);
}

TEST(RunCoroutineThreadSafe, WithoutALoopFromALoopThreadStartsAfterTheCallersStep) {
  auto [loop, thread] = LoopConfig::new_thread_loop();
  // The fields are written on the loop's thread alone. Setting finished publishes them, so the
  // test may read them after its wait without a lock.
  struct Seen {
    std::vector<std::string> order;
    std::thread::id inner_thread;
    Loop inner_loop;
    std::promise<void> finished;
  } seen;
  LoopConfig::run_coroutine_thread_safe(
      [](Seen& seen) -> Coroutine {
        // Called on a loop's thread without a loop argument, this queues the coroutine on that
        // loop instead of running it inline.
        LoopConfig::run_coroutine_thread_safe([](Seen& seen) -> Coroutine {
          seen.order.push_back("handed over");
          seen.inner_thread = std::this_thread::get_id();
          seen.inner_loop = get_event_loop();
          // Set last, since the test reads the other fields as soon as this is ready.
          seen.finished.set_value();
          co_return;
        }(seen));
        seen.order.push_back("caller step");
        co_return;
      }(seen),
      loop);
  ASSERT_EQ(seen.finished.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(seen.order, (std::vector<std::string>{"caller step", "handed over"}));
  EXPECT_EQ(seen.inner_thread, thread.get_id());
  EXPECT_EQ(seen.inner_loop, loop);
  asio::post(*loop, [l = loop.get()] { l->stop(); });
  thread.join();
}

TEST(CurrentLoop, MainThreadHasADefaultLoopOtherThreadsMustHaveOne) {
  Loop first = get_event_loop();
  EXPECT_EQ(get_event_loop(), first);
  std::promise<bool> refused;
  // A thread without a loop gets an error here, not a new default loop as the main thread does.
  std::thread([&] {
    try {
      get_event_loop();
      refused.set_value(false);
    } catch (const std::runtime_error&) {
      refused.set_value(true);
    }
  }).join();
  EXPECT_TRUE(refused.get_future().get());

  // The running loop is the current one while it runs.
  Loop loop = fresh_loop();
  Loop seen;
  LoopConfig::run_until_complete(
      [](Loop& seen) -> Coroutine {
        seen = get_event_loop();
        co_return;
      }(seen),
      loop);
  EXPECT_EQ(seen, loop);
  // A run replaces the current loop for its own duration; afterwards the default is back.
  EXPECT_EQ(get_event_loop(), first);
}

TEST(StartNewLoop, ClosesTheLoopAndRethrowsWhenRunningFails) {
  Loop loop = fresh_loop();
  // A plain handler, not a coroutine item, so its exception leaves the loop's run itself.
  asio::post(*loop, [] { throw std::logic_error("raised by a handler"); });
  std::promise<std::string> error;
  // The error is caught on the thread and carried over as text, because an exception escaping a
  // std::thread ends the process.
  std::thread([&] {
    try {
      LoopConfig::start_new_loop(loop);
      error.set_value("");
    } catch (const std::logic_error& e) {
      error.set_value(e.what());
    }
  }).join();
  EXPECT_EQ(error.get_future().get(), "raised by a handler");
  EXPECT_THROW(LoopConfig::create_task(yield_once(), loop), std::runtime_error);
}

TEST(RunForever, RunsUntilStoppedAndCannotBeClosedWhileRunning) {
  Loop loop = fresh_loop();
  bool close_refused = false;
  LoopConfig::run_coroutine_thread_safe(
      [](Loop loop, bool& close_refused) -> Coroutine {
        co_await yield_once();
        try {
          LoopConfig::close(loop);
        } catch (const std::runtime_error&) {
          close_refused = true;
        }
        // Without this stop run_forever would not return.
        loop->stop();
      }(loop, close_refused),
      loop);
  LoopConfig::run_forever(loop);
  EXPECT_TRUE(close_refused);
  // The same close that was refused during the run works once the run is over, and the loop then
  // takes no more work.
  LoopConfig::close(loop);
  EXPECT_THROW(LoopConfig::run_until_complete(yield_once(), loop), std::runtime_error);
}

TEST(RunInExecutor, RunsOnAWorkerThreadAndDropsErrors) {
  Loop loop = fresh_loop();
  LoopConfig::run_in_executor(loop, [] { throw std::runtime_error("dropped"); });
  std::promise<std::thread::id> worker;
  // Still runs although the function before it threw. It writes through a reference to worker,
  // which the wait below keeps in scope.
  LoopConfig::run_in_executor(loop, [&] { worker.set_value(std::this_thread::get_id()); });
  auto ran = worker.get_future();
  ASSERT_EQ(ran.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(ran.get(), std::this_thread::get_id());
  LoopConfig::close(loop);
  EXPECT_THROW(LoopConfig::run_in_executor(loop, [] {}), std::runtime_error);
}
