// Virtual time for coroutine tests on one loop: every lib::time_util wait
// sleeps until the test advances the clock, and the driver advances it to the
// next deadline only when nothing else can run. So several coroutines that
// wait at once see time pass as they would in real life, without real waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/asio.hpp>

#include "conf/loop_config.h"
#include "lib/time_util.h"

namespace support {

class VirtualTime {
 public:
  // Wall and steady clocks both start at `start` seconds.
  explicit VirtualTime(double start)
      : now_(std::make_shared<double>(start)),
        wall_shift_(std::make_shared<double>(0)),
        steady_shift_(std::make_shared<double>(0)) {
    auto now = now_;
    auto wall_shift = wall_shift_;
    auto steady_shift = steady_shift_;
    lib::time_util::set_wall_clock_for_tests([now, wall_shift] { return *now + *wall_shift; });
    lib::time_util::set_steady_clock_for_tests([now, steady_shift] { return *now + *steady_shift; });
    lib::time_util::set_wait_for_tests([this](std::chrono::milliseconds d) { return wait(d); });
  }
  ~VirtualTime() { lib::time_util::reset_for_tests(); }
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  double now() const { return *now_; }

  // Moves one clock's reading by `seconds` and leaves the other and every
  // pending wait alone: a setting of the wall clock, or a steady clock read
  // apart from the wall (one that starts near 0, say).
  void shift_wall(double seconds) { *wall_shift_ += seconds; }
  void shift_steady(double seconds) { *steady_shift_ += seconds; }
  // From now on the steady clock reads `seconds` at this moment.
  void set_steady(double seconds) { *steady_shift_ = seconds - *now_; }
  double wall() const { return *now_ + *wall_shift_; }
  double steady() const { return *now_ + *steady_shift_; }

  // Runs `loop` until `done` holds, moving time to the next deadline whenever
  // the loop is idle; false when nothing is left to run or wake, or after
  // `limit` virtual seconds.
  bool run_until(asio::io_context& loop, const std::function<bool()>& done, double limit = 3600) {
    const double end = *now_ + limit;
    while (!done()) {
      loop.restart();
      if (loop.poll() > 0) continue;
      if (done()) break;
      if (!wake_next(end)) return false;
    }
    return true;
  }

  // Runs until the loop is idle and no sleeper is due before `seconds` from now.
  void run_for(asio::io_context& loop, double seconds) {
    const double end = *now_ + seconds;
    while (true) {
      loop.restart();
      if (loop.poll() > 0) continue;
      if (!wake_next(end)) break;
    }
    *now_ = std::max(*now_, end);
  }

  // One coroutine to its end on `loop`, time moving as it waits.
  template <class T>
  T run(asio::io_context& loop, asio::awaitable<T> work) {
    std::optional<T> result;
    asio::co_spawn(loop, [&]() -> asio::awaitable<void> { result = co_await std::move(work); }, asio::detached);
    if (!run_until(loop, [&] { return result.has_value(); })) throw std::runtime_error("the coroutine never ended");
    return std::move(*result);
  }
  void run(asio::io_context& loop, asio::awaitable<void> work) {
    bool done = false;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          co_await std::move(work);
          done = true;
        },
        asio::detached);
    if (!run_until(loop, [&] { return done; })) throw std::runtime_error("the coroutine never ended");
  }

 private:
  // Moves time to the earliest deadline, at most `end`, and wakes its sleeper.
  bool wake_next(double end) {
    if (sleepers_.empty() || sleepers_.begin()->first > end) return false;
    auto it = sleepers_.begin();
    *now_ = std::max(*now_, it->first);
    auto sleeper = it->second;
    sleepers_.erase(it);
    sleeper->fired = true;
    sleeper->timer.cancel();
    return true;
  }

  struct Sleeper {
    explicit Sleeper(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool fired = false;
  };

  asio::awaitable<void> wait(std::chrono::milliseconds d) {
    auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor);
    sleepers_.emplace(*now_ + static_cast<double>(d.count()) / 1000.0, sleeper);
    try {
      co_await sleeper->timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      if (!sleeper->fired) {
        // Cancelled from outside: this sleeper is no longer due.
        for (auto p = sleepers_.begin(); p != sleepers_.end(); ++p) {
          if (p->second == sleeper) {
            sleepers_.erase(p);
            break;
          }
        }
        throw;
      }
    }
  }

  std::shared_ptr<double> now_;
  std::shared_ptr<double> wall_shift_;
  std::shared_ptr<double> steady_shift_;
  std::multimap<double, std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace support
