#include "strategy/iceberg_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lib/json.h"
#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct IcebergTraits {
  using Runner = strategy::iceberg_strategy::IcebergStrategy;
  static constexpr std::string_view strategy_type = "iceberg";
  static constexpr std::string_view class_name = "Iceberg";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(IcebergRunner, SingleClassRunnerCases, ::testing::Types<IcebergTraits>);

}  // namespace single_class_runner_cases
