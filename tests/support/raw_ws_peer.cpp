#include "support/raw_ws_peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace support {

using tcp = asio::ip::tcp;

asio::awaitable<RawPeer> RawPeer::connect(std::uint16_t port, std::size_t buffer_bytes) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (buffer_bytes > 0) {
    socket.open(tcp::v4());
    const int size = static_cast<int>(buffer_bytes);
    socket.set_option(asio::socket_base::receive_buffer_size(size));
    socket.set_option(asio::socket_base::send_buffer_size(size));
  }
  co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  co_return RawPeer(std::move(socket));
}

asio::awaitable<void> RawPeer::write(std::string bytes) {
  co_await asio::async_write(socket_, asio::buffer(bytes), asio::use_awaitable);
}

void RawPeer::cut() {
  boost::system::error_code ignored;
  // No lingering: the close resets the connection.
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

asio::awaitable<std::string> RawPeer::upgrade() {
  co_await write(
      "GET /raw HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::size_t head =
      co_await asio::async_read_until(socket_, asio::dynamic_buffer(pending_), "\r\n\r\n", asio::use_awaitable);
  std::string answer = pending_.substr(0, head);
  pending_.erase(0, head);
  co_return answer;
}

asio::awaitable<std::string> RawPeer::read_until_eof() {
  co_await asio::async_read(socket_, asio::dynamic_buffer(pending_), asio::as_tuple(asio::use_awaitable));
  std::string all = std::move(pending_);
  pending_.clear();
  co_return all;
}

asio::awaitable<bool> RawPeer::fill(std::size_t size) {
  if (pending_.size() >= size) co_return true;
  auto [ec, n] = co_await asio::async_read(socket_, asio::dynamic_buffer(pending_),
                                           asio::transfer_at_least(size - pending_.size()),
                                           asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return !ec || pending_.size() >= size;
}

asio::awaitable<std::optional<RawPeer::Frame>> RawPeer::read_any_frame() {
  if (!co_await fill(2)) co_return std::nullopt;
  const auto first = static_cast<unsigned char>(pending_[0]);
  const auto second = static_cast<unsigned char>(pending_[1]);
  std::size_t header = 2;
  std::uint64_t size = second & 0x7f;
  if (size == 126 || size == 127) {
    const std::size_t extra = size == 126 ? 2 : 8;
    if (!co_await fill(2 + extra)) co_return std::nullopt;
    size = 0;
    for (std::size_t i = 0; i < extra; ++i) size = size << 8 | static_cast<unsigned char>(pending_[2 + i]);
    header += extra;
  }
  // A server never masks its frames.
  if (!co_await fill(header + size)) co_return std::nullopt;
  Frame frame{static_cast<unsigned>(first & 0x0f), (first & 0x80) != 0, pending_.substr(header, size)};
  pending_.erase(0, header + size);
  co_return frame;
}

asio::awaitable<std::optional<std::string>> RawPeer::read_frame() {
  for (;;) {
    std::optional<Frame> frame = co_await read_any_frame();
    if (!frame || frame->opcode == 0x8) co_return std::nullopt;
    if (frame->opcode == 0x1 || frame->opcode == 0x2) co_return std::move(frame->payload);
    // Control frames other than close are passed over.
  }
}

std::string RawPeer::frame(unsigned char opcode, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t size = payload.size();
  if (size < 126) {
    out.push_back(static_cast<char>(0x80 | size));
  } else if (size < 65536) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

}  // namespace support
