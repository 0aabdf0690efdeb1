// The host's parameters and the resume from the last status record.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<bool> BaseDca::init() { co_return true; }
asio::awaitable<void> BaseDca::init_conf() { co_return; }

}  // namespace dao_v2::strategy::dca::base_dca
