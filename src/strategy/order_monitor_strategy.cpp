#include "strategy/order_monitor_strategy.h"

#include "dao_v2/strategy/order_monitor/order_monitor_dao.h"
#include "dao_v2/strategy/order_monitor/order_monitor_multi.h"
#include "strategy/base_strategy_link.h"
#include "strategy/order_monitor_multi_strategy.h"

namespace strategy::order_monitor_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::order_monitor::order_monitor_dao::OrderMonitorDao>(
      registry, std::string(ORDER_MONITOR_DAO));
  base_strategy_link::add_kind<dao_v2::strategy::order_monitor::order_monitor_multi::OrderMonitorMulti>(
      registry, std::string(order_monitor_multi_strategy::ORDER_MONITOR_MULTI));
}

}  // namespace strategy::order_monitor_strategy
