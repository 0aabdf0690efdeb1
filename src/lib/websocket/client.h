// Opens websocket client connections to ws:// addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/websocket/connection.h"

namespace lib::websocket {

class Client {
 public:
  // Connects to ws://host:port/path from the calling coroutine's loop, which
  // then carries the connection. Resolving and TCP connecting, then the
  // opening handshake, are each bounded by the open time-out. Throws
  // boost::system::system_error when the peer cannot be reached, refuses the
  // upgrade or is too slow.
  asio::awaitable<std::shared_ptr<Connection>> connect(std::string host, std::uint16_t port,
                                                       std::string path = "/") const;
};

}  // namespace lib::websocket
