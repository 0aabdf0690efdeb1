#include "strategy/global_position_stop_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct GlobalPositionStopTraits {
  using Runner = strategy::global_position_stop_strategy::GlobalPositionStopStrategy;
  static constexpr std::string_view strategy_type = "globalPositionStop";
  static constexpr std::string_view class_name = "GlobalPositionStop";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(GlobalPositionStopRunner, SingleClassRunnerCases, ::testing::Types<GlobalPositionStopTraits>);

}  // namespace single_class_runner_cases
