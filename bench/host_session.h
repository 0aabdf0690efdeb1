// The two ends a connection benchmark measures against each other: a bare
// websocket echo server, and the engine's command server with one keyed host
// connection. Each server runs on a loop thread of its own, as the engine's
// does; the benchmark plays the client on its own thread's loop.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "bench_util.h"
#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/rsa_util.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"
#include "process/client.h"
#include "process/server.h"
#include "support/host_keys.h"

namespace bench {

namespace asio = boost::asio;
using lib::websocket::Connection;

inline asio::awaitable<bool> close_connection(std::shared_ptr<Connection> connection) {
  co_await connection->close();
  co_return true;
}

// The next "response" frame; other frames (pings, receipts) are passed over.
inline asio::awaitable<std::optional<std::string>> read_response(std::shared_ptr<Connection> connection) {
  for (;;) {
    std::optional<std::string> text = co_await connection->read();
    if (!text || text->find("\"type\": \"response\"") != std::string::npos) co_return text;
  }
}

// Sends one frame and waits for the next answer `read` gives.
template <class Read>
asio::awaitable<bool> round_trip(std::shared_ptr<Connection> connection, std::string frame, Read read) {
  const bool sent = co_await connection->send(std::move(frame));
  std::optional<std::string> answer = co_await read(connection);
  co_return sent && answer.has_value();
}

// Sends one frame and returns the next "response" frame.
inline asio::awaitable<std::optional<std::string>> ask(std::shared_ptr<Connection> connection, std::string text) {
  co_await connection->send(std::move(text));
  co_return co_await read_response(connection);
}

inline asio::awaitable<std::optional<std::string>> read_any(std::shared_ptr<Connection> connection) {
  return connection->read();
}

// Sends every frame back as it came: the least any websocket peer can do.
class EchoServer {
 public:
  explicit EchoServer(asio::io_context& client_loop) : loop_(conf::loop_config::LoopConfig::new_thread_loop()) {
    server_ = std::make_unique<lib::websocket::Server>(loop_.loop->get_executor(), echo);
    const std::uint16_t port = server_->listen("127.0.0.1", 0);
    connection_ = drive(client_loop, lib::websocket::Client().connect("127.0.0.1", port));
    client_loop_ = &client_loop;
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  ~EchoServer() {
    drive(*client_loop_, close_connection(connection_));
    connection_.reset();
    std::promise<void> dropped;
    asio::post(*loop_.loop, [&] {
      server_.reset();
      dropped.set_value();
    });
    dropped.get_future().wait();
    asio::post(*loop_.loop, [l = loop_.loop.get()] { l->stop(); });
    loop_.t.join();
  }

  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  static asio::awaitable<void> echo(std::shared_ptr<Connection> connection) {
    for (;;) {
      std::optional<std::string> text = co_await connection->read();
      if (!text) break;
      co_await connection->send(std::move(*text));
    }
  }

  conf::loop_config::ThreadLoop loop_;
  std::unique_ptr<lib::websocket::Server> server_;
  asio::io_context* client_loop_ = nullptr;
  std::shared_ptr<Connection> connection_;
};

// The engine's command server on its own loop thread and one host connection
// on `host_loop`, keyed and bound to a request channel under CONNECT_ID, with
// the log path set as the host sets it (or left unset: lines dropped).
class HostSession {
 public:
  static constexpr const char* CONNECT_ID = "bench-connect-id";

  HostSession(asio::io_context& host_loop, bool with_log) : host_(host_loop) {
    using namespace std::chrono_literals;
    conf::process_config::reset_for_tests();
    lib::log_util::reset_for_tests();
    char pattern[] = "/tmp/host_session_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
    log_dir_ = pattern;

    server_ = process::server::Server::create("127.0.0.1");
    server_->timing.poll_interval = 10ms;
    server_->read_proof = [] {
      return std::to_string(static_cast<std::int64_t>(lib::time_util::local_seconds())) + ENGINE_CHECK_KEY;
    };
    server_->write_line = [](const std::string&) {};
    server_->stop_process = [] {};
    std::optional<std::int64_t> port;
    conf::loop_config::LoopConfig::run_until_complete(
        [](std::shared_ptr<process::server::Server> server, std::optional<std::int64_t>& port) -> asio::awaitable<void> {
          port = co_await server->run();
        }(server_, port),
        std::make_shared<asio::io_context>());
    if (!port) throw std::runtime_error("the command server did not start");

    connection_ = drive(host_, lib::websocket::Client().connect("127.0.0.1", static_cast<std::uint16_t>(*port)));
    secret_ = support::random_bytes(16);
    iv_ = support::random_bytes(16);
    lib::Json key = {{"method", "secret"}, {"secret", support::to_hex(secret_)}, {"iv", support::to_hex(iv_)}};
    const std::string public_pem = conf::process_config::get().public_key.get().value();
    lib::Json exchange = {
        {"type", "data"},
        {"id", 0},
        {"attribute", "public"},
        {"data", lib::base64::encode(lib::rsa_util::encrypt(lib::json_util::encode(key).value(), public_pem))},
        {"connect_id", seal(CONNECT_ID)}};
    const std::optional<std::string> answer =
        drive(host_, ask(connection_, lib::json_util::encode(exchange).value()));
    if (!answer || lib::json_util::decode(*answer).value("success", false) != true) {
      throw std::runtime_error("key exchange refused");
    }
    if (with_log) {
      lib::Json log_path = {{"type", "log_path"}, {"data", log_dir_}};
      drive(host_, connection_->send(lib::json_util::encode(log_path).value()));
    }
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  ~HostSession() {
    using namespace std::chrono_literals;
    drive(host_, close_connection(connection_));
    connection_.reset();
    // The server loop ends the connection's client before the loop stops.
    std::this_thread::sleep_for(100ms);
    conf::loop_config::LoopConfig::run_coroutine_thread_safe(
        [](std::shared_ptr<process::server::Server> server) -> asio::awaitable<void> { co_await server->close(false); }(
            server_),
        server_->loop);
    std::this_thread::sleep_for(50ms);
    server_->shutdown();
    lib::log_util::flush_for(5s);
    lib::log_util::reset_for_tests();
    std::error_code ignored;
    std::filesystem::remove_all(log_dir_, ignored);
  }

  // A payload in the "private" form under this connection's key, as the host writes it.
  std::string seal(const std::string& text) const { return process::client::encrypt_private(text, secret_, iv_).value(); }
  // The text of a "private" payload the engine wrote; absent when it does not decipher.
  std::optional<std::string> unseal(std::string_view data) const {
    return process::client::decrypt_private(data, secret_, iv_);
  }

  const std::shared_ptr<process::server::Server>& server() const { return server_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }
  const std::string& secret() const { return secret_; }
  const std::string& iv() const { return iv_; }

 private:
  asio::io_context& host_;
  std::string log_dir_;
  std::shared_ptr<process::server::Server> server_;
  std::shared_ptr<Connection> connection_;
  std::string secret_;
  std::string iv_;
};

}  // namespace bench
