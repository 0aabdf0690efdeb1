// A SOCKS5 proxy for tests: the system's microsocks as a child process on a
// free 127.0.0.1 port, stopped when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace support {

class SocksProxy {
 public:
  static constexpr const char* PROGRAM = "/usr/bin/microsocks";

  // False when the program is not installed; tests then skip.
  static bool available();

  // Starts the proxy and waits until it accepts connections; throws
  // std::runtime_error when it cannot be started.
  SocksProxy();
  ~SocksProxy();
  SocksProxy(const SocksProxy&) = delete;
  SocksProxy& operator=(const SocksProxy&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A 127.0.0.1 port that nothing listens on at the time of the call.
std::uint16_t free_port();

}  // namespace support
