#include "strategy/iceberg_strategy.h"

#include "dao_v2/strategy/split/iceberg.h"
#include "strategy/base_strategy_link.h"

namespace strategy::iceberg_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::split::iceberg::Iceberg>(registry, std::string(ICEBERG));
}

}  // namespace strategy::iceberg_strategy
