// A websocket server double on 127.0.0.1, plain or under TLS, on a thread of
// its own. For TLS it makes a certificate authority and a server certificate
// for "localhost" and 127.0.0.1 at start, so nothing ever expires; the CA's
// certificate is written to a file that clients trust.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace support {

struct WsFrame {
  std::string data;
  bool binary = false;
};

class TlsWsServer {
 public:
  struct Options {
    bool tls = true;
    // Sent to every new connection right after its upgrade, in this order.
    std::vector<WsFrame> greeting;
    // The first upgrade request is answered only after this long.
    std::chrono::milliseconds first_upgrade_delay{0};
    // Answers each received text message (on the server's thread); what it
    // gives goes back on the same connection, in order.
    std::function<std::vector<WsFrame>(const std::string& text)> reply;
  };

  explicit TlsWsServer(Options options);
  ~TlsWsServer();
  TlsWsServer(const TlsWsServer&) = delete;
  TlsWsServer& operator=(const TlsWsServer&) = delete;

  std::uint16_t port() const;
  // "ws://" or "wss://" + host + ":" + port + target.
  std::string url(const std::string& host = "127.0.0.1", const std::string& target = "/") const;
  // The PEM file of the CA that signed the server's certificate.
  std::filesystem::path ca_file() const;
  // The PEM file of a CA that signed nothing.
  std::filesystem::path other_ca_file() const;

  // Upgrades completed so far.
  int connections() const;
  // Request targets of the upgrades, in order.
  std::vector<std::string> targets() const;
  // Server names the clients sent in their TLS hello ("" for none).
  std::vector<std::string> server_names() const;
  // Every message received, in order, over all connections.
  std::vector<WsFrame> received() const;
  // Connections currently open.
  int open_connections() const;

  // Makes the closing handshake (code 1000) on every open connection.
  void close_all();
  // Queues a message, or a ping with that payload, on every open connection.
  void send_all(const WsFrame& frame);
  void ping_all(const std::string& payload);
  // Payloads of the pongs received, asked or not, in order.
  std::vector<std::string> pongs() const;

  // Polls the condition until it holds or the bound passes.
  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  struct State;
  std::shared_ptr<State> state_;
  TempDir dir_;
};

}  // namespace support
