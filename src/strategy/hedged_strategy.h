// The runner of hedged grids: a grid on a spot pair hedged by a short
// USDT-margined perpetual swap. It checks the two legs, reads both pair
// configurations and accepts only that combination.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"

namespace asio = boost::asio;

namespace strategy::hedged_strategy {

using lib::Json;

inline constexpr std::string_view HEDGED_USD_GRID = "HedgedUsdGrid";

// The class for the spot leg's and the swap leg's pair records; absent when
// they make no hedged grid. Throws std::invalid_argument when a field it must
// read is missing or no text.
std::optional<std::string> choose_class(const Json& spot_conf, const Json& swap_conf);

// Adds the hedged grid class to `registry`; start-up calls it with the process's registry.
void register_classes(impl_registry::ImplRegistry& registry);

class HedgedStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  HedgedStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                 const std::shared_ptr<strategy_base::RunnerMaster>& master);

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::hedged_strategy
