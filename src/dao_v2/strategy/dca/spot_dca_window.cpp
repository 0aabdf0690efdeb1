// The window of ladder orders on the book and the fill check.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

asio::awaitable<void> SpotDCA::check_dca_orders(bool) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
