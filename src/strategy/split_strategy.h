// The runner of split orders, on the plain runner base: its one implementing
// class is built without the guarded initialisation, and reset, stop-check
// and the host's signals are passed on beyond the base's own commands.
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

namespace strategy::split_strategy {

inline constexpr std::string_view SPLIT = "Split";

// Adds the split order's class to `registry`; start-up calls it with the process's registry.
void register_classes(impl_registry::ImplRegistry& registry);

class SplitStrategy : public strategy_base::StrategyBase {
 public:
  SplitStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // Errors of the implementation pass unchanged, with no report.
  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false) override;
  asio::awaitable<void> reset_strategy_conf(lib::Json params = nullptr) override;
  // `is_send` has no effect here.
  asio::awaitable<void> stop_check(lib::Json params = nullptr, bool is_send = true) override;
  // "signal" goes to the implementation's handler_signal; any other method is refused.
  asio::awaitable<void> handler_other(lib::Json params) override;
  // A pause reaches the implementation as a pause, so its close report says paused.
  asio::awaitable<void> _pause_process(lib::Json params) override;

  const impl_registry::ImplRegistry* implementations = &impl_registry::registry();
};

}  // namespace strategy::split_strategy
