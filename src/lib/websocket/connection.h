// One websocket connection, server or client side, carrying text frames.
// Every operation may be called from any thread; completions come back on the
// caller's own executor. A caller on the connection's own loop (run, like
// every loop, by one thread) is served and resumed without a turn of that
// loop. The socket lives on the loop it was opened on, so every handle must
// be gone before that loop is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace asio = boost::asio;

namespace lib::websocket {

// Largest incoming message; a larger one ends that connection with close code 1009.
inline constexpr std::size_t MAX_MESSAGE_SIZE = 10485760;
// Received messages held for the reader; beyond this the socket is not read
// until the reader catches up, so nothing is ever dropped.
inline constexpr std::size_t MAX_QUEUE = 1000;
// Frames waiting to be written; at this bound a sender waits for room and the
// connection hands its reader no further message, so a peer that reads
// nothing holds the engine to bounded memory while nothing is dropped.
inline constexpr std::size_t MAX_OUTGOING = 1000;
// Opening handshake (TCP connect included on the client side).
inline constexpr std::chrono::seconds OPEN_TIMEOUT{10};
// Closing handshake, flushing of frames queued before it included; the socket
// is cut when the peer does not answer in time, or when, having sent its own
// close frame, it does not drop the connection in time. Frames still queued
// then are told they were not sent.
inline constexpr std::chrono::seconds CLOSE_TIMEOUT{10};

// Tests shorten both limits; a zero restores the constant.
void set_timeouts_for_tests(std::chrono::milliseconds open, std::chrono::milliseconds close);

// One received message: its bytes, and whether it came in a binary frame.
struct Message {
  std::string data;
  bool binary = false;
};

class Connection {
 public:
  class Impl;
  explicit Connection(std::shared_ptr<Impl> impl);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Dropping the last handle of an open connection closes it.
  ~Connection();

  // The next message, binary ones handed over as their bytes; nullopt once the
  // connection has ended and every message received before its end was read.
  // While MAX_OUTGOING frames wait to be written, the next message is held
  // back until one of them has gone out or the connection stops sending.
  asio::awaitable<std::optional<std::string>> read();
  // The same with the kind of frame it came in.
  asio::awaitable<std::optional<Message>> read_message();
  // The next message when read_message() would hand it over at once
  // (received, and no frame bound holding it back), taken without a turn of
  // the loop; absent otherwise, and always off the connection's loop thread.
  std::optional<Message> try_read_message();
  // Sends one text frame after every frame queued before it; frames of
  // concurrent senders never interleave. While MAX_OUTGOING frames are queued
  // the sender waits for room, in turn. True once the frame is written, false
  // when the connection is closing or closed or the write fails.
  asio::awaitable<bool> send(std::string text);
  // The same for one binary frame.
  asio::awaitable<bool> send_binary(std::string bytes);
  // The same for one pong control frame (payload cut at 125 bytes): the
  // keep-alive some peers accept unasked.
  asio::awaitable<bool> send_pong(std::string payload = {});
  // Queues one text frame and returns; its outcome is not reported. At the
  // bound it waits for room in line with the other senders.
  void send_nowait(std::string text);
  // The same, and `outcome` is told on the connection's loop whether the frame
  // was written (false at once when the connection is closing or closed).
  void send_nowait(std::string text, std::function<void(bool)> outcome);
  // Queues one text frame only when it finds room and never waits: false,
  // and nothing queued, while MAX_OUTGOING frames wait to be written or the
  // connection is closing. For frames worth nothing late (a keep-alive).
  bool try_send(std::string text);
  // Flushes the frames already queued, then makes the closing handshake
  // (bounded by CLOSE_TIMEOUT). Returns when the connection has ended; a
  // second call waits for the first. Never throws.
  asio::awaitable<void> close();

  // False from the start of a close by either side.
  bool is_open() const;
  // The peer as "address:port", for log lines.
  const std::string& remote_endpoint() const;
  // The request path: the one the peer asked for (server side) or the one
  // asked for (client side).
  const std::string& path() const;
  // The close code the peer sent (1000 for a normal close), or the one this
  // side sent when it failed the connection (1009 for a message too big,
  // 1007 for a text that is not UTF-8, 1002 for other protocol faults);
  // 1005 for a close frame without a code; 0 while open or when the
  // connection broke without a close frame.
  int close_code() const;
  // The reason text of the peer's close frame; empty while open, when the
  // frame had none, or when no close frame came.
  std::string close_reason() const;
  // Frames handed to send and not yet written: those queued (at most
  // MAX_OUTGOING) and those whose senders wait for room.
  std::size_t unsent_frames() const;
  // Received messages not yet taken by the reader (at most MAX_QUEUE).
  std::size_t unread_messages() const;
  // Writes to the socket so far: frames queued together leave in one.
  std::size_t socket_writes() const;

 private:
  std::shared_ptr<Impl> impl_;
};

namespace detail {

// The limits in force: OPEN_TIMEOUT and CLOSE_TIMEOUT unless a test set others.
std::chrono::milliseconds open_timeout();
std::chrono::milliseconds close_timeout();

// The websocket handshakes over an established TCP socket, for server.cpp and
// client.cpp; the socket's executor becomes the connection's. Both throw
// boost::system::system_error when the handshake fails or times out.
asio::awaitable<std::shared_ptr<Connection>> accept(asio::ip::tcp::socket socket);
asio::awaitable<std::shared_ptr<Connection>> handshake(asio::ip::tcp::socket socket, std::string host,
                                                       std::string path);

// The client side in full: TLS first when ca_file is set (chain verified
// against that file, the name checked against server_name, SNI for a host
// name), then the upgrade; everything done by the deadline, else
// asio::error::timed_out. `host` is the Host field of the upgrade.
struct ClientHandshake {
  std::string host;
  std::string target = "/";
  std::optional<std::string> ca_file;
  std::string server_name;
  std::chrono::steady_clock::time_point deadline;
};
asio::awaitable<std::shared_ptr<Connection>> client_handshake(asio::ip::tcp::socket socket, ClientHandshake settings);

}  // namespace detail

}  // namespace lib::websocket
