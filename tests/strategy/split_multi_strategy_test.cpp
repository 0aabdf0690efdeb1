#include "strategy/split_multi_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lib/json.h"
#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct SplitMultiTraits {
  using Runner = strategy::split_multi_strategy::SplitMultiStrategy;
  static constexpr std::string_view strategy_type = "splitMulti";
  static constexpr std::string_view class_name = "SplitMulti";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
  static constexpr bool forwards_signals = true;
  // A list of accounts, no pair: the runner passes it on unread.
  static Json params() { return Json{{"config_list", Json::array({Json{{"api_key_id", "k1"}, {"total_amount", 2}}})}}; }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SplitMultiRunner, SingleClassRunnerCases, ::testing::Types<SplitMultiTraits>);

}  // namespace single_class_runner_cases
