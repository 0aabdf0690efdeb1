#include "support/data_server.h"

#include <zlib.h>

#include <stdexcept>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/json_util.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"

namespace support {

namespace asio = boost::asio;

DataServer::DataServer(asio::any_io_executor executor)
    : executor_(std::move(executor)), alive_(std::make_shared<bool>(true)) {}

DataServer::~DataServer() {
  *alive_ = false;
  if (server_) server_->close();
}

void DataServer::start_server(std::uint16_t port) {
  std::shared_ptr<bool> alive = alive_;
  server_ = std::make_unique<lib::websocket::Server>(
      executor_, [this, alive](std::shared_ptr<lib::websocket::Connection> connection) -> asio::awaitable<void> {
        if (!*alive) co_return;
        co_await serve(std::move(connection));
      });
  port_ = server_->listen("127.0.0.1", port);
}

std::uint16_t DataServer::listen(std::uint16_t port) {
  if (server_) server_->close();
  start_server(port);
  return port_;
}

void DataServer::refuse() {
  if (server_) server_->close();
}

asio::awaitable<void> DataServer::serve(std::shared_ptr<lib::websocket::Connection> connection) {
  std::shared_ptr<bool> alive = alive_;
  ++accepted_;
  connections_.push_back(connection);
  for (;;) {
    std::optional<lib::websocket::Message> message = co_await connection->read_message();
    if (!*alive) co_return;
    if (!message) break;
    Json parsed = lib::json_util::decode(message->data);
    received_texts.push_back(message->data);
    received.push_back(parsed);
    if (parsed.is_object() && parsed.value("type", Json()) == "ping" && answer_pings && !silent) {
      Json pong = Json::object();
      pong["type"] = "pong";
      co_await connection->send(lib::json_util::encode(pong, std::string()));
      if (!*alive) co_return;
    }
  }
  std::erase(connections_, connection);
}

std::vector<lib::Json> DataServer::received_of(const std::string& type) const {
  std::vector<Json> out;
  for (const Json& message : received) {
    if (message.is_object() && message.value("type", Json()) == type) out.push_back(message);
  }
  return out;
}

std::size_t DataServer::open_connections() const {
  std::size_t count = 0;
  for (const auto& connection : connections_) count += connection->is_open() ? 1 : 0;
  return count;
}

asio::awaitable<void> DataServer::drop() {
  std::vector<std::shared_ptr<lib::websocket::Connection>> open = connections_;
  for (const auto& connection : open) co_await connection->close();
}

asio::awaitable<std::uint16_t> DataServer::move_port() {
  refuse();
  co_await drop();
  start_server(0);
  co_return port_;
}

asio::awaitable<int> DataServer::push(std::string text) {
  if (silent) co_return 0;
  int reached = 0;
  std::vector<std::shared_ptr<lib::websocket::Connection>> open = connections_;
  for (const auto& connection : open) {
    bool sent = false;
    if (gzip) {
      sent = co_await connection->send_binary(gzip_bytes(text));
    } else {
      sent = co_await connection->send(text);
    }
    reached += sent ? 1 : 0;
  }
  co_return reached;
}

asio::awaitable<int> DataServer::push(const Json& frame) {
  std::string text = lib::json_util::encode(frame, std::string());
  co_return co_await push(std::move(text));
}

asio::awaitable<int> DataServer::push_bytes(std::string bytes) {
  int reached = 0;
  std::vector<std::shared_ptr<lib::websocket::Connection>> open = connections_;
  for (const auto& connection : open) reached += (co_await connection->send_binary(bytes)) ? 1 : 0;
  co_return reached;
}

asio::awaitable<bool> DataServer::wait_until(std::function<bool()> predicate, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

namespace {

lib::Json frame_of(std::string_view type_key, std::string_view type, std::string_view payload_key, const lib::Json& payload) {
  lib::Json frame = lib::Json::object();
  frame[std::string(type_key)] = std::string(type);
  frame[std::string(payload_key)] = payload;
  return frame;
}

}  // namespace

lib::Json DataServer::depth_frame(const Json& data, const Json& source, const Json& ts) {
  Json frame = frame_of("type", "update:depth", "data", data);
  if (!source.is_null()) frame["source"] = source;
  if (!ts.is_null()) frame["ts"] = ts;
  return frame;
}

lib::Json DataServer::short_depth_frame(const Json& vd, const Json& source, const Json& ts) {
  Json frame = frame_of("vt", "u:d", "vd", vd);
  if (!source.is_null()) frame["source"] = source;
  if (!ts.is_null()) frame["ts"] = ts;
  return frame;
}

lib::Json DataServer::ticker_frame(const Json& data) { return frame_of("type", "update:ticker", "data", data); }
lib::Json DataServer::short_ticker_frame(const Json& vd) { return frame_of("vt", "u:t", "vd", vd); }
lib::Json DataServer::trades_frame(const Json& data) { return frame_of("type", "update:trades", "data", data); }
lib::Json DataServer::short_trades_frame(const Json& vd) { return frame_of("vt", "u:s", "vd", vd); }

std::string DataServer::gzip_bytes(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace support
