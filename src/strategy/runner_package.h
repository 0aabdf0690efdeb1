// The runner package: every runner class by its class name and the strategy
// type it serves. Start-up registers them with the runner factory; a class
// that is not built yet is registered as a refusal ("不支持该操作", 10030), so
// every type of the factory's table finds its entry.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/strategy_base.h"

namespace strategy::runner_package {

using Construct = strategy_base::RunnerPtr (*)(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id,
                                               std::string strategy_type, lib::Json params,
                                               std::shared_ptr<strategy_base::RunnerMaster> master);

struct RunnerClass {
  std::string_view class_name;
  std::string_view strategy_type;
  // Null while the runner class is not built.
  Construct construct;
};

// The 28 runner classes, in the package's own order (the factory tests types in its own).
extern const std::array<RunnerClass, 28> RUNNER_CLASSES;

// The package row of a class name; null when the package has no such class.
const RunnerClass* find_class(std::string_view class_name);

// Enters every runner class of the package in `registry`.
void register_runners(strategy_base::RunnerRegistry& registry);

}  // namespace strategy::runner_package
