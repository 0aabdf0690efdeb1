// 程序状态: the life state of a strategy's runner, sent to the host as processStatus.
#pragma once

#include <string_view>

namespace conf::process_status_constant {

inline constexpr std::string_view INIT = "init";
// A runner is constructed in this state.
inline constexpr std::string_view STARTING = "starting";
inline constexpr std::string_view RUNNING = "processRunning";
inline constexpr std::string_view PAUSING = "processPausing";
inline constexpr std::string_view PAUSED = "processPaused";
inline constexpr std::string_view STOPPING = "processStopping";
inline constexpr std::string_view STOP = "processStop";
inline constexpr std::string_view ERROR = "processError";

}  // namespace conf::process_status_constant
