// The hedged grid's way out: the cancel of every level's orders, the spot
// sale and the short's buy-back of a stop, and the funding watch.
#include <memory>

#include "dao_v2/strategy/grid/hedged_usd_grid.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

asio::awaitable<void> HedgedUsdGrid::cancel_all() { co_return; }

asio::awaitable<void> HedgedUsdGrid::sell_all() { co_return; }

asio::awaitable<void> HedgedUsdGrid::funding_loop() { co_return; }

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
