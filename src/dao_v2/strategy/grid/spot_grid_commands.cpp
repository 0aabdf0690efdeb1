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
  // The grid reads a trade's price and time, the first of each: only those are kept.
  for (const auto& trade : data) {
    model::market_data::MarketTrade& slot = cache_trade.add();
    slot.price = trade.price;
    bool has_price = false;
    bool has_date = false;
    for (const auto& field : trade.fields) {
      const bool is_price = field.first == "price";
      if (!is_price && field.first != "date") continue;
      bool& seen = is_price ? has_price : has_date;
      if (seen) continue;
      seen = true;
      slot.fields.add(field.first, field.second.raw());
    }
  }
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
