#include "strategy/twap_strategy.h"

#include "dao_v2/strategy/split/twap.h"
#include "strategy/base_strategy_link.h"

namespace strategy::twap_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::split::twap::Twap>(registry, std::string(TWAP));
}

}  // namespace strategy::twap_strategy
