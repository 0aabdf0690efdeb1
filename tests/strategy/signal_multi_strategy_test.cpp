/*
 * Runs the shared single-class runner cases for the signal_multi type, whose class takes the
 * strategy id and receives signals but no other extra commands.
 */
#include "strategy/signal_multi_strategy.h"

#include <gtest/gtest.h>

#include <string_view>

#include "lib/json.h"
#include "strategy/single_class_runner_cases.h"

namespace single_class_runner_cases {
namespace {

struct SignalMultiTraits {
  using Runner = strategy::signal_multi_strategy::SignalMultiStrategy;
  static constexpr std::string_view strategy_type = "signal_multi";
  static constexpr std::string_view class_name = "SignalMulti";
  static constexpr bool takes_strategy_id = true;
  static constexpr bool serves_other_commands = false;
  static constexpr bool forwards_signals = true;
  // A list of accounts, no pair: the runner passes it on unread.
  static Json params() { return Json{{"config_list", Json::array({Json{{"api_key_id", "k1"}}})}}; }
};

}  // namespace

// The traits above are the whole input; a changed flag switches which commands the shared cases
// expect to pass or be refused.
INSTANTIATE_TYPED_TEST_SUITE_P(SignalMultiRunner, SingleClassRunnerCases, ::testing::Types<SignalMultiTraits>);

}  // namespace single_class_runner_cases
