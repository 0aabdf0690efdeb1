// The first order of a round.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::create_first_order(std::int64_t) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
