/*
 * Gives the pair template its policy for two USDT contracts, taking the shared two-contract preset
 * unchanged, in quote units.
 */
#include "dao_v2/strategy/first_gen/hedging_futures_usdt.h"

namespace dao_v2::strategy::first_gen::hedging_futures_usdt {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  return ph::two_contract_policy(ph::LegKind::usdt_contract, ph::LegKind::usdt_contract, ph::Unit::quote, true);
}

}  // namespace dao_v2::strategy::first_gen::hedging_futures_usdt
