// The grid's halves of the runner's lifecycle commands: they only move flags
// and the status; the run loop and the order object act on them.
#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace status = conf::strategy_status_constant;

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

asio::awaitable<void> SpotGrid::close_process(Json params) { co_await close_process(std::move(params), false); }

asio::awaitable<void> SpotGrid::close_process(Json params, bool local) {
  grid_common::mark_closing(*this, params, local);
  co_return;
}

asio::awaitable<void> SpotGrid::pause(Json) {
  // Not final: no cancel-all, no sell-out.
  grid_common::mark_paused(*this);
  co_return;
}

asio::awaitable<void> SpotGrid::trigger(Json) {
  if (is_triggered == "1") co_return;
  is_triggered = "1";
  strategy_status = status::RUNNING;
  co_await send_start_response();
}

asio::awaitable<void> SpotGrid::stop_check(Json) {
  is_check_state = false;
  co_return;
}

asio::awaitable<void> SpotGrid::send_start_response() {
  Json start_params = grid_common::start_response_params(*this);
  if (const auto runner = master.lock()) co_await runner->start_response(std::move(start_params));
}

asio::awaitable<void> SpotGrid::cancel_by_user() {
  lib::log_util::info(std::string(base_strategy::CANCEL_BY_USER_LOG), true);
  grid_common::mark_cancelled_by_user(*this);
  co_return;
}

}  // namespace dao_v2::strategy::grid::spot_grid
