// A websocket listener: accepts TCP connections, makes the opening handshake
// of each and hands every connection to the handler as a task of its own on
// the server's executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/websocket/connection.h"

namespace lib::websocket {

class Server {
 public:
  // Runs for one accepted connection; the connection is closed when it returns
  // or raises (a raised error goes to the process error log).
  using Handler = std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>;

  Server(asio::any_io_executor executor, Handler handler);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops accepting, as close() does.
  ~Server();

  // Binds `host` (a numeric address, 127.0.0.1 for the command server) at
  // `port`, 0 letting the system choose, and starts accepting. Returns the
  // bound port. Throws boost::system::system_error when the address cannot be
  // bound, std::logic_error when already listening.
  std::uint16_t listen(const std::string& host, std::uint16_t port);
  // The bound port; 0 before listen.
  std::uint16_t port() const;
  // Stops accepting and releases the port; connections already handed to the
  // handler go on. Immediate on the server's loop thread, queued to that loop
  // from any other thread.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lib::websocket
