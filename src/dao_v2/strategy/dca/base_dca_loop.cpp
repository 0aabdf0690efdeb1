// The main loop: one pass every 3 seconds, its gates and the signal intake.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<void> BaseDca::_check_ratio() { co_return; }

}  // namespace dao_v2::strategy::dca::base_dca
