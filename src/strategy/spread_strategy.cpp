#include "strategy/spread_strategy.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "conf/process_status_constant.h"
#include "dao_v2/strategy/spread/spot_spread.h"
#include "lib/value_text.h"
#include "strategy/base_strategy_link.h"

namespace strategy::spread_strategy {

using empt_strategy_v1::value_of;

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::spread::spot_spread::SpotSpread>(registry, std::string(SPOT_SPREAD));
}

std::optional<std::string> choose_class(const lib::Json& secondary_conf) {
  if (empt_strategy_v1::lowered_text(secondary_conf, "type") == "spot") return std::string(SPOT_SPREAD);
  return std::nullopt;
}

SpreadStrategy::SpreadStrategy(strategy_base::ChannelPtr conn_dao_, lib::Json strategy_id_, std::string strategy_type_,
                               lib::Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> SpreadStrategy::prepare(bool) {
  // The runner's own errors keep the exception's default status.
  constexpr std::string_view failed = conf::process_status_constant::ERROR;
  const lib::Json secondary = value_of(params, "secondary");
  if (!secondary.is_object()) throw std::invalid_argument("the secondary leg is no map");
  const lib::Json identifier = value_of(secondary, "identifier");
  if (identifier.is_null()) throw empt_strategy_v1::trading_conf_error(identifier, failed);
  const lib::Json conf = co_await pair_config(lib::value_text::str(identifier));
  if (conf.is_null()) throw empt_strategy_v1::trading_conf_error(identifier, failed);
  const std::optional<std::string> class_name = choose_class(conf);
  if (!class_name) throw empt_strategy_v1::strategy_not_support(SPREAD_NOT_SUPPORT_MSG);
  // The implementation keys its saved snapshot by what it takes as its id: the strategy key.
  co_await build_implementation(*class_name, lib::Json::object(), impl_registry::IdArgument::strategy_key);
}

}  // namespace strategy::spread_strategy
