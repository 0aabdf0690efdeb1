// The runner of copy trading. The one implementing class checks its own
// parameters; the runner passes on signals and the host's manual closes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::follow_strategy {

inline constexpr std::string_view FOLLOW_DAO = "FollowDao";

// Registers the copy-trading strategy with its close commands.
void register_classes(impl_registry::ImplRegistry& registry);

class FollowStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  FollowStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                 lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // "closePosition", "signal" and "closeAllPosition"; others are refused.
  asio::awaitable<void> handler_other(lib::Json params) override;
};

}  // namespace strategy::follow_strategy
