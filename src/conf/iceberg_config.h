// Pricing modes of the iceberg order.
#pragma once

#include <array>
#include <string_view>

namespace conf::iceberg_config {

inline constexpr std::string_view ICEBERG_TYPE_FAST = "fast";
inline constexpr std::string_view ICEBERG_TYPE_BALANCE = "balance";
inline constexpr std::string_view ICEBERG_TYPE_DEPTH = "depth";
// The accepted values of the host's "icebergType".
inline constexpr std::array<std::string_view, 3> ICEBERG_TYPE_LIST{ICEBERG_TYPE_FAST, ICEBERG_TYPE_BALANCE,
                                                                   ICEBERG_TYPE_DEPTH};

}  // namespace conf::iceberg_config
