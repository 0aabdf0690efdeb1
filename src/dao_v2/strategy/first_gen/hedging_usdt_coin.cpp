#include "dao_v2/strategy/first_gen/hedging_usdt_coin.h"

namespace dao_v2::strategy::first_gen::hedging_usdt_coin {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  ph::PairPolicy made =
      ph::two_contract_policy(ph::LegKind::usdt_contract, ph::LegKind::coin_contract, ph::Unit::quote, false);
  made.budget_only_on = ph::LegKind::usdt_contract;
  return made;
}

}  // namespace dao_v2::strategy::first_gen::hedging_usdt_coin
