// The closing round of either direction, over the roles of the template.
#include "dao_v2/strategy/common/pair_hedge.h"

namespace dao_v2::strategy::common::pair_hedge {

asio::awaitable<void> PairHedge::close_round(PairRoles, PairPrices, std::optional<double>) { co_return; }

}  // namespace dao_v2::strategy::common::pair_hedge
