// Runs a piece of a test in a forked child, for behaviour that ends or
// blocks a process.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <type_traits>

namespace support {

// The wait status returned when the child outlived its time and was killed.
inline constexpr int CHILD_TIMED_OUT = -1;

// Forks a child that runs body (with standard output on stdout_fd when given)
// and exits with body's int result, or with after_body when body returns
// nothing. Returns the child's wait status, or CHILD_TIMED_OUT.
template <class F>
int run_in_child(F body, int stdout_fd = -1, int after_body = 0,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      _exit(after_body);
    } else {
      _exit(body());
    }
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return CHILD_TIMED_OUT;
}

}  // namespace support
