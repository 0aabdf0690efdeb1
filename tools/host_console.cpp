// Plays the desktop host for a person: launches the engine with a valid launch
// proof, makes the key exchange, prints every frame the engine sends and sends
// each line typed on standard input. Texts show as UTF-8, not as \u escapes.
//
//   host_console [--connect-id ID] [--engine PATH]
//
// A typed JSON object with "method" goes out as an encrypted command; one with
// "type" goes out as it stands (e.g. {"type":"ping"}). ":quit" or the end of
// input stops the engine and the console.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "lib/json_util.h"
#include "support/console_text.h"
#include "support/test_host.h"

namespace {

std::mutex print_mutex;

void print(const std::string& text) {
  std::lock_guard lock(print_mutex);
  std::cout << text << std::endl;
}

int usage() {
  std::cerr << "usage: host_console [--connect-id ID] [--engine PATH]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  support::TestHost::Options options;
  std::string connect_id = "console";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--connect-id" && i + 1 < argc) {
      connect_id = argv[++i];
    } else if (arg == "--engine" && i + 1 < argc) {
      options.binary = argv[++i];
    } else {
      return usage();
    }
  }
  // The engine's requests get the test host's default answer, a failure, so
  // that none waits for a reply that nobody types.
  support::TestHost host(options);
  host.on_frame([](const support::ReceivedFrame& frame) {
    std::string text = "<- " + support::readable_json(frame.text);
    if (!frame.payload.is_null()) {
      text += "\n   payload: " + support::readable_json(lib::json_util::encode(frame.payload, "?"));
    }
    print(text);
  });

  if (!host.launch()) {
    std::cerr << "cannot start " << options.binary << "\n";
    return 1;
  }
  const auto line = host.read_launch_line();
  if (!line) {
    std::cerr << "the engine wrote no launch line\n";
    return 1;
  }
  print("launch line: " + line->text);
  if (!host.connect()) {
    std::cerr << "cannot connect to 127.0.0.1:" << line->port << "\n";
    return 1;
  }
  print("connected to 127.0.0.1:" + std::to_string(line->port) + ", key exchange with connect id " + connect_id);
  const auto answer = host.key_exchange(connect_id);
  if (!answer || answer->value("success", false) != true) {
    std::cerr << "the key exchange failed\n";
    return 1;
  }
  print("ready: type commands as JSON lines, e.g. {\"method\":\"has_strategy\"}; :quit ends");

  std::string input;
  while (std::getline(std::cin, input)) {
    if (input.empty()) continue;
    if (input == ":quit") break;
    const lib::Json command = lib::json_util::decode(input);
    if (!command.is_object()) {
      print("!! not a JSON object");
      continue;
    }
    if (!host.connected()) {
      print("!! the connection has ended");
      break;
    }
    if (command.contains("type")) {
      host.send_raw(lib::json_util::encode(command, "{}"));
    } else {
      const lib::Json id = host.send_command_nowait(command);
      print("-> command " + lib::json_util::encode(id, "?"));
    }
  }
  return 0;
}
