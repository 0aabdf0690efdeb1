#include "dao_v2/strategy/first_gen/hedging_usdt_coin.h"

namespace dao_v2::strategy::first_gen::hedging_usdt_coin {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  ph::PairPolicy made =
      ph::two_contract_policy(ph::LegKind::usdt_contract, ph::LegKind::coin_contract, ph::Unit::quote, false);
  made.budget_only_on = ph::LegKind::usdt_contract;
  // Only the leg carrying a cut opening rounds down; the other's sheets
  // stay matched to the nearest.
  made.cut_rounds_both = false;
  // A pair that knows no least order opens nothing on the high side; the
  // low side trades it with a floor of 0.
  made.high_opening_needs_least = true;
  return made;
}

}  // namespace dao_v2::strategy::first_gen::hedging_usdt_coin
