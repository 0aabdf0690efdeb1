// The base of the spot-against-contract arbitrages whose spot leg sells to
// open: it adds nothing to HedgingPositive; the concrete classes derive from
// it so that their family reads in their type.
#pragma once

#include "dao_v2/strategy/arbitrage/positive_base.h"

namespace dao_v2::strategy::arbitrage::reverse_base {

class HedgingReverse : public positive_base::HedgingPositive {
 public:
  using HedgingPositive::HedgingPositive;
};

}  // namespace dao_v2::strategy::arbitrage::reverse_base
