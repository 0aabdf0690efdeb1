// The grid's halves of the runner's lifecycle commands: they only move flags
// and the status; the run loop and the order object act on them.
#include <utility>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::spot_grid {

asio::awaitable<void> SpotGrid::init_strategy_status() {
  grid_common::set_start_status(*this);
  co_return;
}

void SpotGrid::trade_handler(const std::string&, const model::market_data::TradeList& data) {
  grid_common::keep_trades(cache_trade, data);
}

asio::awaitable<void> SpotGrid::close_process(Json params) { return close_process(std::move(params), false); }
asio::awaitable<void> SpotGrid::close_process(Json params, bool local) {
  return grid_common::close_process(*this, std::move(params), local);
}
asio::awaitable<void> SpotGrid::pause(Json) { return grid_common::pause(*this); }
asio::awaitable<void> SpotGrid::trigger(Json) { return grid_common::trigger(*this); }
asio::awaitable<void> SpotGrid::stop_check(Json) { return grid_common::stop_check(*this); }
asio::awaitable<void> SpotGrid::send_start_response() { return grid_common::send_start_response(*this); }
asio::awaitable<void> SpotGrid::cancel_by_user() { return grid_common::cancel_by_user(*this, false); }

}  // namespace dao_v2::strategy::grid::spot_grid
