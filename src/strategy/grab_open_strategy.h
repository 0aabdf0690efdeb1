// The runner of opening grabs of newly listed pairs, on the plain runner
// base: its one implementing class is built without the strategy id and
// without the guarded initialisation, and only reset and stop-check are
// passed on beyond the base's own commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"

namespace asio = boost::asio;

namespace strategy::grab_open_strategy {

inline constexpr std::string_view GRAB_OPEN = "GrabOpen";

// Registers the opening grab class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

class GrabOpenStrategy : public strategy_base::StrategyBase {
 public:
  GrabOpenStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                   lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // Errors of the implementation pass unchanged, with no report.
  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false) override;
  asio::awaitable<void> reset_strategy_conf(lib::Json params = nullptr) override;
  // `is_send` has no effect here.
  asio::awaitable<void> stop_check(lib::Json params = nullptr, bool is_send = true) override;

  const impl_registry::ImplRegistry* implementations = &impl_registry::registry();
};

}  // namespace strategy::grab_open_strategy
