#include "strategy/stop_order_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct StopOrderTraits {
  using Runner = strategy::stop_order_strategy::StopOrderStrategy;
  static constexpr std::string_view strategy_type = "stop_order";
  static constexpr std::string_view class_name = "PriceLimit";
  static constexpr bool takes_strategy_id = false;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(StopOrderRunner, SingleClassRunnerCases, ::testing::Types<StopOrderTraits>);
INSTANTIATE_TYPED_TEST_SUITE_P(StopOrderRunner, ClassWithoutTrigger, ::testing::Types<StopOrderTraits>);

}  // namespace single_class_runner_cases
