// The grid's warnings to the host, on the grids' one body. A warning only
// informs: a failure while building or sending one never stops the grid.
#include <string>
#include <utility>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_warning.h"

namespace dao_v2::strategy::grid::future_grid {

using grid_common::held;

asio::awaitable<void> FutureGrid::send_warn(std::string key, std::string status_, Json params_) {
  auto self = shared_from_this();
  co_await grid_warning::send_warn(std::move(self), std::move(key), std::move(status_), std::move(params_));
}

asio::awaitable<Json> FutureGrid::get_warning_data() { co_return grid_common::warning_data(*this); }

asio::awaitable<void> FutureGrid::send_limit_warn(std::string warn_type) {
  auto self = shared_from_this();
  co_await grid_warning::send_limit_warn(std::move(self), std::move(warn_type));
}

asio::awaitable<void> FutureGrid::send_trigger_warn() {
  auto self = shared_from_this();
  Json price = held(trigger_price);
  co_await grid_warning::send_trigger_warn(std::move(self), std::move(price));
}

// Take-profit and stop-loss both close at the trigger's close price.
asio::awaitable<void> FutureGrid::send_close_warn() {
  auto self = shared_from_this();
  Json price = held(trigger_close_price);
  Json same = price;
  co_await grid_warning::send_close_warn(std::move(self), std::move(price), std::move(same));
}

asio::awaitable<void> FutureGrid::send_api_key_error_warn() {
  auto self = shared_from_this();
  co_await grid_warning::send_api_key_error_warn(std::move(self));
}

asio::awaitable<void> FutureGrid::send_balance_not_enough_warn(Json diff, std::string currency,
                                                                  std::string lack_type) {
  auto self = shared_from_this();
  co_await grid_warning::send_balance_not_enough_warn(std::move(self), std::move(diff), std::move(currency),
                                                      std::move(lack_type));
}

}  // namespace dao_v2::strategy::grid::future_grid
