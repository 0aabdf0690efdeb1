// The runner of grids: picks the spot, margin, USDT-margined or coin-margined
// futures grid from the host's trade type and the pair's configuration.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"

namespace asio = boost::asio;

namespace strategy::grid_strategy {

using lib::Json;

inline constexpr std::string_view SPOT_GRID = "SpotGrid";
inline constexpr std::string_view MARGIN_GRID = "MarginGrid";
inline constexpr std::string_view FUTURE_USD_GRID = "FutureUsdGrid";
inline constexpr std::string_view FUTURE_COIN_GRID = "FutureCoinGrid";
// Markets whose margin grid is built (exact text).
inline constexpr std::array<std::string_view, 1> MARGIN_MARKETS{"binance"};

// The class for the host's parameters and the pair's configuration record;
// absent when none serves them. Only a "trade_type" of exactly "margin" in the
// parameters overrides the pair's type. Throws std::invalid_argument when a
// field it must read is missing or no text.
std::optional<std::string> choose_class(const Json& params, const Json& pair_config);

// Adds the grid classes that are built (the spot grid, the margin grid, the
// USDT-margined and the coin-margined futures grids) to `registry`; start-up
// calls it with the process's registry.
void register_classes(impl_registry::ImplRegistry& registry);

class GridStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  GridStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
               const std::shared_ptr<strategy_base::RunnerMaster>& master);

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::grid_strategy
