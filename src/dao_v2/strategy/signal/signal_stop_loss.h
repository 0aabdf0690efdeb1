// The level prices of a take-profit and a stop-loss, shared by the linear
// form of the base and the inverse form of coin-margined pairs: they differ
// only in how a level given as a ratio over leverage follows the open price.
#pragma once

#include <utility>

#include "dao_v2/strategy/signal/signal_order_base.h"

namespace dao_v2::strategy::signal::signal_stop_loss {

using signal_order_base::SignalOrderBase;

// The unrounded level `move` (a ratio over leverage) away from `open_price`,
// above it when `upward`; 0 when the form has no such level.
using RatioLevel = double (*)(double open_price, double move, bool upward);

// open x (1 + move) above, open x (1 - move) below.
double linear_ratio_level(double open_price, double move, bool upward);
// The inverse price of a coin-margined contract: open x 1 / (1 - move)
// above (none for a move of 1 or more), open x 1 / (1 + move) below.
double inverse_ratio_level(double open_price, double move, bool upward);

// (take-profit, stop-loss) of `s`'s settings for a fill at `open_price`,
// rounded to the pair's price places; 0: no level. Each level comes from the
// first of price, ratio and degree that gives one that is not 0.
std::pair<double, double> stop_level_prices(const SignalOrderBase& s, double open_price, RatioLevel ratio_level);

}  // namespace dao_v2::strategy::signal::signal_stop_loss
