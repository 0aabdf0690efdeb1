// What the quiet passes of the slicing strategies ask before they do a
// periodic pass where its pause ends, without resuming its coroutine: that
// the awaited steps the full pass would take have nothing to do.
#pragma once

#include <cstdint>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/core.h"

namespace dao_v2::strategy::split::quiet_pass {

// The pair's candles in the shared candle cache are fresh: a refresh now
// would serve them without a request (and without an error to log).
bool candles_fresh(const base_strategy::DaoPtr& dao);

// check_identifier would find nothing to do: no subscription to make again
// and the order object still on the pair's symbol.
bool pair_unchanged(const base_strategy::BaseStrategy& s);

// The exchange's time in whole seconds as `clocks` give it, when that would
// not refresh the clock offset first; none when it would.
std::optional<std::int64_t> now_whole_seconds(const runtime::core::Clocks& clocks, const base_strategy::DaoPtr& dao);

}  // namespace dao_v2::strategy::split::quiet_pass
