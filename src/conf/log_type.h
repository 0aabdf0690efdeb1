// Types of the log lines sent to the host.
#pragma once

#include <string_view>

namespace conf::log_type {

inline constexpr std::string_view LOG = "log";
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view BID = "bid";
inline constexpr std::string_view ASK = "ask";
inline constexpr std::string_view TRANSFER = "transfer";

}  // namespace conf::log_type
