// The clock of the test build of the engine: the real wall clock, the steady
// clock running `scale` times as fast as the real one, and every wait cut to
// `cap` and waited on that clock. So a strategy's periods and time-outs (its
// loops' sub-timers, sleeps, retry pacing, the first sightings of a refused
// key) pass `scale` times as fast and keep their order, while the times the
// host and the exchanges see stay real. The request channels' clock runs at
// the same scale (dao::connect_dao::set_time_scale_for_tests), so a run at any
// scale is the run at scale 1 sped up.
#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "lib/clock.h"

namespace support::engine_test_clock {

// Read from the test build's environment: a cap of real waits in whole
// milliseconds (1 to 60000), and how many times as fast its steady time runs
// (1 to 1000; 1 when unset).
inline constexpr const char* WAIT_CAP_VARIABLE = "ENGINE_TEST_WAIT_CAP_MS";
inline constexpr const char* TIME_SCALE_VARIABLE = "ENGINE_TEST_TIME_SCALE";
inline constexpr long LONGEST_WAIT_CAP_MS = 60000;
inline constexpr double LARGEST_TIME_SCALE = 1000;

class ScaledClock final : public lib::clock::Clock {
 public:
  // The steady clock reads the real one at the moment it is made and runs
  // `scale` (at least 1) times as fast from there; no cap: waits are only scaled.
  ScaledClock(double scale, std::optional<std::chrono::milliseconds> cap);

  double wall() const override;
  double steady() const override;
  boost::asio::awaitable<void> wait(std::chrono::milliseconds duration,
                                    boost::asio::cancellation_slot slot) override;

  // The real wait of a wait of `duration`: cut to the cap, then over the
  // scale, rounded up so that it never ends before what it waits for has
  // passed on the steady clock.
  std::chrono::milliseconds real_wait(std::chrono::milliseconds duration) const;

 private:
  double scale_;
  std::optional<std::chrono::milliseconds> cap_;
  double origin_;
};

// The environment's settings; none when neither variable holds a value in
// range (the clocks stay the real ones).
struct Settings {
  std::optional<std::chrono::milliseconds> cap;
  double scale = 1;
};
std::optional<Settings> from_environment();

}  // namespace support::engine_test_clock
