/*
 * Checks that write_nonblocking gives up text rather than stall or kill the process when nobody
 * reads. Each test makes a pipe or socket pair, passes the write end to run_in_child, and judges
 * by the child's exit status, where different non-zero codes tell which step failed.
 */
#include "lib/console.h"
#include "support/child_process.h"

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

// Fills the stream until it takes nothing more; 0 when that happened.
int fill_until_refused() {
  const std::string block(10000, 'x');
  std::size_t total = 0;
  // The bound ends the test with code 3 if the stream never refuses, instead of looping forever.
  for (int i = 0; i < 100000; ++i) {
    const std::size_t n = console::write_nonblocking(console::Stream::Out, block);
    total += n;
    // A short count means the stream is full. Code 2 marks a stream that took nothing from the
    // start, which would otherwise look like a full one.
    if (n < block.size()) return total > 0 ? 0 : 2;
  }
  return 3;
}

TEST(ConsoleTest, UnreadPipeDropsInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = support::run_in_child([] {
    if (fill_until_refused() != 0) return 1;
    // Still refused, and at once, while the pipe stays full.
    return console::write_nonblocking(console::Stream::Out, "more\n") == 0 ? 0 : 4;
  }, fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleTest, ClosedReaderCostsTheTextNotTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const int status = support::run_in_child([] {
    // With the default action a SIGPIPE would end the child, so a normal exit shows that the write
    // copes with the signal without help from its caller.
    signal(SIGPIPE, SIG_DFL);
    return console::write_nonblocking(console::Stream::Out, "nobody reads\n") == 0 ? 0 : 1;
  }, fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "child died by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[1]);
}

TEST(ConsoleTest, UnreadSocketDropsInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int status = support::run_in_child([] { return fill_until_refused(); }, fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleTest, ReadPipeReceivesTheWholeText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text(10000, 'a');  // more than one chunk
  const int status = support::run_in_child([&] {
    return console::write_nonblocking(console::Stream::Out, text) == text.size() ? 0 : 1;
  }, fds[1]);
  // The parent's copy of the write end has to go before the read loop, or read would wait forever
  // instead of returning 0 at the end.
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
