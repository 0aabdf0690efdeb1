#include "strategy/hedged_strategy.h"

#include "conf/process_status_constant.h"
#include "lib/value_text.h"

namespace strategy::hedged_strategy {

using empt_strategy_v1::lowered_text;
using empt_strategy_v1::value_of;

bool legs_supported(const Json& spot_conf, const Json& swap_conf) {
  const std::string spot_type = lowered_text(spot_conf, "type");
  const std::string swap_type = lowered_text(swap_conf, "type");
  if (spot_type != "spot" || swap_type != "swap") return false;
  const std::string unit = lowered_text(swap_conf, "unit");
  return unit == lowered_text(swap_conf, "coin");
}

HedgedStrategy::HedgedStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                               Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> HedgedStrategy::prepare(bool) {
  // The runner's own errors keep the exception's default status.
  constexpr std::string_view failed = conf::process_status_constant::ERROR;
  const Json spot = value_of(params, "spot");
  const Json future = value_of(params, "future");
  if (!spot.is_object()) param_error("spot");
  if (!future.is_object()) param_error("future");
  const Json spot_identifier = value_of(spot, "identifier");
  const Json future_identifier = value_of(future, "identifier");
  if (spot_identifier.is_null()) param_error("spot.identifier");
  if (future_identifier.is_null()) param_error("future.identifier");

  const Json spot_conf = co_await pair_config(lib::value_text::str(spot_identifier));
  if (spot_conf.is_null()) throw empt_strategy_v1::trading_conf_error(spot_identifier, failed);
  const Json swap_conf = co_await pair_config(lib::value_text::str(future_identifier));
  if (swap_conf.is_null()) throw empt_strategy_v1::trading_conf_error(future_identifier, failed);
  if (!legs_supported(spot_conf, swap_conf)) throw empt_strategy_v1::strategy_not_support();
  co_await build_implementation(std::string(HEDGED_USD_GRID));
}

}  // namespace strategy::hedged_strategy
