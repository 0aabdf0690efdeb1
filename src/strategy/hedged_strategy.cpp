#include "strategy/hedged_strategy.h"

#include <array>
#include <utility>

#include "conf/process_status_constant.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/value_text.h"

namespace strategy::hedged_strategy {

using empt_strategy_v1::lowered_text;
using empt_strategy_v1::value_of;

namespace {

struct HedgedLegs {
  std::string spot_type;
  std::string swap_type;
  const Json& swap_conf;
};
// The swap leg's unit and coin are read, unit first, only once both types qualify.
bool usdt_margined_swap(const HedgedLegs& legs) {
  const std::string unit = lowered_text(legs.swap_conf, "unit");
  const std::string coin = lowered_text(legs.swap_conf, "coin");
  return unit == coin;
}
struct HedgedRule {
  bool (*when)(const HedgedLegs&);
  std::string_view class_name;
};
// First matching row wins; the markets and coins of the two legs are not compared.
constexpr std::array<HedgedRule, 1> HEDGED_RULES{{
    {[](const HedgedLegs& l) { return l.spot_type == "spot" && l.swap_type == "swap" && usdt_margined_swap(l); },
     HEDGED_USD_GRID},
}};

}  // namespace

std::optional<std::string> choose_class(const Json& spot_conf, const Json& swap_conf) {
  std::string spot_type = lowered_text(spot_conf, "type");
  std::string swap_type = lowered_text(swap_conf, "type");
  const HedgedLegs legs{std::move(spot_type), std::move(swap_type), swap_conf};
  for (const HedgedRule& rule : HEDGED_RULES) {
    if (rule.when(legs)) return std::string(rule.class_name);
  }
  return std::nullopt;
}

void register_classes(impl_registry::ImplRegistry& registry) {
  using dao_v2::strategy::grid::hedged_usd_grid::HedgedUsdGrid;
  registry.add_class<HedgedUsdGrid>(std::string(HEDGED_USD_GRID), [](const impl_registry::ConstructionArgs& args) {
    Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
    return std::make_shared<HedgedUsdGrid>(args.params, args.strategy_master(), std::move(strategy_id));
  });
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
  const std::optional<std::string> class_name = choose_class(spot_conf, swap_conf);
  if (!class_name) throw empt_strategy_v1::strategy_not_support();
  co_await build_implementation(*class_name);
}

}  // namespace strategy::hedged_strategy
