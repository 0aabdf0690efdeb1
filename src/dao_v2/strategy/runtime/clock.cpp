#include "dao_v2/strategy/runtime/clock.h"

#include <cmath>

#include "lib/time_util.h"

namespace dao_v2::strategy::runtime::clock {

std::int64_t wall_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

std::int64_t steady_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::steady_seconds())); }

}  // namespace dao_v2::strategy::runtime::clock
