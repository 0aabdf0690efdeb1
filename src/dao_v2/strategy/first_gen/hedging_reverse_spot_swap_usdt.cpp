#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_usdt.h"

namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  ph::PairPolicy made = ph::flow_funded_policy(ph::Direction::reverse, ph::LegKind::usdt_contract);
  // The spot leg sells its coin budget, the only one required and the only
  // one that caps an opening; the contract's budget is quote currency. The
  // shortfall of a buy-back is carried into the next closing.
  made.seller = ph::SPOT_SELLER;
  made.buyer = ph::sized_by_spot(ph::Unit::quote, false, common::pair_booking::OpenUse::value);
  made.carry = ph::Carry::left_currency;
  // A closing's spot leg gives up the coin the contract's closed sheets stood for.
  made.unwind = common::pair_booking::Unwind::first_coin;
  // "trade" is the spot's coin; the legs match by coin unless the host says otherwise.
  made.slice = ph::Unit::coin;
  made.equal_amount = true;
  made.value_leg = ph::ValueLeg::seller;
  made.lag = {.corrected = std::nullopt, .counts_coin_fee = false};
  made.settles_fees = std::nullopt;
  return made;
}

}  // namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt
