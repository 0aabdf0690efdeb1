// The spot-to-spot spread's own rules over the positive round.
#include "dao_v2/strategy/arbitrage/spot_spot_hedge.h"

#include <string>
#include <utility>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::spot_spot_hedge {

namespace f = positive_spot_future::figures;

namespace {

// A missing leg counts as not spot, so check_leg_roles refuses it with the parameter error instead
// of reading through a null pointer.
bool is_spot(const positive_base::OrderPtr& leg) {
  return leg && leg->trade_type == "spot";
}

}  // namespace

SpotSpotHedge::SpotSpotHedge(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_, Json strategy_id_)
    : PositiveSpotFutureUsdt(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  // Set after the base constructor has run, so it overrides the base's choice; StatisticalSpot
  // turns it off again the same way.
  is_equal_amount = true;
}

void SpotSpotHedge::check_leg_roles() const {
  if (!is_spot(primary_order) || !is_spot(secondary_order)) param_error(std::string(SPOT_ONLY_PARAM));
}

asio::awaitable<void> SpotSpotHedge::_init_currency() {
  // With primary_side "bid" and total_trade 1000, primary_config gets the text of 1000 and
  // secondary_config "0"; any other side swaps them.
  const bool primary_buys = primary_side == "bid";
  (primary_buys ? primary_config : secondary_config)["currency"] = arbitrage_base::number_text(total_trade);
  (primary_buys ? secondary_config : primary_config)["currency"] = "0";
  co_return;
}

void SpotSpotHedge::settle_used_trade(const Json&, const Json& secondary_conf) {
  // The new figure must be in place before send_info is handed this object.
  used_trade = f::read(secondary_conf, "trade");
  hand_offs::send_info(*this);
}

}  // namespace dao_v2::strategy::arbitrage::spot_spot_hedge
