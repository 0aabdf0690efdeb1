// The price-limit watch, on the grids' one range watch (grid_common).
#include <utility>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_common.h"

namespace dao_v2::strategy::grid::future_grid {

asio::awaitable<void> FutureGrid::check_limit(double last_price_) {
  auto self = shared_from_this();
  co_await grid_common::check_limit(std::move(self), last_price_);
}

}  // namespace dao_v2::strategy::grid::future_grid
