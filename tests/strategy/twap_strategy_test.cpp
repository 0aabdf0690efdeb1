/*
 * Runs the shared typed cases against the TWAP strategy, which they reach only through one traits
 * type given as their type parameter.
 */
#include "strategy/twap_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lib/json.h"
#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct TwapTraits {
  using Runner = strategy::twap_strategy::TwapStrategy;
  static constexpr std::string_view strategy_type = "twap";
  static constexpr std::string_view class_name = "Twap";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

// Stays inside this namespace: the macro builds identifiers from the suite's name, so a qualified
// name would not compile.
INSTANTIATE_TYPED_TEST_SUITE_P(TwapRunner, SingleClassRunnerCases, ::testing::Types<TwapTraits>);

}  // namespace single_class_runner_cases
