#include "dao_v2/strategy/grid/margin_grid.h"

#include <utility>

namespace dao_v2::strategy::grid::margin_grid {

namespace {

// The pair type the order factory builds a margin order object for.
constexpr const char* MARGIN_TRADE_TYPE = "margin";

}  // namespace

Json MarginAccount::order_params(const Json& params) const {
  Json out = params.is_object() ? params : Json::object();
  out["trade_type"] = MARGIN_TRADE_TYPE;
  return out;
}

spot_grid_account::AccountRules MarginAccount::rules() const {
  return {.decimal_steps = true, .positive_bounds = true, .open_order_sweep = true};
}

MarginGrid::MarginGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id)
    : SpotGrid(std::make_shared<const MarginAccount>(), std::move(params), std::move(master),
               std::move(strategy_id)) {}

}  // namespace dao_v2::strategy::grid::margin_grid
