// The margin grid: the spot grid body (spot_grid.h) over the margin account.
// It trades a spot pair on Binance margin, in the cross margin wallet or,
// when the host asks for "isolated", in the pair's isolated wallet: the same
// layout, trigger, trailing, level cycle, re-grid, reports and commands as
// the spot grid, with the free coin and currency read from that wallet. It
// never borrows or repays; what it buys it pays for from the wallet.
#pragma once

#include <memory>

#include "dao_v2/strategy/grid/spot_grid.h"
#include "dao_v2/strategy/grid/spot_grid_account.h"

namespace dao_v2::strategy::grid::margin_grid {

using namespace grid_common::grid_names;
using spot_grid::CacheOrder;
using spot_grid::LevelPtr;
using spot_grid::OrderList;

// The margin account: the order factory builds the pair's margin order
// object, whatever type the pair's configuration gives, and reads
// "isolated" from the host's parameters as it stands. Its steps are worked
// out in decimal and its bounds must be above 0.
class MarginAccount final : public spot_grid_account::AccountPolicy {
 public:
  Json order_params(const Json& params) const override;
  spot_grid_account::AccountRules rules() const override;
};

class MarginGrid final : public spot_grid::SpotGrid {
 public:
  MarginGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
};

}  // namespace dao_v2::strategy::grid::margin_grid
