// The manual clock: a wait ends at its deadline and not a millisecond before,
// the loop runs all that is ready before time moves, a cancelled wait never
// ends as due, waits of one deadline end in the order they began, and the
// process reads the clock through its engine context's slot.
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/clock.h"
#include "lib/time_util.h"
#include "support/engine_context.h"

namespace {

using namespace std::chrono_literals;
using support::ManualClock;

// What a case's waiters did, each entry "name@elapsed ms".
using Trace = std::vector<std::string>;

std::string mark(const ManualClock& clock, const std::string& name) {
  return name + "@" + std::to_string(clock.elapsed().count());
}

// A waiter of `duration` through time_util, noting its end (or its cancellation).
asio::awaitable<void> waiter(ManualClock& clock, Trace& trace, std::string name, std::chrono::milliseconds duration,
                             asio::cancellation_slot slot) {
  try {
    co_await lib::time_util::wait_for(duration, slot);
    trace.push_back(mark(clock, name));
  } catch (const boost::system::system_error&) {
    trace.push_back(mark(clock, name + " cancelled"));
  }
}

struct Case {
  std::string rule;
  // Runs inside the clock's run(); returns what it expects the trace to be.
  std::function<asio::awaitable<Trace>(ManualClock&, Trace&)> body;
};

TEST(ManualClock, TimeMovesOnlyOnTheTestsStepAndEveryStepDrainsTheLoopFirst) {
  std::vector<Case> cases;
  cases.push_back({"a wait ends at its deadline, not before",
                   [](ManualClock& clock, Trace& trace) -> asio::awaitable<Trace> {
                     auto ex = co_await asio::this_coro::executor;
                     asio::co_spawn(ex, waiter(clock, trace, "a", 1500ms, {}), asio::detached);
                     co_await clock.advance(1499ms);
                     trace.push_back(mark(clock, "checked"));
                     co_await clock.advance(1ms);
                     co_await clock.advance(10s);
                     co_return Trace{"checked@1499", "a@1500"};
                   }});
  cases.push_back({"ready work runs before time moves",
                   [](ManualClock& clock, Trace& trace) -> asio::awaitable<Trace> {
                     auto ex = co_await asio::this_coro::executor;
                     // A chain of posts made ready now: all of it happens at 0.
                     asio::post(ex, [&clock, &trace, ex] {
                       trace.push_back(mark(clock, "first"));
                       asio::post(ex, [&clock, &trace] { trace.push_back(mark(clock, "second")); });
                     });
                     asio::co_spawn(ex, waiter(clock, trace, "w", 0ms, {}), asio::detached);
                     co_await clock.advance(5s);
                     // The wait due at once ends only after the rest that was ready.
                     co_return Trace{"first@0", "second@0", "w@0"};
                   }});
  cases.push_back({"what a wait's end starts runs before the next deadline",
                   [](ManualClock& clock, Trace& trace) -> asio::awaitable<Trace> {
                     auto ex = co_await asio::this_coro::executor;
                     auto chained = [](ManualClock& clock, Trace& trace) -> asio::awaitable<void> {
                       co_await lib::time_util::wait_for(1s);
                       trace.push_back(mark(clock, "one"));
                       co_await lib::time_util::wait_for(1s);
                       trace.push_back(mark(clock, "two"));
                     };
                     asio::co_spawn(ex, chained(clock, trace), asio::detached);
                     asio::co_spawn(ex, waiter(clock, trace, "late", 1500ms, {}), asio::detached);
                     co_await clock.advance(3s);
                     co_return Trace{"one@1000", "late@1500", "two@2000"};
                   }});
  cases.push_back({"a cancelled wait never ends as due",
                   [](ManualClock& clock, Trace& trace) -> asio::awaitable<Trace> {
                     auto ex = co_await asio::this_coro::executor;
                     auto signal = std::make_shared<asio::cancellation_signal>();
                     asio::co_spawn(ex, waiter(clock, trace, "c", 2s, signal->slot()), asio::detached);
                     co_await clock.advance(1s);
                     signal->emit(asio::cancellation_type::terminal);
                     co_await clock.advance(5s);
                     EXPECT_EQ(clock.pending(), 0u);
                     co_return Trace{"c cancelled@1000"};
                   }});
  cases.push_back({"waits of one deadline end in the order they began",
                   [](ManualClock& clock, Trace& trace) -> asio::awaitable<Trace> {
                     auto ex = co_await asio::this_coro::executor;
                     asio::co_spawn(ex, waiter(clock, trace, "x", 700ms, {}), asio::detached);
                     asio::co_spawn(ex, waiter(clock, trace, "y", 700ms, {}), asio::detached);
                     asio::co_spawn(ex, waiter(clock, trace, "z", 700ms, {}), asio::detached);
                     co_await clock.advance_to_next();
                     co_return Trace{"x@700", "y@700", "z@700"};
                   }});
  cases.push_back({"one wait ended at a deadline can cancel the next of the same instant",
                   [](ManualClock& clock, Trace& trace) -> asio::awaitable<Trace> {
                     auto ex = co_await asio::this_coro::executor;
                     auto signal = std::make_shared<asio::cancellation_signal>();
                     auto canceller = [](ManualClock& clock, Trace& trace,
                                         std::shared_ptr<asio::cancellation_signal> signal) -> asio::awaitable<void> {
                       co_await lib::time_util::wait_for(300ms);
                       trace.push_back(mark(clock, "first"));
                       signal->emit(asio::cancellation_type::terminal);
                     };
                     asio::co_spawn(ex, canceller(clock, trace, signal), asio::detached);
                     asio::co_spawn(ex, waiter(clock, trace, "second", 300ms, signal->slot()), asio::detached);
                     co_await clock.advance(1s);
                     co_return Trace{"first@300", "second cancelled@300"};
                   }});
  for (const Case& c : cases) {
    auto engine = support::fresh_engine();
    ManualClock clock(engine);
    auto loop = std::make_shared<asio::io_context>();
    Trace trace;
    const Trace expected = clock.run(loop, c.body(clock, trace));
    EXPECT_EQ(trace, expected) << c.rule;
  }
}

TEST(ManualClock, ReadingsStandStillAndTheSlotHandsTheProcessTheClock) {
  auto engine = support::fresh_engine();
  {
    ManualClock clock(engine, 1700000000.25, 42.0);
    EXPECT_EQ(&engine->get<lib::clock::ClockSlot>().clock(), &clock);
    EXPECT_DOUBLE_EQ(lib::time_util::local_seconds(), 1700000000.25);
    EXPECT_DOUBLE_EQ(lib::time_util::steady_seconds(), 42.0);
    EXPECT_DOUBLE_EQ(lib::time_util::steady_seconds(), 42.0);
    auto loop = std::make_shared<asio::io_context>();
    clock.advance(*loop, 1500ms);
    EXPECT_DOUBLE_EQ(lib::time_util::steady_seconds(), 43.5);
    EXPECT_EQ(lib::time_util::local_milliseconds(), 1700000001750);
    // A setting of the wall clock moves no steady reading and no deadline.
    clock.shift_wall(-3600);
    EXPECT_DOUBLE_EQ(lib::time_util::local_seconds(), 1699996401.75);
    EXPECT_DOUBLE_EQ(lib::time_util::steady_seconds(), 43.5);
  }
  // The clock gone, the slot and the process read the real clocks again.
  EXPECT_EQ(&engine->get<lib::clock::ClockSlot>().clock(), &lib::clock::real());
  EXPECT_EQ(lib::clock::replaced(), nullptr);
}

TEST(ManualClock, DrivingMovesToTheNextDeadlineOnlyWhenTheLoopIsIdle) {
  ManualClock clock;
  auto loop = std::make_shared<asio::io_context>();
  const double at = clock.drive(loop, []() -> asio::awaitable<double> {
    co_await lib::time_util::wait_for(90s);
    co_await lib::time_util::wait_coarse(10s);
    co_return lib::time_util::steady_seconds();
  }());
  EXPECT_DOUBLE_EQ(at, ManualClock::STEADY_START + 100);
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{90s, 10s}));
  // Nothing left to wake: the driver says so instead of hanging.
  EXPECT_THROW(clock.drive(loop,
                           []() -> asio::awaitable<void> {
                             asio::steady_timer never(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
                             co_await lib::time_util::wait_for(1s);
                             co_await never.async_wait(asio::use_awaitable);
                           }()),
               std::runtime_error);
}

}  // namespace
