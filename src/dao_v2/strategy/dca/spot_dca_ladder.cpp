// The ladder of averaging buys.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::dca_orders() { co_return; }
PreparedOrder SpotDCA::check_and_prepare_order(const Json&) { return {}; }
asio::awaitable<void> SpotDCA::add_dca_order(std::string) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
