#include "strategy/draw_strategy.h"

namespace strategy::draw_strategy {

DrawStrategy::DrawStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                           Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> DrawStrategy::prepare(bool) { co_await build_implementation(std::string(DRAW)); }

}  // namespace strategy::draw_strategy
