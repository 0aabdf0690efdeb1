#include "strategy/global_position_stop_strategy.h"

#include "dao_v2/strategy/global_position_stop/global_position_stop.h"
#include "strategy/base_strategy_link.h"

namespace strategy::global_position_stop_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::global_position_stop::global_position_stop::GlobalPositionStop>(
      registry, std::string(GLOBAL_POSITION_STOP));
}

}  // namespace strategy::global_position_stop_strategy
