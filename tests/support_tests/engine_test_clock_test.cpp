// The test build's clock: a wait on it lasts its length cut to the cap, over
// the scale and rounded up, its steady time runs that many times as fast
// and the wall clock stays real, and the environment's settings are taken
// only in range.
#include "support/engine_test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "lib/clock.h"
#include "support/loop_runner.h"

namespace {

using namespace std::chrono_literals;
using support::engine_test_clock::ScaledClock;
using support::engine_test_clock::Settings;

TEST(EngineTestClock, AWaitLastsItsLengthOverTheScaleRoundedUpAndCut) {
  struct Case {
    double scale;
    std::optional<std::chrono::milliseconds> cap;
    std::chrono::milliseconds wait;
    std::chrono::milliseconds real;
  };
  const Case cases[] = {
      {10, std::nullopt, 60000ms, 6000ms},
      // Cut to the cap on the engine's clock: the run at scale 1, sped up.
      {10, 300ms, 60000ms, 30ms},
      {10, 300ms, 250ms, 25ms},
      // Never short of its length on the scaled clock.
      {10, 300ms, 251ms, 26ms},
      {10, 300ms, 1ms, 1ms},
      {3, std::nullopt, 10ms, 4ms},
      {1, 300ms, 60000ms, 300ms},
      {10, 300ms, 0ms, 0ms},
      {10, 300ms, -5ms, 0ms},
      // A scale below 1 runs at real speed.
      {0.5, std::nullopt, 700ms, 700ms},
  };
  for (const Case& c : cases) {
    const ScaledClock clock(c.scale, c.cap);
    EXPECT_EQ(clock.real_wait(c.wait), c.real) << c.scale << " " << c.wait.count();
  }
}

TEST(EngineTestClock, SteadyTimeRunsScaleTimesAsFastAndTheWallClockStaysReal) {
  auto clock = std::make_shared<ScaledClock>(20, std::nullopt);
  const double real_before = lib::clock::real().steady();
  const double wall_before = clock->wall();
  const double steady_before = clock->steady();
  // 500 ms on the scaled clock: 25 ms of real time at least.
  auto loop = std::make_shared<boost::asio::io_context>();
  support::run_on(loop, clock->wait(500ms, {}));
  const double steady_after = clock->steady();
  const double wall_after = clock->wall();
  const double real_spent = lib::clock::real().steady() - real_before;
  EXPECT_GE(steady_after - steady_before, 0.5);
  EXPECT_LE(steady_after - steady_before, 20 * real_spent + 1e-6);
  EXPECT_GE(real_spent, 0.025);
  EXPECT_LE(wall_after - wall_before, real_spent + 1e-3);
}

TEST(EngineTestClock, TheEnvironmentsSettingsAreTakenOnlyInRange) {
  struct Case {
    const char* cap;
    const char* scale;
    std::optional<long> expected_cap;
    std::optional<double> expected_scale;  // none: no settings at all
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {"300", nullptr, 300, 1},
      {nullptr, "10", std::nullopt, 10},
      {"300", "2.5", 300, 2.5},
      {"0", nullptr, std::nullopt, std::nullopt},
      {"60001", nullptr, std::nullopt, std::nullopt},
      {"12.5", nullptr, std::nullopt, std::nullopt},
      {"ten", "0.5", std::nullopt, std::nullopt},
      {nullptr, "nan", std::nullopt, std::nullopt},
      {nullptr, "1001", std::nullopt, std::nullopt},
      {"60000", "1000", 60000, 1000},
  };
  const auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    put(support::engine_test_clock::WAIT_CAP_VARIABLE, c.cap);
    put(support::engine_test_clock::TIME_SCALE_VARIABLE, c.scale);
    const std::optional<Settings> settings = support::engine_test_clock::from_environment();
    const std::string label = std::string(c.cap ? c.cap : "-") + " " + (c.scale ? c.scale : "-");
    if (!c.expected_scale) {
      EXPECT_FALSE(settings.has_value()) << label;
      continue;
    }
    ASSERT_TRUE(settings.has_value()) << label;
    EXPECT_EQ(settings->scale, *c.expected_scale) << label;
    if (c.expected_cap) {
      ASSERT_TRUE(settings->cap.has_value()) << label;
      EXPECT_EQ(settings->cap->count(), *c.expected_cap) << label;
    } else {
      EXPECT_FALSE(settings->cap.has_value()) << label;
    }
  }
  unsetenv(support::engine_test_clock::WAIT_CAP_VARIABLE);
  unsetenv(support::engine_test_clock::TIME_SCALE_VARIABLE);
}

}  // namespace
