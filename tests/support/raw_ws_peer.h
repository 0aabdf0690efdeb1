// A websocket peer written by hand over a plain TCP socket: it sends what a
// proper client never would (raw bytes, frames before the upgrade) and it can
// stop reading altogether, so tests see what the engine does when a peer
// never takes its answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace support {

namespace asio = boost::asio;

class RawPeer {
 public:
  explicit RawPeer(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  // A connection to 127.0.0.1:port. A non-zero `buffer_bytes` fixes both
  // socket buffers of this side to that size, so that little data waits in
  // the kernel when the peer stops reading or writing.
  static asio::awaitable<RawPeer> connect(std::uint16_t port, std::size_t buffer_bytes = 0);

  asio::awaitable<void> write(std::string bytes);
  // Sends the upgrade request and returns the answer's head.
  asio::awaitable<std::string> upgrade();
  // Everything the server sends until it ends the TCP connection.
  asio::awaitable<std::string> read_until_eof();
  // The payload of the next unfragmented data frame the server sends; absent
  // when the connection ends first.
  asio::awaitable<std::optional<std::string>> read_frame();
  // The next frame the server sends, control frames included, as its opcode
  // and payload; absent when the connection ends first.
  struct Frame {
    unsigned opcode = 0;
    bool fin = true;
    std::string payload;
  };
  asio::awaitable<std::optional<Frame>> read_any_frame();

  // Drops the connection at once, unread bytes and all: the server's next
  // writes fail as on a peer that broke.
  void cut();

  // One masked frame, as a client must send it.
  static std::string frame(unsigned char opcode, const std::string& payload);

 private:
  // Makes `pending_` hold at least `size` bytes; false at the end of the stream.
  asio::awaitable<bool> fill(std::size_t size);

  asio::ip::tcp::socket socket_;
  std::string pending_;
};

}  // namespace support
