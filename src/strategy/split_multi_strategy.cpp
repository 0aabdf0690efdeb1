#include "strategy/split_multi_strategy.h"

#include "dao_v2/strategy/split/split_multi.h"
#include "strategy/base_strategy_link.h"

namespace strategy::split_multi_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::split::split_multi::SplitMulti>(registry, std::string(SPLIT_MULTI));
}

}  // namespace strategy::split_multi_strategy
