/*
 * Runs the shared single-class runner cases against TimedCloseStrategy, with TimedCloseTraits
 * supplying the runner type, the expected names and two flags for what it takes and serves.
 */
#include "strategy/timed_close_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct TimedCloseTraits {
  using Runner = strategy::timed_close_strategy::TimedCloseStrategy;
  static constexpr std::string_view strategy_type = "timedClose";
  static constexpr std::string_view class_name = "TimedCloseDao";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(TimedCloseRunner, SingleClassRunnerCases, ::testing::Types<TimedCloseTraits>);

}  // namespace single_class_runner_cases
