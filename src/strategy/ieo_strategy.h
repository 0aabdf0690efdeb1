// The runner of subscription buys of newly listed coins: one implementing
// class, built once the pair's configuration has been read into the cache;
// the host's signals are passed on to it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::ieo_strategy {

inline constexpr std::string_view SPOT_IEO = "SpotIeo";

// Registers the subscription buy class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

class IeoStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  IeoStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type, lib::Json params,
              const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // "signal" goes to the implementation's handler_signal; any other method is refused.
  asio::awaitable<void> handler_other(lib::Json params) override;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::ieo_strategy
