// The self-check: a client of the engine's own command server, on the start
// loop, that proves the server still talks. It declares itself with a "check"
// frame carrying the process's self-check token, answers pings, pings a silent server, reconnects whenever the
// connection ends, and gives up (clearing the process run flag) after too
// long a silence or too many failed connects.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace lib::websocket {
class Connection;
}

namespace process::client_check {

namespace asio = boost::asio;

// Silence after which the client pings, in seconds.
inline constexpr std::int64_t CHECK_TIME = 10;
// The heartbeat's period as its tests count it, in seconds.
inline constexpr std::int64_t CHECK_PING_INTERVAL = 5;
// Seconds that one pause between connects counts for.
inline constexpr std::int64_t CONNECT_PAUSE_SECONDS = 10;

// How long the waits last; tests shorten them.
struct Timing {
  std::chrono::milliseconds ping_interval{CHECK_PING_INTERVAL * 1000};
  std::chrono::milliseconds connect_pause{CONNECT_PAUSE_SECONDS * 1000};
};

class ClientCheck : public std::enable_shared_from_this<ClientCheck> {
 public:
  // Held by shared_ptr: the heartbeat task keeps it alive.
  explicit ClientCheck(std::int64_t port);

  // The client's whole life; when it returns the process run flag is false.
  asio::awaitable<void> check_connect();
  // The heartbeat of one connection, until run_state is cleared.
  asio::awaitable<void> heart_beat();
  // One heartbeat pass at the steady clock's current second.
  asio::awaitable<void> heart_beat_pass();
  // The receive loop of one connection.
  asio::awaitable<void> on_message();
  // One text frame on the current connection; every failure is swallowed.
  asio::awaitable<void> send_message(std::string msg);
  asio::awaitable<void> ws_close();

  std::int64_t port;
  // Whole seconds of the steady clock.
  std::int64_t last_time;
  std::int64_t check_time = CHECK_TIME;
  std::int64_t last_ping_check_time = 0;
  std::int64_t timeout;
  bool run_state = true;
  std::shared_ptr<lib::websocket::Connection> ws;
  Timing timing;
};

}  // namespace process::client_check
