// The position balancing of the template: under the engine's auto_position.
#include "dao_v2/strategy/common/pair_hedge.h"

namespace dao_v2::strategy::common::pair_hedge {

asio::awaitable<void> PairHedge::_auto_position() { co_return; }

}  // namespace dao_v2::strategy::common::pair_hedge
