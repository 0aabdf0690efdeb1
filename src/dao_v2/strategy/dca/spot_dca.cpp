// Construction, the spot steps of the configuration, the status record and the run.
#include "dao_v2/strategy/dca/spot_dca.h"

namespace dao_v2::strategy::dca::spot_dca {

SpotDCA::SpotDCA(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseDca(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

asio::awaitable<void> SpotDCA::init_conf() { co_await BaseDca::init_conf(); }
asio::awaitable<Json> SpotDCA::get_info() { co_return co_await BaseDca::get_info(); }
asio::awaitable<void> SpotDCA::start(Json) { co_return; }

}  // namespace dao_v2::strategy::dca::spot_dca
