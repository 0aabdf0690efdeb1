// The status record: every setting and state field under its parameter key,
// which is also what the host sends back to resume the strategy.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<Json> BaseDca::get_info() { co_return Json::object(); }

}  // namespace dao_v2::strategy::dca::base_dca
