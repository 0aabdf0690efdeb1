// The host's market-data server, played over a real websocket on 127.0.0.1:
// it records every message the engine sends, answers pings, pushes update
// frames in the long and short forms (plain text, or gzip-compressed as a
// remote data server sends them), sends pings of its own, and can fall
// silent, drop its connections, refuse new ones and move to another port.
// Everything runs on the loop given at construction; call it from that loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace lib::websocket {
class Connection;
class Server;
}  // namespace lib::websocket

namespace support {

class DataServer {
 public:
  using Json = lib::Json;

  explicit DataServer(boost::asio::any_io_executor executor);
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;
  ~DataServer();

  // Listens on 127.0.0.1 (0: a free port) and returns the port.
  std::uint16_t listen(std::uint16_t port = 0);
  std::uint16_t port() const { return port_; }
  // Stops accepting: new connections are refused; open ones go on.
  void refuse();
  // Drops every open connection (closing handshake).
  boost::asio::awaitable<void> drop();
  // Drops the connections and listens on a fresh port, which it returns.
  boost::asio::awaitable<std::uint16_t> move_port();

  // Frames go out gzip-compressed in binary frames, as from a remote address.
  bool gzip = false;
  // Silent: pings are not answered and pushes are held back.
  bool silent = false;
  // Pings of the engine are answered with {"type": "pong"}.
  bool answer_pings = true;

  // Every message the engine sent, in order (as parsed JSON), and its text.
  std::vector<Json> received;
  std::vector<std::string> received_texts;
  // Received messages of one "type".
  std::vector<Json> received_of(const std::string& type) const;
  // Connections accepted so far, and the ones open now.
  int accepted() const { return accepted_; }
  std::size_t open_connections() const;

  // Pushes the text (or its gzip bytes) to every open connection; the number
  // of connections it reached.
  boost::asio::awaitable<int> push(std::string text);
  boost::asio::awaitable<int> push(const Json& frame);
  // Pushes raw bytes in a binary frame, as they stand.
  boost::asio::awaitable<int> push_bytes(std::string bytes);

  // Waits (real time, in short steps on the loop) until the predicate holds;
  // false when `limit` passed first.
  boost::asio::awaitable<bool> wait_until(std::function<bool()> predicate,
                                          std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

  // Frame builders. Levels are [price, amount] lists as the server writes them.
  static Json depth_frame(const Json& data, const Json& source = nullptr, const Json& ts = nullptr);
  static Json short_depth_frame(const Json& vd, const Json& source = nullptr, const Json& ts = nullptr);
  static Json ticker_frame(const Json& data);
  static Json short_ticker_frame(const Json& vd);
  static Json trades_frame(const Json& data);
  static Json short_trades_frame(const Json& vd);
  // gzip bytes of the text.
  static std::string gzip_bytes(const std::string& text);

 private:
  boost::asio::awaitable<void> serve(std::shared_ptr<lib::websocket::Connection> connection);
  void start_server(std::uint16_t port);

  boost::asio::any_io_executor executor_;
  std::unique_ptr<lib::websocket::Server> server_;
  std::uint16_t port_ = 0;
  int accepted_ = 0;
  std::vector<std::shared_ptr<lib::websocket::Connection>> connections_;
  std::shared_ptr<bool> alive_;
};

}  // namespace support
