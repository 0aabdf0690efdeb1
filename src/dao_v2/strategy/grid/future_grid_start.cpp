// One run of the futures grid, from the runner's start command until the
// grid has paused or stopped and the runner has its answer, on the shared
// grid run (grid_common): the futures grid's close-out is the position's, and
// its trade stream is needed to run.
#include <memory>
#include <utility>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_common.h"

namespace dao_v2::strategy::grid::future_grid {

asio::awaitable<void> FutureGrid::start(Json params_) {
  grid_common::RunPolicy policy;
  policy.trades_optional = false;
  policy.final_trend = true;
  FutureGrid* grid = this;
  policy.close_out = [grid]() -> asio::awaitable<void> { co_await grid->close_all(); };
  return grid_common::run_grid(shared_from_this(), std::move(params_), std::move(policy));
}

}  // namespace dao_v2::strategy::grid::future_grid
