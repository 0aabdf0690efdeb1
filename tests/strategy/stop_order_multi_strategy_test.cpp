#include "strategy/stop_order_multi_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct StopOrderMultiTraits {
  using Runner = strategy::stop_order_multi_strategy::StopOrderMultiStrategy;
  static constexpr std::string_view strategy_type = "stopOrderMulti";
  static constexpr std::string_view class_name = "PriceLimitMulti";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(StopOrderMultiRunner, SingleClassRunnerCases, ::testing::Types<StopOrderMultiTraits>);

}  // namespace single_class_runner_cases
