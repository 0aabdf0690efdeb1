// The runner of plan orders on one account. The one implementing class checks
// its own parameters and is built without the strategy id (its requests still
// carry it: the runner adds it); every command is the second-generation base's.
// A plan order has no trigger, so the host's trigger is refused as unsupported.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::stop_order_strategy {

inline constexpr std::string_view PRICE_LIMIT = "PriceLimit";

// Registers the plan order class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

class StopOrderStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  StopOrderStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                    lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(PRICE_LIMIT),
                          impl_registry::IdArgument::none) {}
};

}  // namespace strategy::stop_order_strategy
