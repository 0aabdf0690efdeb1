// The runner's commands to a running futures grid and the grid's own stop
// controls. None of them cancels, closes out or waits for the loops: they
// move flags and the status, and the start sequence acts on them once the
// loops have returned.
#include <string>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace status = conf::strategy_status_constant;

asio::awaitable<void> FutureUsdGrid::close_process(Json params) { co_await close_process(std::move(params), false); }

asio::awaitable<void> FutureUsdGrid::close_process(Json params, bool local) {
  grid_common::mark_closing(*this, params, local);
  co_return;
}

asio::awaitable<void> FutureUsdGrid::pause(Json) {
  // Not final: the orders and the position stay.
  grid_common::mark_paused(*this);
  co_return;
}

asio::awaitable<void> FutureUsdGrid::trigger(Json) {
  if (is_triggered == "1") co_return;
  is_triggered = "1";
  strategy_status = status::RUNNING;
  co_await send_start_response();
}

asio::awaitable<void> FutureUsdGrid::stop_check(Json) {
  is_check_state = false;
  co_return;
}

asio::awaitable<void> FutureUsdGrid::send_start_response() {
  Json start_params = grid_common::start_response_params(*this);
  if (const auto runner = master.lock()) co_await runner->start_response(std::move(start_params));
}

asio::awaitable<void> FutureUsdGrid::cancel_by_user() {
  lib::log_util::info(std::string(base_strategy::CANCEL_BY_USER_LOG), true, true);
  grid_common::mark_cancelled_by_user(*this);
  co_return;
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
