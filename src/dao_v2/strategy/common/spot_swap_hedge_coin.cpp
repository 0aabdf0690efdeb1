// The spot-swap hedge's steps that only a coin-margined swap takes: funding
// paid in the coin.
#include "dao_v2/strategy/common/spot_swap_hedge.h"

#include "lib/decimal_util.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

void SpotSwapHedge::book_funding(double income) {
  if (!funding.in_coin) {
    FirstGenOneClick::book_funding(income);
    return;
  }
  // The coin stays unsold until the sale realises it in the quote currency.
  namespace du = lib::decimal_util;
  fund_income_left_coin =
      du::add(Json(fund_income_left_coin), Json(income), amount_precision, false, false, true).to_double();
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
