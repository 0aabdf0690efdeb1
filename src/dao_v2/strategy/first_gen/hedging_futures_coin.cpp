/*
 * Builds the pair policy of the coin-contract hedge: the shared two-contract preset first, then
 * its value leg and balancing overwritten.
 */
#include "dao_v2/strategy/first_gen/hedging_futures_coin.h"

namespace dao_v2::strategy::first_gen::hedging_futures_coin {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  ph::PairPolicy made =
      ph::two_contract_policy(ph::LegKind::coin_contract, ph::LegKind::coin_contract, ph::Unit::coin, false);
  made.value_leg = ph::ValueLeg::lower_priced;
  made.balances = true;
  return made;
}

}  // namespace dao_v2::strategy::first_gen::hedging_futures_coin
