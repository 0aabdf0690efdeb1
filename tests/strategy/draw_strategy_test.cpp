/*
 * Runs the shared single-class runner tests against the draw runner, with a traits struct giving
 * them its type, names and abilities.
 */
#include "strategy/draw_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct DrawTraits {
  using Runner = strategy::draw_strategy::DrawStrategy;
  static constexpr std::string_view strategy_type = "draw";
  static constexpr std::string_view class_name = "Draw";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

// The macro names the suite unqualified, so it must stand in the suite's namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(DrawRunner, SingleClassRunnerCases, ::testing::Types<DrawTraits>);
INSTANTIATE_TYPED_TEST_SUITE_P(DrawRunner, ClassWithoutTrigger, ::testing::Types<DrawTraits>);

}  // namespace single_class_runner_cases
