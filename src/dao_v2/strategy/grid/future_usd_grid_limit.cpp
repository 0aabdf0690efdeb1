// The price-limit watch, on the grids' one range watch (grid_common).
#include <utility>

#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/grid/grid_common.h"

namespace dao_v2::strategy::grid::future_usd_grid {

asio::awaitable<void> FutureUsdGrid::check_limit(double last_price_) {
  auto self = shared_from_this();
  co_await grid_common::check_limit(std::move(self), last_price_);
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
