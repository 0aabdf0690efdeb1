// The runner of signal-triggered orders on several accounts at once. The one
// implementing class checks its own parameters; every command but the
// signals is the second-generation base's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace strategy::signal_multi_strategy {

inline constexpr std::string_view SIGNAL_MULTI = "SignalMulti";

// Registers the implementing class under SIGNAL_MULTI.
void register_classes(impl_registry::ImplRegistry& registry);

class SignalMultiStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  SignalMultiStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                     lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master)
      : SingleClassRunner(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type), std::move(params),
                          master, std::string(SIGNAL_MULTI)) {}

  // "signal" goes to the implementation's handler_signal; any other method is refused.
  asio::awaitable<void> handler_other(lib::Json params) override { co_await forward_signal(std::move(params)); }
};

}  // namespace strategy::signal_multi_strategy
