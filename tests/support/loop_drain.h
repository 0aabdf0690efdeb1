// Lets a loop finish what is still pending on it before it is destroyed.
// A loop destroyed with coroutines still waiting on a strand of it never frees
// them: their frames hold the strand whose queue holds them. A test that
// leaves connections closing (a server side still answering a close, a close
// queued by a dropped handle) drains the loop first.
#pragma once

#include <chrono>

#include "conf/loop_config.h"

namespace support {

// Runs the loop on the calling thread until nothing is left on it or the bound
// has passed. The loop must not be running on another thread.
inline void drain(const conf::loop_config::Loop& loop, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  if (!loop) return;
  loop->restart();
  loop->run_for(bound);
}

}  // namespace support
