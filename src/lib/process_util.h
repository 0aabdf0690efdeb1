// The engine's own process: its id, and ending it at once.
#pragma once

#include <cstdint>

namespace lib::process_util {

// Gives queued log lines at most 2 s to reach their files, then kills the
// process: SIGKILL, else SIGTERM (exit code 15 on Windows). No exit hook or
// clean-up runs. Throws std::system_error when the last attempt fails.
void stop();

// The id of the engine's own process.
std::int64_t own_pid();

}  // namespace lib::process_util
