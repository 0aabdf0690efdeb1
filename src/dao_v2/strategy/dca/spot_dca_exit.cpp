// The exit rules and the close-out on stop.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::check_loss() { co_return; }
asio::awaitable<void> SpotDCA::check_max_hold_period() { co_return; }
asio::awaitable<void> SpotDCA::check_price_terminate_condition() { co_return; }
asio::awaitable<void> SpotDCA::close_position_with_decreasing_price(double, std::string) { co_return; }
asio::awaitable<std::optional<Order>> SpotDCA::cancel_profit_and_dca_orders(std::string) { co_return std::nullopt; }
asio::awaitable<void> SpotDCA::cancel_all(std::optional<double>) { co_return; }
asio::awaitable<void> SpotDCA::sell_all() { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
