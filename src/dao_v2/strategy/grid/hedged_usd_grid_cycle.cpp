// The hedged grid's level cycle: the order-check pass over both legs, the
// order windows of each side, a level's buy and sell split between the legs,
// the booking of their fills and the completion of a cycle.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

std::int64_t HedgedUsdGrid::get_bid_order_number() const {
  std::int64_t count = 0;
  for (const auto& [id, level] : order_list) {
    if (!core.run_state || is_cancel_all) break;
    if (level && level->state == "0" && (!level->bid_order_id.empty() || !level->perp.bid_order_id.empty())) ++count;
  }
  return count;
}

std::int64_t HedgedUsdGrid::get_ask_order_number() const {
  std::int64_t count = 0;
  for (const auto& [id, level] : order_list) {
    if (!core.run_state || is_cancel_all) break;
    if (level && level->state == "1" && (!level->ask_order_id.empty() || !level->perp.ask_order_id.empty())) ++count;
  }
  return count;
}

asio::awaitable<void> HedgedUsdGrid::check_order_process(std::optional<double>, std::optional<double>,
                                                         std::optional<double>, std::optional<double>) {
  if (check_order_lock) co_return;
  auto self = shared_from_this();
  const grid_common::FlagHold hold(check_order_lock);
  std::exception_ptr failure;
  try {
    if (is_triggered == "1" && is_check_state && core.run_state && !is_cancel_all) {
      co_await update_future_price();
    }
    if (must_send_info) {
      must_send_info = false;
      post_send_info(true);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) grid_common::report_failure(*this, failure);
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
