// The warnings and the failure report.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<void> BaseDca::send_create_error_warn(std::string, std::string) { co_return; }
asio::awaitable<void> BaseDca::send_fail(std::string, Json, std::string) { co_return; }
asio::awaitable<void> BaseDca::send_close_warn() { co_return; }
asio::awaitable<void> BaseDca::send_api_key_error_warn() { co_return; }
asio::awaitable<void> BaseDca::send_trigger_warn() { co_return; }

}  // namespace dao_v2::strategy::dca::base_dca
