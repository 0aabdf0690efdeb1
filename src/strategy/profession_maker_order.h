// The runner of the one-off maker order pair, on the plain runner base: its
// one implementing class is built without the strategy id and without the
// guarded initialisation. The command server registers it like any runner, so
// the pair can be paused and stopped and a repeated start is refused.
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

namespace strategy::profession_maker_order {

inline constexpr std::string_view MAKER_MARKET = "MakerMarket";

// Adds the pair's implementing class to `registry`, and the first
// generation's pair (MakerOrder) under its module name, which no runner names.
void register_classes(impl_registry::ImplRegistry& registry);

class ProfessionMakerOrder : public strategy_base::StrategyBase {
 public:
  ProfessionMakerOrder(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                       lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // Errors of the implementation pass unchanged, with no report.
  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false) override;

  const impl_registry::ImplRegistry* implementations = &impl_registry::registry();
};

}  // namespace strategy::profession_maker_order
