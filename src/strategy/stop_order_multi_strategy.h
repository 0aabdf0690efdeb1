// The runner of plan orders carried out for several accounts at once. The one implementing class checks
// its own parameters; every command is the second-generation base's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::stop_order_multi_strategy {

inline constexpr std::string_view PRICE_LIMIT_MULTI = "PriceLimitMulti";

// Registers the multi-account plan order class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

class StopOrderMultiStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  StopOrderMultiStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                         lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(PRICE_LIMIT_MULTI)) {}
};

}  // namespace strategy::stop_order_multi_strategy
