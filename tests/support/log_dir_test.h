// A test whose code writes the engine's log files: the logs go to a scratch
// directory of the test's own, and the settings, the log and the clock are
// put back after it.
#pragma once

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/temp_dir.h"

namespace support {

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
