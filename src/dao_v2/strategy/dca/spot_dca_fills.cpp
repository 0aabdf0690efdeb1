// The bookings of the round's buys.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::finish_order(std::optional<Order>, Json, bool) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
