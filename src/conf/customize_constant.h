// Price types of the customized (signal-driven) strategy.
#pragma once

#include <string_view>

namespace conf::customize_constant {

// The last price that comes with the signal.
inline constexpr std::string_view PRICE_TYPE_LAST = "last";
// The other side's best price.
inline constexpr std::string_view PRICE_TYPE_OVER = "over";
// The own side's best price.
inline constexpr std::string_view PRICE_TYPE_QUEUE = "queue";
inline constexpr std::string_view PRICE_TYPE_MARKET = "market";
// The limit price that comes with the signal.
inline constexpr std::string_view PRICE_TYPE_LIMIT = "limit";

}  // namespace conf::customize_constant
