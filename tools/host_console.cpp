// Plays the desktop host for a person: launches the engine with a valid launch
// proof, makes the key exchange and lets the engine trade on a simulated
// exchange whose BTC/USDT price keeps moving.
//
//   host_console [--raw] [--connect-id ID] [--engine PATH]
//
// ":grid [levels]" starts a spot grid and shows its levels, the exchange's
// open orders, the fills and the profit as the engine reports them; ":stop"
// stops it; ":raw" (or --raw) switches to every frame as it comes. A typed
// JSON object with "method" goes out as an encrypted command; one with "type"
// goes out as it stands (e.g. {"type":"ping"}). ":quit", Ctrl-C or the end of
// input stops the grid, then the engine, then the console.
#include <iostream>
#include <string>

#include "console/console.h"

namespace {

int usage() {
  std::cerr << "usage: host_console [--raw] [--connect-id ID] [--engine PATH]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  console::ConsoleOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--connect-id" && i + 1 < argc) {
      options.connect_id = argv[++i];
    } else if (arg == "--engine" && i + 1 < argc) {
      options.engine = argv[++i];
    } else if (arg == "--raw") {
      options.raw = true;
    } else {
      return usage();
    }
  }
  return console::run_console(options);
}
