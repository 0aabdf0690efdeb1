// The take-profit order and the bookings of sales.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::profit_order(std::string, std::optional<double>) { co_return; }
asio::awaitable<void> SpotDCA::profit_finish(std::optional<Order>, std::string) { co_return; }
asio::awaitable<void> SpotDCA::get_profit_data(std::optional<double>) { co_return; }
asio::awaitable<void> SpotDCA::check_cycle_end_terminate_condition(std::string) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
