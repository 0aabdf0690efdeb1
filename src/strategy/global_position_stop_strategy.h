// The runner of the profit and loss stop over all positions of one account. The one implementing class checks
// its own parameters; every command is the second-generation base's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::global_position_stop_strategy {

inline constexpr std::string_view GLOBAL_POSITION_STOP = "GlobalPositionStop";

// Registers the account stop classes the runners build: the one-account and the multi-account stop.
void register_classes(impl_registry::ImplRegistry& registry);

class GlobalPositionStopStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  GlobalPositionStopStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                             lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(GLOBAL_POSITION_STOP)) {}
};

}  // namespace strategy::global_position_stop_strategy
