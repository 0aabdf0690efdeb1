// The runner of drawn-line orders: one implementing class, which checks its
// own parameters; every command is the second-generation base's. A drawn line
// has no trigger, so the host's trigger is refused as unsupported.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::draw_strategy {

using lib::Json;

inline constexpr std::string_view DRAW = "Draw";

// Registers the drawn-line order class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

class DrawStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  DrawStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
               const std::shared_ptr<strategy_base::RunnerMaster>& master);

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::draw_strategy
