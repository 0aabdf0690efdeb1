#include "strategy/profession_maker_order.h"

#include "dao_v2/strategy/first_gen/maker_order.h"
#include "dao_v2/strategy/maker_market/maker_market.h"
#include "strategy/base_strategy_link.h"

namespace strategy::profession_maker_order {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::maker_market::maker_market::MakerMarket>(registry,
                                                                                        std::string(MAKER_MARKET));
  // The first generation's pair, under its module name only: no runner builds it.
  namespace maker_order = dao_v2::strategy::first_gen::maker_order;
  registry.add_class<maker_order::MakerOrder>(
      std::string(maker_order::CLASS_NAME), [](const impl_registry::ConstructionArgs& args) {
        return std::make_shared<maker_order::MakerOrder>(args.params, args.strategy_master());
      });
}

ProfessionMakerOrder::ProfessionMakerOrder(strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_,
                                           std::string strategy_type_, lib::Json params_,
                                           const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : StrategyBase(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                   master_) {
  strategy = nullptr;
}

asio::awaitable<std::pair<bool, std::string>> ProfessionMakerOrder::init(bool) {
  co_await impl_registry::build_for(*implementations, shared_from_this(), std::string(MAKER_MARKET),
                                    lib::Json::object(), impl_registry::IdArgument::none);
  co_return std::pair<bool, std::string>{true, ""};
}

}  // namespace strategy::profession_maker_order
