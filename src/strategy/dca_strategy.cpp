#include "strategy/dca_strategy.h"

#include <stdexcept>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "dao_v2/strategy/dca/usd_future_dca.h"
#include "lib/value_text.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"

namespace strategy::dca_strategy {

namespace {

using empt_strategy_v1::lowered_text;
using empt_strategy_v1::value_of;

}  // namespace

std::optional<std::string> choose_class(const Json& pair_config) {
  const std::string type = lowered_text(pair_config, "type");
  for (const DcaRule& rule : DCA_RULES) {
    if (rule.type != type) continue;
    if (rule.unit_is_coin && lowered_text(pair_config, "unit") != lowered_text(pair_config, "coin")) continue;
    return std::string(rule.class_name);
  }
  return std::nullopt;
}

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::dca::spot_dca::SpotDCA>(registry, std::string(SPOT_DCA));
  base_strategy_link::add_kind<dao_v2::strategy::dca::usd_future_dca::UsdFutureDCA>(registry,
                                                                                    std::string(USD_FUTURE_DCA));
}

DcaStrategy::DcaStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                         Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> DcaStrategy::prepare(bool) {
  const Json conf = co_await params_pair_config();
  const std::optional<std::string> class_name = choose_class(conf);
  if (!class_name) throw empt_strategy_v1::strategy_not_support();
  co_await build_implementation(*class_name);
}

asio::awaitable<void> DcaStrategy::handler_other(Json params_) { co_await forward_signal(std::move(params_)); }

}  // namespace strategy::dca_strategy
