#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_usdt.h"

#include <utility>

namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt {

namespace {

namespace money = common::one_click_accounts;
namespace hedge = common::spot_swap_hedge;

}  // namespace

hedge::ClassRules class_rules() {
  hedge::ClassRules rules = hedge::usdt_class_rules();
  // The preparation's defaults are this class's: the swap share moved once,
  // counted when answered or when the spot total fell by more than 99 % of it.
  rules.set_up = money::SetUpRules{};
  rules.raise.reads_total = true;
  rules.raise.moves_share = true;
  rules.wind_down.moves_funds = true;
  rules.booking = common::spot_swap_booking::BINANCE_USDT_BOOKING;
  return rules;
}

HedgingPositiveSpotSwapUsdt::HedgingPositiveSpotSwapUsdt(lib::Json params,
                                                         std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master)
    : SpotSwapHedge(std::move(params), std::move(master), "binance", hedge::USDT_MARGIN, class_rules()) {}

}  // namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_usdt
