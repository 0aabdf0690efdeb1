// The arbitrage class the runner's class table builds under a class name,
// from the arbitrage fixture's start parameters, as the runner builds it.
#pragma once

#include <memory>
#include <string_view>

#include "lib/json.h"
#include "strategy/arb_strategy.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "support/arbitrage_fixture.h"

namespace support::arbitrage_registry {

// The strategy built as `Kind`; null when the table builds none, or another kind.
template <class Kind>
std::shared_ptr<Kind> built_by_runner(std::string_view class_name) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::arb_strategy::register_classes(classes);
  strategy::impl_registry::ConstructionArgs args;
  args.params = arbitrage_fixture::fresh_params();
  args.strategy_id = lib::Json("arb-1");
  const auto object = classes.construct(class_name, args);
  const auto link = std::dynamic_pointer_cast<strategy::base_strategy_link::StrategyContractLink>(object);
  if (!link) return nullptr;
  return std::dynamic_pointer_cast<Kind>(link->strategy);
}

}  // namespace support::arbitrage_registry
