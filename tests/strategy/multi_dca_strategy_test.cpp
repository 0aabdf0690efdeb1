#include "strategy/multi_dca_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lib/json.h"
#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct MultiDcaTraits {
  using Runner = strategy::multi_dca_strategy::MultiDcaStrategy;
  static constexpr std::string_view strategy_type = "multiDca";
  static constexpr std::string_view class_name = "MultiDcaDao";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
  static constexpr bool forwards_signals = true;
  // A list of coins, no pair: the runner passes it on unread.
  static Json params() { return Json{{"coins", Json::array({"BTC", "ETH"})}}; }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(MultiDcaRunner, SingleClassRunnerCases, ::testing::Types<MultiDcaTraits>);

}  // namespace single_class_runner_cases
