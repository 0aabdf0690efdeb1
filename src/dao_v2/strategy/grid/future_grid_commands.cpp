// The runner's commands to a running futures grid and the grid's own stop
// controls. None of them cancels, closes out or waits for the loops: they
// move flags and the status, and the start sequence acts on them once the
// loops have returned.
#include <string>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::future_grid {

asio::awaitable<void> FutureGrid::close_process(Json params) { return close_process(std::move(params), false); }
asio::awaitable<void> FutureGrid::close_process(Json params, bool local) {
  return grid_common::close_process(*this, std::move(params), local);
}
asio::awaitable<void> FutureGrid::pause(Json) { return grid_common::pause(*this); }
asio::awaitable<void> FutureGrid::trigger(Json) { return grid_common::trigger(*this); }
asio::awaitable<void> FutureGrid::stop_check(Json) { return grid_common::stop_check(*this); }
asio::awaitable<void> FutureGrid::send_start_response() { return grid_common::send_start_response(*this); }
// Logged for the host's records as well.
asio::awaitable<void> FutureGrid::cancel_by_user() { return grid_common::cancel_by_user(*this, true); }

}  // namespace dao_v2::strategy::grid::future_grid
