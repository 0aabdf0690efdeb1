// The whole-second clocks a strategy reads: the wall clock for the times the
// host or an exchange sees (report and finish times, the trigger and stop
// stamps, the age of a trade's time), the steady clock for its own periods.
#pragma once

#include <cstdint>

namespace dao_v2::strategy::runtime::clock {

// Whole seconds of the wall clock, rounded down.
std::int64_t wall_seconds();

// Whole seconds of the steady clock, rounded down.
std::int64_t steady_seconds();

}  // namespace dao_v2::strategy::runtime::clock
