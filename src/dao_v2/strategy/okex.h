// The OKX strategies the runners build.
#pragma once

#include "dao_v2/strategy/okex/margin/hedging_reverse_margin_swap_usdt.h"

namespace dao_v2::strategy::okex {

using margin::hedging_reverse_margin_swap_usdt::HedgingReverseMarginSwapUsdt;

}  // namespace dao_v2::strategy::okex
