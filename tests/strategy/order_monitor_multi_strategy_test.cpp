/*
 * Runs the shared typed suite SingleClassRunnerCases against OrderMonitorMultiStrategy, with a
 * traits struct supplying the runner type and its expected constants.
 */
#include "strategy/order_monitor_multi_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct OrderMonitorMultiTraits {
  using Runner = strategy::order_monitor_multi_strategy::OrderMonitorMultiStrategy;
  static constexpr std::string_view strategy_type = "orderMonitorMulti";
  static constexpr std::string_view class_name = "OrderMonitorMulti";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

// Must stay in the suite's own namespace, because the macro takes the suite by its unqualified
// name.
INSTANTIATE_TYPED_TEST_SUITE_P(OrderMonitorMultiRunner, SingleClassRunnerCases, ::testing::Types<OrderMonitorMultiTraits>);

}  // namespace single_class_runner_cases
