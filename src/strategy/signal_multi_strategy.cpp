#include "strategy/signal_multi_strategy.h"

#include "dao_v2/strategy/signal/signal_multi.h"
#include "strategy/base_strategy_link.h"

namespace strategy::signal_multi_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::signal::signal_multi::SignalMulti>(registry, std::string(SIGNAL_MULTI));
}

}  // namespace strategy::signal_multi_strategy
