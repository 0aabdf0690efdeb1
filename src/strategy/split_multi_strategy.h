// The runner of one split order executed over several accounts. The one
// implementing class checks its own parameters; every command but the
// signals is the second-generation base's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::split_multi_strategy {

inline constexpr std::string_view SPLIT_MULTI = "SplitMulti";

// Adds the multi-account split order's class to `registry`; start-up calls it with the process's registry.
void register_classes(impl_registry::ImplRegistry& registry);

class SplitMultiStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  SplitMultiStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                     lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(SPLIT_MULTI)) {}

  // "signal" goes to the implementation's handler_signal; any other method is refused.
  asio::awaitable<void> handler_other(lib::Json params) override { co_await forward_signal(std::move(params)); }
};

}  // namespace strategy::split_multi_strategy
