// The spread test of an order that must not go out once the spread it was
// meant for has reverted: the live ratio held against the caller's limit.
// The order objects and the leg loops above them share it.
#pragma once

#include <optional>

namespace dao_v2::common::spread_check {

// How a live ratio is held against the limit: "lt" reverted above it, "gt"
// below it; any other never reverts.
enum class Compare { lt, gt, never };
// The comparison of a direction: a close of the high side and an open of the
// low side want the ratio low ("lt"), the other two want it high ("gt").
Compare default_compare(bool is_high, bool is_close);
// Raises LogException ("ratioLow" / "ratioHigh") when `now_ratio` (null: not
// known yet) has moved past `cancel_ratio`; equality still holds.
void check_spread(Compare compare, double cancel_ratio, std::optional<double> now_ratio, int ratio_precision);

}  // namespace dao_v2::common::spread_check
