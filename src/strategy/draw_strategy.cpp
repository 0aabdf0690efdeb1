#include "strategy/draw_strategy.h"

#include "dao_v2/strategy/draw/draw.h"

namespace strategy::draw_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  using dao_v2::strategy::draw::draw::Draw;
  registry.add_class<Draw>(std::string(DRAW), [](const impl_registry::ConstructionArgs& args) {
    lib::Json strategy_id = args.strategy_id ? *args.strategy_id : lib::Json(nullptr);
    return std::make_shared<Draw>(args.params, args.strategy_master(), std::move(strategy_id));
  });
}

DrawStrategy::DrawStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                           Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> DrawStrategy::prepare(bool) { co_await build_implementation(std::string(DRAW)); }

}  // namespace strategy::draw_strategy
