// A test that runs a strategy on one loop in virtual time: both clocks start
// at VIRTUAL_START, and time moves only when the test moves it (or runs work
// to its end, which moves it as far as the work waits).
#pragma once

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
#include "support/virtual_time.h"

namespace support::virtual_loop_fixture {

inline constexpr double VIRTUAL_START = 1700000000;

class VirtualLoopFixture : public ::testing::Test {
 protected:
  // Runs `work` to its end in virtual time (at most `limit` seconds of it),
  // then what it handed the loop.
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
    EXPECT_TRUE(time.run_until(*loop, [&] { return done; }, limit));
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
  // Moves virtual time on by `seconds`, running whatever falls due.
  void advance(double seconds) { time.run_for(*loop, seconds); }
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

  support::VirtualTime time{VIRTUAL_START};
  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
};

}  // namespace support::virtual_loop_fixture
