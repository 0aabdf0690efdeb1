// The statistical spot spread: the spot-to-spot round in value sizing.
#include "dao_v2/strategy/arbitrage/statistical_spot.h"

#include <utility>

namespace dao_v2::strategy::arbitrage::statistical_spot {

StatisticalSpot::StatisticalSpot(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_,
                                 Json strategy_id_)
    : SpotSpotHedge(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  is_equal_amount = false;
}

}  // namespace dao_v2::strategy::arbitrage::statistical_spot
