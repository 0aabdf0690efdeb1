// Ending the engine's own process at once.
#pragma once

namespace lib::process_util {

// Gives queued log lines at most 2 s to reach their files, then kills the
// process: SIGKILL, else SIGTERM (exit code 15 on Windows). No exit hook or
// clean-up runs. Throws std::system_error when the last attempt fails.
void stop();

}  // namespace lib::process_util
