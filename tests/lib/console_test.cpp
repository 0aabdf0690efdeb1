#include "lib/console.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace console = lib::console;

namespace {

// Runs `body` in a forked child with standard output replaced by `fd`;
// returns the child's wait status. A child still alive after 30 s is killed.
template <class F>
int run_with_stdout(int fd, F child_body) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    _exit(child_body());
  }
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// Fills the stream until it takes nothing more; 0 when that happened.
int fill_until_refused() {
  const std::string block(10000, 'x');
  std::size_t total = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::size_t n = console::write_nonblocking(console::Stream::Out, block);
    total += n;
    if (n < block.size()) return total > 0 ? 0 : 2;
  }
  return 3;
}

TEST(ConsoleTest, UnreadPipeDropsInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = run_with_stdout(fds[1], [] {
    if (fill_until_refused() != 0) return 1;
    // Still refused, and at once, while the pipe stays full.
    return console::write_nonblocking(console::Stream::Out, "more\n") == 0 ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleTest, ClosedReaderCostsTheTextNotTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const int status = run_with_stdout(fds[1], [] {
    signal(SIGPIPE, SIG_DFL);
    return console::write_nonblocking(console::Stream::Out, "nobody reads\n") == 0 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "child died by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[1]);
}

TEST(ConsoleTest, UnreadSocketDropsInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int status = run_with_stdout(fds[1], [] { return fill_until_refused(); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleTest, ReadPipeReceivesTheWholeText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(10000, 'a');  // more than one chunk
  const int status = run_with_stdout(fds[1], [&] {
    return console::write_nonblocking(console::Stream::Out, text) == text.size() ? 0 : 1;
  });
  close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, text);
}

}  // namespace
