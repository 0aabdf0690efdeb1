// The runner of iceberg orders: a few resting limit orders, placed again as
// the book moves. The one implementing class checks its own parameters; every
// command is the second-generation base's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::iceberg_strategy {

inline constexpr std::string_view ICEBERG = "Iceberg";

// Registers the iceberg class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

class IcebergStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  IcebergStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                  lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(ICEBERG)) {}
};

}  // namespace strategy::iceberg_strategy
