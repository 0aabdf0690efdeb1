// The balance check and the open-order list.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::sync_balance() { co_return; }
asio::awaitable<void> SpotDCA::check_order_list() { co_return; }
asio::awaitable<void> SpotDCA::send_balance_not_enough_warn(double, std::string, std::string) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
