// Opens websocket client connections: plain or under TLS, directly or over
// a TCP socket that is already connected (a proxy tunnel).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lib/websocket/connection.h"

namespace lib::websocket {

// A ws:// or wss:// address taken apart.
struct Address {
  bool secure = false;
  std::string host;        // without brackets for an IPv6 literal
  std::uint16_t port = 0;  // the written one, else 443 (wss) or 80 (ws)
  bool port_written = false;
  std::string target = "/";  // path and query as written, "/" when empty
};
// Throws std::invalid_argument for another scheme, an empty host or a bad port.
Address parse_address(std::string_view url);

// The peer's certificate chain is verified against the authorities of
// `ca_file` and its name against `server_name` (a host name or an IP
// address); a host name is also sent as SNI.
struct TlsOptions {
  std::string ca_file;
  std::string server_name;
};

struct ConnectOptions {
  std::optional<TlsOptions> tls;
  // Bounds the whole opening: TCP connect (when the client makes it), TLS
  // and the upgrade. Unset: the open time-out of connection.h.
  std::optional<std::chrono::milliseconds> open_timeout;
};

class Client {
 public:
  // Connects to ws://host:port/path from the calling coroutine's loop, which
  // then carries the connection. Resolving and TCP connecting, then the
  // opening handshake, are each bounded by the open time-out. Throws
  // boost::system::system_error when the peer cannot be reached, refuses the
  // upgrade or is too slow.
  asio::awaitable<std::shared_ptr<Connection>> connect(std::string host, std::uint16_t port,
                                                       std::string path = "/") const;

  // Connects to the address, under TLS when options.tls is set. Throws
  // boost::system::system_error: asio::error::timed_out when the opening
  // time-out passes, another code when the peer cannot be reached, the
  // certificate does not verify or the upgrade is refused.
  asio::awaitable<std::shared_ptr<Connection>> connect(const Address& address, ConnectOptions options) const;

  // The same over a TCP socket already connected to (a tunnel towards) the
  // address's host; the socket's executor must belong to the calling loop.
  asio::awaitable<std::shared_ptr<Connection>> connect_over(asio::ip::tcp::socket socket, const Address& address,
                                                            ConnectOptions options) const;
};

}  // namespace lib::websocket
