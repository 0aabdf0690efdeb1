// The live parameter change.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<void> BaseDca::reset_conf(Json) { co_return; }

}  // namespace dao_v2::strategy::dca::base_dca
