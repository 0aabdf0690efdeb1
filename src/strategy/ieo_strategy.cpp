#include "strategy/ieo_strategy.h"

#include "dao_v2/strategy/listing/spot_ieo.h"
#include "lib/value_text.h"
#include "strategy/base_strategy_link.h"

namespace strategy::ieo_strategy {

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::listing::spot_ieo::SpotIeo>(registry, std::string(SPOT_IEO));
}

IeoStrategy::IeoStrategy(strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_, std::string strategy_type_,
                         lib::Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> IeoStrategy::prepare(bool) {
  const lib::Json identifier = empt_strategy_v1::value_of(params, "identifier");
  if (identifier.is_null()) throw empt_strategy_v1::trading_conf_error(identifier);
  // Only fills the cache: the implementation refuses a pair without configuration itself.
  co_await pair_config(lib::value_text::str(identifier));
  co_await build_implementation(std::string(SPOT_IEO));
}

asio::awaitable<void> IeoStrategy::handler_other(lib::Json params_) { co_await forward_signal(std::move(params_)); }

}  // namespace strategy::ieo_strategy
