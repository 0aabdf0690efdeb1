#include "strategy/stop_order_multi_strategy.h"

#include "dao_v2/strategy/stop_order/price_limit_multi.h"
#include "strategy/base_strategy_link.h"

namespace strategy::stop_order_multi_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::stop_order::price_limit_multi::PriceLimitMulti>(
      registry, std::string(PRICE_LIMIT_MULTI));
}

}  // namespace strategy::stop_order_multi_strategy
