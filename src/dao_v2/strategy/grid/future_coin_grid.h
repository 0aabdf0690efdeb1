// The coin-margined futures grid: the futures grid body over an inverse
// margin. A contract is worth a fixed value in the quote currency, while the
// investment, the margin, the fees and every profit figure are in the coin:
// n contracts at price p are worth n × contract value ÷ p of it, a cycle's
// profit is the difference of the coin it paid and received, and orders stay
// within 0.3 % of the last price.
#pragma once

#include <memory>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/margin_policy.h"

namespace dao_v2::strategy::grid::future_coin_grid {

using namespace grid_common::grid_names;

// The inverse margin the coin grid is built with.
std::shared_ptr<const margin_policy::MarginPolicy> coin_margin();

class FutureCoinGrid final : public future_grid::FutureGrid {
 public:
  FutureCoinGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
};

}  // namespace dao_v2::strategy::grid::future_coin_grid
