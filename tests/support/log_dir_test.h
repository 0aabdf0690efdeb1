// A test whose code writes the engine's log files: the logs go to a scratch
// directory of the test's own, and the settings, the log and the clock are
// put back after it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/temp_dir.h"

namespace support {

// How many lines of the local info log under `log_path` hold `part`, once
// the queued lines are written.
inline int info_log_count(const std::filesystem::path& log_path, const std::string& part) {
  lib::log_util::flush_for(std::chrono::seconds(5));
  std::ifstream in(log_path / "korvalin_log" / "info.log");
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    conf::process_config::get().log_path.set(temp_.path().string());
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    lib::time_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // Declared first, so that it outlives everything a test writes logs from.
  TempDir temp_;
};

}  // namespace support
