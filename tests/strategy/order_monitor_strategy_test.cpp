/*
 * Runs the shared typed suite SingleClassRunnerCases against OrderMonitorStrategy, described by
 * one traits struct.
 */
#include "strategy/order_monitor_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct OrderMonitorTraits {
  using Runner = strategy::order_monitor_strategy::OrderMonitorStrategy;
  static constexpr std::string_view strategy_type = "orderMonitor";
  // Ends in Dao, unlike the strategy type, so neither string can be derived from the other by
  // changing case.
  static constexpr std::string_view class_name = "OrderMonitorDao";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(OrderMonitorRunner, SingleClassRunnerCases, ::testing::Types<OrderMonitorTraits>);

}  // namespace single_class_runner_cases
