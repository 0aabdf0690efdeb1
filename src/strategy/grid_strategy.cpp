#include "strategy/grid_strategy.h"

#include <algorithm>
#include <stdexcept>

#include "conf/process_status_constant.h"
#include "dao_v2/strategy/grid/future_coin_grid.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/grid/margin_grid.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/value_text.h"

namespace strategy::grid_strategy {

namespace {

using empt_strategy_v1::is_contract;
using empt_strategy_v1::value_of;

struct GridFacts {
  empt_strategy_v1::MarketKind kind;
  bool margin_market;
};
struct GridRule {
  bool (*when)(const GridFacts&);
  std::string_view class_name;
};
// First matching row wins: a contract counted in both its coin and its currency is USDT-margined.
constexpr std::array<GridRule, 4> GRID_RULES{{
    {[](const GridFacts& f) { return f.kind.trade_type == "spot"; }, SPOT_GRID},
    {[](const GridFacts& f) { return f.kind.trade_type == "margin" && f.margin_market; }, MARGIN_GRID},
    {[](const GridFacts& f) { return is_contract(f.kind.trade_type) && f.kind.unit_is_coin; }, FUTURE_USD_GRID},
    {[](const GridFacts& f) { return is_contract(f.kind.trade_type) && f.kind.unit_is_currency; }, FUTURE_COIN_GRID},
}};

}  // namespace

std::optional<std::string> choose_class(const Json& params, const Json& pair_config) {
  const Json market_value = value_of(pair_config, "market");
  const std::string market = market_value.is_null() ? "" : lib::value_text::str(market_value);
  const GridFacts facts{
      .kind = empt_strategy_v1::market_kind(params, pair_config),
      .margin_market = std::find(MARGIN_MARKETS.begin(), MARGIN_MARKETS.end(), market) != MARGIN_MARKETS.end(),
  };
  for (const GridRule& rule : GRID_RULES) {
    if (rule.when(facts)) return std::string(rule.class_name);
  }
  return std::nullopt;
}

void register_classes(impl_registry::ImplRegistry& registry) {
  using dao_v2::strategy::grid::spot_grid::SpotGrid;
  registry.add_class<SpotGrid>(std::string(SPOT_GRID), [](const impl_registry::ConstructionArgs& args) {
    Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
    return std::make_shared<SpotGrid>(args.params, args.strategy_master(), std::move(strategy_id));
  });
  using dao_v2::strategy::grid::margin_grid::MarginGrid;
  registry.add_class<MarginGrid>(std::string(MARGIN_GRID), [](const impl_registry::ConstructionArgs& args) {
    Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
    return std::make_shared<MarginGrid>(args.params, args.strategy_master(), std::move(strategy_id));
  });
  using dao_v2::strategy::grid::future_usd_grid::FutureUsdGrid;
  registry.add_class<FutureUsdGrid>(std::string(FUTURE_USD_GRID), [](const impl_registry::ConstructionArgs& args) {
    Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
    return std::make_shared<FutureUsdGrid>(args.params, args.strategy_master(), std::move(strategy_id));
  });
  using dao_v2::strategy::grid::future_coin_grid::FutureCoinGrid;
  registry.add_class<FutureCoinGrid>(std::string(FUTURE_COIN_GRID), [](const impl_registry::ConstructionArgs& args) {
    Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
    return std::make_shared<FutureCoinGrid>(args.params, args.strategy_master(), std::move(strategy_id));
  });
}

GridStrategy::GridStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                           Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> GridStrategy::prepare(bool) {
  // The grid's own errors keep the exception's default status.
  constexpr std::string_view failed = conf::process_status_constant::ERROR;
  const Json conf = co_await params_pair_config(failed);
  const std::optional<std::string> class_name = choose_class(params, conf);
  if (!class_name) throw empt_strategy_v1::strategy_not_support();
  co_await build_implementation(*class_name);
}

}  // namespace strategy::grid_strategy
