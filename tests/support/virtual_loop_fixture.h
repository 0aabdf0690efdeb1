// A test that runs a strategy on one loop on the manual clock: both readings
// start at VIRTUAL_START, and time moves only when the test moves it (or runs
// work to its end, which moves it as far as the work waits).
#pragma once

#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"

namespace support::virtual_loop_fixture {

inline constexpr double VIRTUAL_START = 1700000000;

// A span of seconds on the clock, to the millisecond.
inline std::chrono::milliseconds span_of(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// The instant the test has moved time to: the start plus the time moved,
// whatever either reading has been set to since.
struct MovedTime {
  const support::ManualClock& clock;
  double now() const { return VIRTUAL_START + std::chrono::duration<double>(clock.elapsed()).count(); }
};

class VirtualLoopFixture : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~VirtualLoopFixture() override { lib::time_util::reset_for_tests(); }

  // Runs `work` to its end, moving time to the next deadline whenever the
  // loop is idle (at most `limit` seconds of it), then what it handed the loop.
  template <class T>
  T run(asio::awaitable<T> work, double limit = 3600) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(
        *loop,
        [&]() -> asio::awaitable<void> {
          try {
            result.emplace(co_await std::move(work));
          } catch (...) {
            error = std::current_exception();
          }
          done = true;
        },
        asio::detached);
    EXPECT_TRUE(clock.run_until(*loop, [&] { return done; }, span_of(limit)));
    drain();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
  void run(asio::awaitable<void> work, double limit = 3600) {
    run(
        [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
          co_await std::move(inner);
          co_return true;
        }(std::move(work)),
        limit);
  }
  // The exception `strategy`'s init raised; none when it succeeded.
  template <class Strategy>
  std::exception_ptr init_failure_of(const std::shared_ptr<Strategy>& strategy) {
    try {
      run(strategy->init());
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // The CommonException `work` left with; a failure of the test when it ended
  // otherwise.
  template <class T>
  exceptions::common_exception::CommonException refusal_of(asio::awaitable<T> work) {
    try {
      run(std::move(work));
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a CommonException: " << e.what();
      return {};
    }
    ADD_FAILURE() << "accepted";
    return {};
  }
  // Lets everything queued run, without moving time.
  void drain() {
    loop->restart();
    loop->poll();
  }
  // Moves time on by `seconds`, running whatever falls due.
  void advance(double seconds) { clock.advance(*loop, span_of(seconds)); }
  // Runs `work` on the loop beside the test, which moves time; `done` tells
  // when it ended. The strategy under test (kept_alive()) lives while it runs.
  void in_background(asio::awaitable<void> work, bool& done) {
    asio::co_spawn(
        *loop,
        [](std::shared_ptr<void> held, asio::awaitable<void> inner, bool& ended) -> asio::awaitable<void> {
          co_await std::move(inner);
          ended = true;
        }(kept_alive(), std::move(work), done),
        asio::detached);
  }
  // What background work keeps alive.
  virtual std::shared_ptr<void> kept_alive() const { return nullptr; }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  // Declared after the loop, so that it goes first.
  support::ManualClock clock{VIRTUAL_START, VIRTUAL_START};
  MovedTime time{clock};
};

}  // namespace support::virtual_loop_fixture
