#include "strategy/base_strategy_link.h"

namespace strategy::base_strategy_link {

asio::awaitable<void> StrategyContractLink::init(bool) { co_await strategy->init(); }
asio::awaitable<void> StrategyContractLink::start(Json params) { co_await strategy->start(std::move(params)); }
asio::awaitable<void> StrategyContractLink::close_process(Json params) {
  co_await strategy->close_process(std::move(params));
}
asio::awaitable<void> StrategyContractLink::pause(Json params) { co_await strategy->pause(std::move(params)); }
asio::awaitable<void> StrategyContractLink::trigger(Json params) { co_await strategy->trigger(std::move(params)); }
asio::awaitable<void> StrategyContractLink::stop_check(Json params) {
  co_await strategy->stop_check(std::move(params));
}
asio::awaitable<void> StrategyContractLink::reset_conf(Json params) {
  co_await strategy->reset_conf(std::move(params));
}

asio::awaitable<void> StrategyContractLink::handler_signal(Json params) {
  co_await strategy->handler_signal(std::move(params));
}

void add_kind(impl_registry::ImplRegistry& registry, std::string class_name, KindConstructor construct,
              LinkMaker make_link) {
  registry.add(
      std::move(class_name),
      [construct = std::move(construct), make_link = std::move(make_link)](
          const impl_registry::ConstructionArgs& args) -> impl_registry::ImplementationPtr {
        Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
        std::shared_ptr<BaseStrategy> strategy = construct(args.params, args.strategy_master(), std::move(strategy_id));
        if (!strategy) return nullptr;
        if (make_link) return make_link(std::move(strategy));
        return std::make_shared<StrategyContractLink>(std::move(strategy));
      },
      [](strategy_base::StrategyContract& object, strategy_base::ChannelPtr channel) {
        static_cast<StrategyContractLink&>(object).strategy->conn_dao = channel;
      });
}

}  // namespace strategy::base_strategy_link
