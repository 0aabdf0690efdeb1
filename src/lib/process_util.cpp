#include "lib/process_util.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "lib/log_util.h"

namespace lib::process_util {

namespace {
constexpr std::chrono::milliseconds LOG_FLUSH_TIMEOUT{2000};
}  // namespace

void stop() {
  // The callers' last lines tell why the engine ended; they must not be lost.
  log_util::flush_for(LOG_FLUSH_TIMEOUT);
#ifdef _WIN32
  // No kill signal here: termination with the number of SIGTERM as exit code.
  if (!TerminateProcess(GetCurrentProcess(), SIGTERM)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "TerminateProcess");
  }
#else
  if (::kill(::getpid(), SIGKILL) == 0) return;
  if (::kill(::getpid(), SIGTERM) != 0) throw std::system_error(errno, std::generic_category(), "kill(SIGTERM)");
#endif
}

std::int64_t own_pid() {
#ifdef _WIN32
  return static_cast<std::int64_t>(GetCurrentProcessId());
#else
  return static_cast<std::int64_t>(getpid());
#endif
}

}  // namespace lib::process_util
