// Construction, the spot steps of the configuration, the status record and the run.
#include "dao_v2/strategy/dca/spot_dca.h"

#include <exception>
#include <memory>
#include <utility>

#include "dao_v2/strategy/dca/spot_dca_run.h"
#include "dao_v2/strategy/runtime/run_steps.h"

namespace dao_v2::strategy::dca::spot_dca {

SpotDCA::SpotDCA(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseDca(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

asio::awaitable<void> SpotDCA::init_conf() { co_await BaseDca::init_conf(); }
asio::awaitable<Json> SpotDCA::get_info() { co_return co_await BaseDca::get_info(); }
asio::awaitable<void> SpotDCA::start(Json params_) {
  // The run keeps its strategy alive to its end.
  const std::shared_ptr<BaseStrategy> self = shared_from_this();
  DcaRun run;
  run.params = std::move(params_);
  build_dca_run(run);
  std::exception_ptr cancelled;
  try {
    co_await runtime::run_steps::run(process_is_running, run.sequence);
  } catch (...) {
    cancelled = std::current_exception();
  }
  if (!cancelled) co_return;
  // The loop is going away: nobody is left to report to, but no order object is left working.
  if (run.owns) close_all_order();
  std::rethrow_exception(cancelled);
}

}  // namespace dao_v2::strategy::dca::spot_dca
