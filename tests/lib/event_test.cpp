#include "lib/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "lib/periodic.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"

namespace {

using lib::event::Event;
using lib::event::WaitEnd;
using lib::periodic::StopSource;
using namespace std::chrono_literals;

constexpr double T0 = 1000.0;

struct Ended {
  std::optional<WaitEnd> how;
  double at = 0;
};

// A wait of its own task, noting what ended it and when.
void spawn_wait(asio::io_context& loop, Event& event, std::chrono::milliseconds timeout,
                lib::periodic::StopToken token, const std::shared_ptr<Ended>& ended) {
  asio::co_spawn(
      loop,
      [](Event& event, std::chrono::milliseconds timeout, lib::periodic::StopToken token,
         std::shared_ptr<Ended> ended) -> asio::awaitable<void> {
        ended->how = co_await event.wait_for(timeout, token);
        ended->at = lib::time_util::steady_seconds();
      }(event, timeout, std::move(token), ended),
      asio::detached);
}

// Runs `act` at virtual second `at` of the test.
void at_time(asio::io_context& loop, double delay, std::function<void()> act) {
  asio::co_spawn(
      loop,
      [](double delay, std::function<void()> act) -> asio::awaitable<void> {
        co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(delay * 1000)));
        act();
      }(delay, std::move(act)),
      asio::detached);
}

class EventTest : public ::testing::Test {
 protected:
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{T0, T0};
};

TEST_F(EventTest, EachOfTheThreeEndsAWaitAndIsToldApart) {
  struct Case {
    const char* name;
    double set_at, stop_at;  // negative: never; zero: before the wait
    WaitEnd how;
    double ends_at;  // seconds after the start
  };
  const std::vector<Case> cases{
      {"the timeout", -1, -1, WaitEnd::timeout, 10},
      {"set during the wait", 2, -1, WaitEnd::set, 2},
      {"set before the wait", 0, -1, WaitEnd::set, 0},
      {"a stop during the wait", -1, 3, WaitEnd::stopped, 3},
      {"a token stopped before", -1, 0, WaitEnd::stopped, 0},
      {"set wins over a stop of the same moment", 4, 4, WaitEnd::set, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event event;
    StopSource stop;
    if (c.set_at == 0) event.set();
    if (c.stop_at == 0) stop.request_stop();
    const double start = clock.steady();
    auto ended = std::make_shared<Ended>();
    spawn_wait(*loop, event, 10s, stop.token(), ended);
    if (c.set_at > 0 && c.set_at == c.stop_at) {
      at_time(*loop, c.set_at, [&] {
        event.set();
        stop.request_stop();
      });
    } else {
      if (c.set_at > 0) at_time(*loop, c.set_at, [&] { event.set(); });
      if (c.stop_at > 0) at_time(*loop, c.stop_at, [&] { stop.request_stop(); });
    }
    ASSERT_TRUE(clock.run_until(*loop, [&] { return ended->how.has_value(); }));
    EXPECT_EQ(*ended->how, c.how);
    EXPECT_DOUBLE_EQ(ended->at - start, c.ends_at);
    clock.advance(*loop, 20s);  // nothing of this case left over
  }
}

TEST_F(EventTest, ItStaysSetUntilResetAndAPulseWakesOnlyThePresentWaiters) {
  Event event;
  event.set();
  EXPECT_TRUE(event.is_set());
  EXPECT_EQ(clock.drive(loop, event.wait()), WaitEnd::set);
  EXPECT_EQ(clock.drive(loop, event.wait_for(1h)), WaitEnd::set);
  event.reset();
  EXPECT_FALSE(event.is_set());
  const double start = clock.steady();
  EXPECT_EQ(clock.drive(loop, event.wait_for(1500ms)), WaitEnd::timeout);
  EXPECT_DOUBLE_EQ(clock.steady() - start, 1.5);

  auto first = std::make_shared<Ended>();
  auto second = std::make_shared<Ended>();
  spawn_wait(*loop, event, 10s, {}, first);
  spawn_wait(*loop, event, 10s, {}, second);
  clock.advance(*loop, 1s);
  event.pulse();
  auto later = std::make_shared<Ended>();
  spawn_wait(*loop, event, 5s, {}, later);
  ASSERT_TRUE(clock.run_until(*loop, [&] { return later->how.has_value(); }));
  EXPECT_EQ(first->how, WaitEnd::set);
  EXPECT_EQ(second->how, WaitEnd::set);
  EXPECT_EQ(later->how, WaitEnd::timeout);
  EXPECT_FALSE(event.is_set());
}

TEST_F(EventTest, ADeadlineIsOnTheSteadyClockAndOnePastEndsAtOnce) {
  Event event;
  const std::int64_t now = lib::time_util::steady_milliseconds();
  EXPECT_EQ(clock.drive(loop, event.wait_until(now + 2500)), WaitEnd::timeout);
  EXPECT_EQ(lib::time_util::steady_milliseconds(), now + 2500);
  EXPECT_EQ(clock.drive(loop, event.wait_until(now)), WaitEnd::timeout);
  EXPECT_EQ(lib::time_util::steady_milliseconds(), now + 2500);
}

TEST_F(EventTest, AnEndlessWaitEndsOnlyOnTheEventOrTheStop) {
  Event event;
  StopSource stop;
  std::optional<WaitEnd> how;
  asio::co_spawn(
      *loop, [&]() -> asio::awaitable<void> { how = co_await event.wait(stop.token()); }, asio::detached);
  clock.advance(*loop, 3600s);
  EXPECT_FALSE(how.has_value());
  stop.request_stop();
  ASSERT_TRUE(clock.run_until(*loop, [&] { return how.has_value(); }));
  EXPECT_EQ(*how, WaitEnd::stopped);

  how.reset();
  asio::co_spawn(*loop, [&]() -> asio::awaitable<void> { how = co_await event.wait(); }, asio::detached);
  clock.advance(*loop, 3600s);
  EXPECT_FALSE(how.has_value());
  event.set();
  ASSERT_TRUE(clock.run_until(*loop, [&] { return how.has_value(); }));
  EXPECT_EQ(*how, WaitEnd::set);
}

TEST_F(EventTest, ACancelledCallerSeesTheAbortAndLeavesNoWaiterBehind) {
  Event event;
  bool aborted = false;
  auto task = conf::loop_config::LoopConfig::create_task(
      [](Event& event, bool& aborted) -> asio::awaitable<void> {
        try {
          co_await event.wait_for(1h);
        } catch (const boost::system::system_error& e) {
          aborted = e.code() == asio::error::operation_aborted;
        }
      }(event, aborted),
      loop);
  clock.advance(*loop, 1s);
  EXPECT_TRUE(task.cancel());
  clock.advance(*loop, 1s);
  EXPECT_TRUE(aborted);
  // The withdrawn waiter is not woken again.
  event.set();
  clock.advance(*loop, 1s);
}

// Waiters on two loops of their own threads, the event set from a third:
// every waiter resumes, each on its own loop's thread.
TEST(EventThreads, ASetFromAnotherThreadWakesEveryWaiterOnItsOwnLoop) {
  constexpr int WAITERS = 50;
  for (int round = 0; round < 20; ++round) {
    Event event;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids(2);
    std::atomic<int> started{0}, woken{0}, wrong_thread{0}, not_set{0};
    for (int i = 0; i < 2; ++i) loops.push_back(std::make_unique<asio::io_context>());
    for (int i = 0; i < 2; ++i) {
      for (int w = 0; w < WAITERS; ++w) {
        asio::co_spawn(
            *loops[i],
            [&, i]() -> asio::awaitable<void> {
              ++started;
              const WaitEnd how = co_await event.wait_for(1h);
              if (how != WaitEnd::set) ++not_set;
              if (std::this_thread::get_id() != ids[i]) ++wrong_thread;
              ++woken;
            },
            asio::detached);
      }
    }
    std::atomic<int> ready{0};
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        ids[i] = std::this_thread::get_id();
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        loops[i]->run();
      });
    }
    while (started.load() < 2 * WAITERS) std::this_thread::yield();
    // Some waits may still be between their start and their registration: the
    // set reaches those through the flag, the others through their signals.
    std::thread setter([&] { event.set(); });
    setter.join();
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken.load(), 2 * WAITERS);
    EXPECT_EQ(not_set.load(), 0);
    EXPECT_EQ(wrong_thread.load(), 0);
  }
}

}  // namespace
