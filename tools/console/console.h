// The host console: plays the desktop host for a person on the test host's
// code, in front of the simulated exchange of demo_market.h. It launches the
// engine, makes the key exchange, points the engine's data server at the
// exchange's prices, and then either shows a spot grid's table as the engine
// reports (the view) or prints every frame (raw).
#pragma once

#include <string>

namespace console {

struct ConsoleOptions {
  std::string connect_id = "console";
  std::string engine = ENGINE_BINARY;
  // Frames as they come instead of the table; always so when standard output
  // is no terminal.
  bool raw = false;
};

// Runs until :quit, the end of input or a stop signal; the exit status.
int run_console(const ConsoleOptions& options);

}  // namespace console
