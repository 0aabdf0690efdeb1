#include "lib/process_util.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/log_util.h"

namespace fs = std::filesystem;

namespace {

class ProcessUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    conf::process_config::get().log_path.set(root_.string());
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  std::string info_log() { return support::read_file(root_ / "korvalin_log" / "info.log"); }

  support::TempDir temp_;
  const fs::path root_ = temp_.path();
};

TEST_F(ProcessUtilTest, StopKillsAtOnceAfterWritingQueuedLines) {
  const int status = support::run_in_child([] {
    for (int i = 0; i < 2000; ++i) lib::log_util::info("queued " + std::to_string(i));
    lib::log_util::info("last line before stop");
    lib::process_util::stop();
    lib::log_util::info("after stop");
    lib::log_util::flush_for(std::chrono::seconds(5));
    std::exit(4);
  });
  ASSERT_NE(status, support::CHILD_TIMED_OUT);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  const std::string log = info_log();
  EXPECT_NE(log.find("queued 1999\n"), std::string::npos);
  EXPECT_NE(log.find("last line before stop\n"), std::string::npos);
  EXPECT_EQ(log.find("after stop"), std::string::npos);
}

TEST_F(ProcessUtilTest, StopDoesNotWaitForeverOnAStuckWriter) {
  const int status = support::run_in_child([] {
    // The writer never gets past its first pass.
    std::mutex m;
    std::condition_variable cv;
    lib::log_util::detail::set_writer_pass_hook_for_tests([&] {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [] { return false; });
    });
    lib::log_util::info("never written");
    lib::process_util::stop();
  });
  ASSERT_NE(status, support::CHILD_TIMED_OUT);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(ProcessUtilTest, StopSkipsExitHooks) {
  const int status = support::run_in_child([] {
    std::atexit([] { _exit(5); });
    lib::process_util::stop();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
