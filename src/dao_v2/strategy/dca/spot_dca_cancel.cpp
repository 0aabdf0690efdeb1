// Cancelling the ladder.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::cancel_dca_orders(bool) { co_return; }
asio::awaitable<void> SpotDCA::cancel_dca_orders_without_clear(bool) { co_return; }
asio::awaitable<void> SpotDCA::handler_cancel(std::string, bool) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
