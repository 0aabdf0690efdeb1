#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_usdt.h"

#include <utility>

namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_usdt {

using common::spot_swap_hedge::ClassRules;
namespace money = common::one_click_accounts;

ClassRules class_rules() {
  ClassRules rules = common::spot_swap_hedge::usdt_class_rules();
  // One trading account: nothing to switch or move at the set-up, the raise
  // weighed against what neither leg has opened, nothing moved back.
  money::SetUpRules& set_up = rules.set_up;
  set_up.position_line_on_primary = true;
  set_up.switches_to_cross = false;
  set_up.rounding = money::Rounding::half_up;
  set_up.moves_swap_share = false;
  money::RaiseRules& raise = rules.raise;
  raise.rounding = money::Rounding::half_up;
  raise.counts_both_legs = true;
  raise.moves_share = false;
  // A host that takes the answer for the raise must not show money that never came.
  raise.refusal_fails_command = true;
  rules.wind_down.moves_funds = false;
  rules.booking = common::spot_swap_booking::OKEX_USDT_BOOKING;
  rules.low_excess_by_multiple = true;
  rules.low_excess_rounds_down = false;
  rules.spot_last_by_multiple = true;
  return rules;
}

HedgingPositiveSpotSwapUsdt::HedgingPositiveSpotSwapUsdt(lib::Json params,
                                                         std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master)
    : SpotSwapHedge(std::move(params), std::move(master), "okex", common::spot_swap_hedge::USDT_MARGIN,
                    class_rules()) {}

}  // namespace dao_v2::strategy::auto_for_one::okex::hedging_positive_spot_swap_usdt
