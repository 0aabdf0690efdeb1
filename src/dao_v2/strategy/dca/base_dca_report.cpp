// The status record and the reports to the host.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<void> BaseDca::send_profit_info() { co_return; }
asio::awaitable<void> BaseDca::send_finish_order() { co_return; }
asio::awaitable<void> BaseDca::send_trigger_info(Json) { co_return; }
std::string BaseDca::log_data() const { return process_type_name; }

}  // namespace dao_v2::strategy::dca::base_dca
