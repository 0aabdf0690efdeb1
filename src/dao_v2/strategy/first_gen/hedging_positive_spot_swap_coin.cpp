#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_coin.h"

namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  ph::PairPolicy made = ph::flow_funded_policy(ph::Direction::positive, ph::LegKind::coin_contract);
  // "trade" is the spot's value, raised to 1.2 times each leg's min_cost; the
  // legs match by value unless the host asks for equal coin, the primary
  // carrying it in either direction, also when the spot budget cut it.
  made.slice = ph::Unit::quote;
  made.min_cost_raise = 1.2;
  made.equal_amount = false;
  made.value_leg = ph::ValueLeg::primary;
  made.cut_leads = false;
  // The spot leg makes up what it lags behind the contract, both legs' coin
  // fees counted, in its own order (raised back to the least order), and the
  // contract takes the spot's value less that lag; both legs' fees settled.
  made.lag = {.corrected = ph::Role::buyer,
              .counts_coin_fee = true,
              .counts_other_coin_fee = true,
              .floors_to_least = true,
              .orders_take_lag = true};
  made.settles_fees = ph::Role::buyer;
  made.settles_both_fees = true;
  // The spot leg buys with its quote budget, the only one required and the
  // only one that caps an opening; the contract's budget is its coin.
  made.buyer = ph::SPOT_BUYER;
  made.seller = ph::sized_by_spot(ph::Unit::coin, false, common::pair_booking::OpenUse::value);
  made.carry = ph::Carry::coin_left;
  // A closing's spot leg gives up the value the contract's closed sheets stood for.
  made.unwind = common::pair_booking::Unwind::first_value;
  return made;
}

}  // namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin
