#include "strategy/split_strategy.h"

#include "dao_v2/strategy/split/split.h"
#include "strategy/empt_strategy_v1.h"

namespace strategy::split_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  using dao_v2::strategy::split::split::Split;
  registry.add_class<Split>(std::string(SPLIT), [](const impl_registry::ConstructionArgs& args) {
    lib::Json strategy_id = args.strategy_id ? *args.strategy_id : lib::Json(nullptr);
    return std::make_shared<Split>(args.params, args.strategy_master(), std::move(strategy_id));
  });
}

SplitStrategy::SplitStrategy(strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_, std::string strategy_type_,
                             lib::Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : StrategyBase(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                   master_) {
  strategy = nullptr;
  is_stop = false;
}

asio::awaitable<std::pair<bool, std::string>> SplitStrategy::init(bool) {
  co_await impl_registry::build_for(*implementations, shared_from_this(), std::string(SPLIT));
  co_return std::pair<bool, std::string>{true, ""};
}

asio::awaitable<void> SplitStrategy::reset_strategy_conf(lib::Json params_) {
  co_await empt_strategy_v1::forward_reset(shared_from_this(), std::move(params_));
}

asio::awaitable<void> SplitStrategy::stop_check(lib::Json params_, bool) {
  co_await empt_strategy_v1::forward_stop_check(shared_from_this(), std::move(params_));
}

asio::awaitable<void> SplitStrategy::handler_other(lib::Json params_) {
  co_await empt_strategy_v1::forward_signal(shared_from_this(), std::move(params_));
}

asio::awaitable<void> SplitStrategy::_pause_process(lib::Json params_) {
  auto implementation = strategy;
  if (!implementation) co_return;
  co_await implementation->pause(std::move(params_));
}

}  // namespace strategy::split_strategy
