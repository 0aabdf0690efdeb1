// The runner of the watch over one order of one account. The one implementing class checks
// its own parameters; every command is the second-generation base's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::order_monitor_strategy {

inline constexpr std::string_view ORDER_MONITOR_DAO = "OrderMonitorDao";

// Registers the order monitor classes the runners build: the single-account
// one and the multi-account one.
void register_classes(impl_registry::ImplRegistry& registry);

class OrderMonitorStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  OrderMonitorStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                       lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(ORDER_MONITOR_DAO)) {}
};

}  // namespace strategy::order_monitor_strategy
