// The Binance strategies the runners build.
#pragma once

#include "dao_v2/strategy/binance/margin/hedging_reverse_margin_swap_usdt.h"

namespace dao_v2::strategy::binance {

using margin::hedging_reverse_margin_swap_usdt::HedgingReverseMarginSwapUsdt;

}  // namespace dao_v2::strategy::binance
