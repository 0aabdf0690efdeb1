#include "strategy/grab_open_strategy.h"

#include "dao_v2/strategy/listing/grab_open.h"
#include "strategy/empt_strategy_v1.h"

namespace strategy::grab_open_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  using dao_v2::strategy::listing::grab_open::GrabOpen;
  registry.add_class<GrabOpen>(std::string(GRAB_OPEN), [](const impl_registry::ConstructionArgs& args) {
    return std::make_shared<GrabOpen>(args.params, args.strategy_master());
  });
}

GrabOpenStrategy::GrabOpenStrategy(strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_,
                                   std::string strategy_type_, lib::Json params_,
                                   const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : StrategyBase(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                   master_) {
  strategy = nullptr;
  is_stop = false;
}

asio::awaitable<std::pair<bool, std::string>> GrabOpenStrategy::init(bool) {
  co_await impl_registry::build_for(*implementations, shared_from_this(), std::string(GRAB_OPEN), lib::Json::object(),
                                    impl_registry::IdArgument::none);
  co_return std::pair<bool, std::string>{true, ""};
}

asio::awaitable<void> GrabOpenStrategy::reset_strategy_conf(lib::Json params_) {
  co_await empt_strategy_v1::forward_reset(shared_from_this(), std::move(params_));
}

asio::awaitable<void> GrabOpenStrategy::stop_check(lib::Json params_, bool) {
  co_await empt_strategy_v1::forward_stop_check(shared_from_this(), std::move(params_));
}

}  // namespace strategy::grab_open_strategy
