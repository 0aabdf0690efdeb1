#include "exchange/base_websocket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "conf/process_config.h"
#include "lib/certifi_fix.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"

namespace exchange::base_websocket {

namespace {

using conf::loop_config::LoopConfig;
using tcp = asio::ip::tcp;

constexpr std::string_view ABNORMAL_STATE = "当前socket异常状态 %s";
constexpr std::string_view START_CONNECT = "socket 开始连接 %s";
constexpr std::string_view CONNECT_OK = "socket 连接成功 %s";
constexpr std::string_view CONNECT_TIMEOUT = "socket 连接超时 %s";
constexpr std::string_view CONNECT_FAILED = "socket 连接失败: %s";
constexpr std::string_view ATTEMPT_ENDED = "socket 断开，状态 %s";
constexpr std::string_view CONNECTION_ENDED = "socket 连接断开";
constexpr std::string_view OWN_CLOSE = "%s 主动断开连接";

asio::awaitable<void> run_guarded(std::shared_ptr<BaseWs> self, asio::awaitable<void> (BaseWs::*member)()) {
  try {
    co_await ((*self).*member)();
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

// The opening failed on its time-out rather than on an error of the peer.
bool is_timeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::timed_out;
  } catch (...) {
    return false;
  }
}

lib::Json optional_text(const std::optional<std::string>& text) {
  if (!text) return lib::Json(nullptr);
  return lib::Json(*text);
}

}  // namespace

using lib::time_util::steady_whole_seconds;

// ---------------------------------------------------------------------------
// BaseWs

BaseWs::BaseWs() : last_update(steady_whole_seconds()) {}

BaseWs::~BaseWs() = default;

void BaseWs::start(std::string name, const Timing& timing) {
  name_ = std::move(name);
  ws_timing_ = timing;
  loop_ = conf::loop_config::get_event_loop();
  LoopConfig::run_coroutine_thread_safe(supervise(weak_from_this()), loop_);
}

void BaseWs::submit(asio::awaitable<void> (BaseWs::*member)()) {
  LoopConfig::run_coroutine_thread_safe(run_guarded(shared_from_this(), member), loop_);
}

void BaseWs::reset_conf(const lib::Json&) {}

std::int64_t BaseWs::get_now_id() { return ++id; }

std::int64_t BaseWs::last_sign_of_life() {
  if (untimed_frames_) last_update = steady_whole_seconds();
  timed_frame_ = false;
  untimed_frames_ = false;
  return last_update;
}

void BaseWs::reconnect() { ws_state = GOING_TO_CONNECT; }

std::optional<std::string> BaseWs::get_url() { return url; }

void BaseWs::log_data(std::string_view msg, bool is_print) const {
  const std::string line = lib::pyformat("%s %s", name_, msg);
  lib::log_util::info(line, is_print);
  lib::log_util::quotes_info(line);
}

void BaseWs::quote_data(std::string_view msg) const { lib::log_util::quotes_info(lib::pyformat("%s %s", name_, msg)); }

void BaseWs::close() { run_state = false; }

asio::awaitable<void> BaseWs::keep_connection() { co_await supervise(weak_from_this()); }

asio::awaitable<void> BaseWs::supervise(std::weak_ptr<BaseWs> weak) {
  for (;;) {
    bool go_on = false;
    std::chrono::milliseconds period{};
    try {
      std::shared_ptr<BaseWs> self = weak.lock();
      if (!self) co_return;
      period = self->ws_timing_.supervision;
      go_on = co_await self->supervision_pass();
    } catch (...) {
      // Only a subclass's ws_close can get here; the loop ends as after close.
      lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
    if (!go_on) co_return;
    // The instance is not held across the wait, so its period was read before.
    co_await lib::time_util::wait_for(period);
  }
}

asio::awaitable<bool> BaseWs::supervision_pass() {
  if (!run_state) {
    co_await ws_close();
    ws_state = IDLE;
    co_return false;
  }
  try {
    if (ws_state != READY) quote_data(lib::pyformat(ABNORMAL_STATE, ws_state));
    if (ws_state == GOING_TO_CONNECT) {
      const std::int64_t wait = co_await get_reconnect_interval();
      const std::int64_t now = steady_whole_seconds();
      // A reconnect_time of 0 is no attempt yet, however young the steady clock is.
      if (reconnect_time == 0 || reconnect_time + wait < now) {
        reconnect_number += 1;
        reconnect_time = now;
        submit(&BaseWs::ws_connect);
      }
    } else if (ws_state == READY) {
      try {
        co_await time_task();
      } catch (...) {
        lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
        ws_state = GOING_TO_CONNECT;
      }
    } else if (ws_state == GOING_TO_DISCONNECT) {
      co_await ws_close();
      ws_state = IDLE;
    }
  } catch (...) {
    // A subclass's replacement failed; supervision goes on.
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  co_return true;
}

asio::awaitable<std::int64_t> BaseWs::get_reconnect_interval() {
  co_return std::min((reconnect_number + 1) * reconnect_interval, MAX_RECONNECT_WAIT);
}

asio::awaitable<void> BaseWs::ws_connect() {
  const std::uint64_t attempt = ++attempt_;
  bool failed = false;
  std::optional<std::string> address;
  std::optional<tcp::socket> tunnel;
  std::optional<lib::websocket::TlsOptions> tls;
  bool prepared = false;
  try {
    ws_state = CONNECTING;
    co_await ws_close();
    ws_state = CONNECTING;
    address = get_url();
    log_data(lib::pyformat(START_CONNECT, optional_text(address)));
    if (!address) {
      failed = true;
    } else {
      if (address->starts_with("wss")) {
        const std::optional<std::string> bundle = lib::certifi_fix::where();
        std::error_code ec;
        if (!bundle || !std::filesystem::is_regular_file(std::filesystem::path(*bundle), ec)) {
          throw std::runtime_error("CA certificate bundle not found: " + bundle.value_or(""));
        }
        tls = lib::websocket::TlsOptions{*bundle, destination_of(*address).host};
      }
      if (can_use_proxy) tunnel = co_await get_sock(*address, ws_timing_.proxy_timeout);
      prepared = true;
    }
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    failed = true;
  }

  if (prepared) {
    bool opened = false;
    std::exception_ptr error;
    try {
      lib::websocket::ConnectOptions options;
      options.tls = tls;
      options.open_timeout = ws_timing_.open_timeout;
      const lib::websocket::Address target = lib::websocket::parse_address(*address);
      lib::websocket::Client client;
      std::shared_ptr<lib::websocket::Connection> connection;
      if (tunnel) {
        connection = co_await client.connect_over(std::move(*tunnel), target, options);
      } else {
        connection = co_await client.connect(target, options);
      }
      opened = true;
      if (!run_state || attempt != attempt_) {
        // Closed or overtaken by a newer attempt while opening: this connection is nobody's.
        co_await connection->close();
      } else {
        log_data(lib::pyformat(CONNECT_OK, *address));
        co_await handler_connect(std::move(connection));
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      failed = true;
      if (!opened && is_timeout(error)) {
        log_data(lib::pyformat(CONNECT_TIMEOUT, *address));
      } else {
        log_data(lib::pyformat(CONNECT_FAILED, lib::exception_util::get_msg(error)));
      }
    }
  }

  log_data(lib::pyformat(ATTEMPT_ENDED, ws_state));
  if (failed && attempt == attempt_ && (ws_state == CONNECTING || ws_state == READY)) ws_state = GOING_TO_CONNECT;
  co_await on_close();
}

asio::awaitable<void> BaseWs::handler_connect(std::shared_ptr<lib::websocket::Connection> connection) {
  reconnect_number = 0;
  ws = std::move(connection);
  ws_state = READY;
  last_update = steady_whole_seconds();
  timed_frame_ = false;
  untimed_frames_ = false;
  co_await lib::time_util::wait_for(ws_timing_.after_connect);
  submit(&BaseWs::on_connect);
  is_new = false;
  co_await ws_on_message();
}

asio::awaitable<void> BaseWs::ws_on_message() {
  // The connection this loop serves; a newer one is served by its own attempt.
  const std::shared_ptr<lib::websocket::Connection> connection = ws;
  if (connection) {
    for (;;) {
      std::optional<lib::websocket::Message> message = co_await connection->read_message();
      if (!message) break;
      Frame frame{std::move(message->data), message->binary};
      try {
        socket_dao::Handover rest = receive(frame);
        if (!rest.done()) co_await std::move(rest).rest();
      } catch (...) {
        lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
      }
    }
  }
  if (ws_state == READY && ws == connection) ws_state = GOING_TO_CONNECT;
  log_data(CONNECTION_ENDED);
}

asio::awaitable<bool> BaseWs::send_frame(std::string data, bool binary) {
  const std::shared_ptr<lib::websocket::Connection> connection = ws;
  if (!connection || !connection->is_open()) {
    lib::log_util::process_error(lib::pyformat("%s ws_send failed: no open connection", name_));
    co_return false;
  }
  bool sent = false;
  try {
    if (binary) {
      sent = co_await connection->send_binary(std::move(data));
    } else {
      sent = co_await connection->send(std::move(data));
    }
  } catch (...) {
    sent = false;
  }
  if (!sent) lib::log_util::process_error(lib::pyformat("%s ws_send failed: the write did not complete", name_));
  co_return sent;
}

asio::awaitable<bool> BaseWs::ws_send(lib::Json message) {
  std::string text;
  if (message.is_object()) {
    std::optional<std::string> encoded = lib::json_util::encode(message);
    if (!encoded) {
      lib::log_util::process_error(lib::pyformat("%s ws_send failed: the message cannot be written as JSON", name_));
      co_return false;
    }
    text = std::move(*encoded);
  } else if (message.is_string()) {
    text = message.get<std::string>();
  } else {
    lib::log_util::process_error(lib::pyformat("%s ws_send failed: neither a map nor a text", name_));
    co_return false;
  }
  co_return co_await send_frame(std::move(text), false);
}

asio::awaitable<bool> BaseWs::ws_send_text(std::string text) { co_return co_await send_frame(std::move(text), false); }

asio::awaitable<bool> BaseWs::ws_send_bytes(std::string bytes) { co_return co_await send_frame(std::move(bytes), true); }

asio::awaitable<void> BaseWs::ws_close() {
  std::shared_ptr<lib::websocket::Connection> connection = std::move(ws);
  ws = nullptr;
  if (connection) {
    log_data(lib::pyformat(OWN_CLOSE, name_));
    try {
      co_await connection->close();
    } catch (...) {
    }
  }
  ws_state = GOING_TO_CONNECT;
}

asio::awaitable<void> BaseWs::time_task() { co_return; }
asio::awaitable<void> BaseWs::on_connect() { co_return; }
asio::awaitable<void> BaseWs::on_message(Frame) { co_return; }
asio::awaitable<void> BaseWs::on_close() { co_return; }
socket_dao::Handover BaseWs::receive(Frame& frame) { return socket_dao::Handover(on_message(std::move(frame))); }

// ---------------------------------------------------------------------------
// Registry

SocketRegistry::~SocketRegistry() {
  for (auto& [name, by_key] : all_socket) {
    for (auto& [key, instance] : by_key) {
      if (instance) instance->close();
    }
  }
}

void SocketRegistry::set_timing(const Timing& timing) {
  std::lock_guard lock(mutex);
  settings.timing = timing;
}

SocketRegistry& registry_of(const lib::engine_context::EngineContextPtr& context, std::string_view holder) {
  return lib::engine_context::slot<SocketRegistry>(context, holder);
}

std::string api_key_of(const lib::Json& params) {
  if (!params.is_object()) return "";
  const auto found = params.find("api_key");
  if (found == params.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return lib::json_util::encode(*found, "");
}

std::shared_ptr<BaseWs> get_socket(SocketRegistry& registry, std::string_view socket_name, Factory factory,
                                   const lib::Json& params, const void* one_class, Fits fits) {
  const std::string key = api_key_of(params);
  const std::string name(socket_name);
  std::lock_guard lock(registry.mutex);
  if (fits) {
    const auto name_entry = registry.all_socket.find(name);
    if (name_entry != registry.all_socket.end()) {
      const auto found = name_entry->second.find(key);
      if (found != name_entry->second.end() && found->second && !fits(*found->second)) {
        throw std::logic_error("socket " + name + " is held by an instance of another class");
      }
    }
  }
  if (!registry.all_socket.contains(name)) {
    registry.all_socket[name] = {};
    registry.all_class[name] = {};
  }
  auto& instances = registry.all_socket[name];
  auto found = instances.find(key);
  if (found == instances.end() || !found->second) {
    std::shared_ptr<BaseWs> built = factory(params, registry.settings);
    instances[key] = built;
    registry.all_class[name][key] = {};
  }
  registry.all_class[name][key][one_class] = "on";
  return instances[key];
}

void close(SocketRegistry& registry, std::string_view socket_name, const lib::Json& params, const void* one_class) {
  const std::string key = api_key_of(params);
  const std::string name(socket_name);
  std::lock_guard lock(registry.mutex);

  const auto class_entry = registry.all_class.find(name);
  if (class_entry == registry.all_class.end() || class_entry->second.empty()) {
    if (class_entry != registry.all_class.end()) registry.all_class.erase(class_entry);
    const auto socket_entry = registry.all_socket.find(name);
    if (socket_entry == registry.all_socket.end()) return;
    std::vector<std::string> keys;
    for (const auto& [one_key, instance] : socket_entry->second) keys.push_back(one_key);
    for (const auto& one_key : keys) {
      auto& instances = socket_entry->second;
      const auto one = instances.find(one_key);
      if (one == instances.end()) continue;
      std::shared_ptr<BaseWs> instance = one->second;
      instances.erase(one);
      if (instance) instance->close();
    }
    registry.all_socket.erase(name);
    return;
  }

  const auto socket_entry = registry.all_socket.find(name);
  if (socket_entry == registry.all_socket.end() || socket_entry->second.empty()) {
    registry.all_socket.erase(name);
    registry.all_class.erase(name);
    return;
  }

  auto& users_by_key = class_entry->second;
  bool close_it = false;
  const auto users = users_by_key.find(key);
  if (users == users_by_key.end() || users->second.empty()) {
    close_it = true;
  } else {
    users->second.erase(one_class);
    close_it = users->second.empty();
  }
  if (!close_it) return;
  auto& instances = socket_entry->second;
  const auto instance = instances.find(key);
  if (instance == instances.end() || !instance->second) return;
  std::shared_ptr<BaseWs> closing = instance->second;
  closing->close();
  users_by_key.erase(key);
  instances.erase(key);
}

// ---------------------------------------------------------------------------
// SOCKS5

Destination destination_of(const std::string& url) {
  const lib::websocket::Address address = lib::websocket::parse_address(url);
  return Destination{address.host, address.port, address.secure};
}

namespace {

std::string reply_text(std::uint8_t code) {
  static constexpr std::array<std::string_view, 9> texts = {
      "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
      "network unreachable", "host unreachable",            "connection refused",
      "TTL expired",        "command not supported",        "address type not supported"};
  if (code < texts.size()) return std::string(texts[code]);
  return "unknown reply " + std::to_string(code);
}

// CONNECT to a domain name and port.
std::vector<std::uint8_t> connect_request(const Destination& target) {
  std::vector<std::uint8_t> request = {5, 1, 0, 3, static_cast<std::uint8_t>(target.host.size())};
  for (const char c : target.host) request.push_back(static_cast<std::uint8_t>(c));
  request.push_back(static_cast<std::uint8_t>(target.port >> 8));
  request.push_back(static_cast<std::uint8_t>(target.port & 0xff));
  return request;
}

// RFC 1928: no authentication, CONNECT by domain name.
asio::awaitable<tcp::socket> socks5_connect(std::string proxy_host, std::uint16_t proxy_port, Destination target,
                                            asio::any_io_executor strand) {
  if (target.host.empty() || target.host.size() > 255) throw std::invalid_argument("SOCKS5: bad destination host");
  tcp::resolver resolver(strand);
  auto endpoints = co_await resolver.async_resolve(proxy_host, std::to_string(proxy_port), asio::use_awaitable);
  tcp::socket socket(strand);
  co_await asio::async_connect(socket, endpoints, asio::use_awaitable);

  const std::array<std::uint8_t, 3> greeting = {5, 1, 0};
  co_await asio::async_write(socket, asio::buffer(greeting), asio::use_awaitable);
  std::array<std::uint8_t, 2> choice{};
  co_await asio::async_read(socket, asio::buffer(choice), asio::use_awaitable);
  if (choice[0] != 5) throw std::runtime_error("SOCKS5: the proxy does not speak SOCKS5");
  if (choice[1] != 0) throw std::runtime_error("SOCKS5: the proxy accepts no method without authentication");

  const std::vector<std::uint8_t> request = connect_request(target);
  co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);

  std::array<std::uint8_t, 4> head{};
  co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
  if (head[0] != 5) throw std::runtime_error("SOCKS5: malformed reply");
  if (head[1] != 0) throw std::runtime_error("SOCKS5: " + reply_text(head[1]));
  std::size_t rest = 0;
  if (head[3] == 1) {
    rest = 4 + 2;
  } else if (head[3] == 4) {
    rest = 16 + 2;
  } else if (head[3] == 3) {
    std::array<std::uint8_t, 1> length{};
    co_await asio::async_read(socket, asio::buffer(length), asio::use_awaitable);
    rest = std::size_t{length[0]} + 2;
  } else {
    throw std::runtime_error("SOCKS5: malformed reply");
  }
  std::vector<std::uint8_t> bound(rest);
  co_await asio::async_read(socket, asio::buffer(bound), asio::use_awaitable);
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  co_return socket;
}

// An error comes back as a value: a coroutine that raised would not end the
// race with the deadline, which waits for one side to succeed.
asio::awaitable<std::pair<std::exception_ptr, std::optional<tcp::socket>>> socks5_outcome(
    std::string proxy_host, std::uint16_t proxy_port, Destination target, asio::any_io_executor strand) {
  try {
    tcp::socket socket = co_await socks5_connect(std::move(proxy_host), proxy_port, std::move(target), strand);
    co_return std::pair(std::exception_ptr(), std::optional<tcp::socket>(std::move(socket)));
  } catch (...) {
    co_return std::pair(std::current_exception(), std::optional<tcp::socket>());
  }
}

}  // namespace

asio::awaitable<std::optional<tcp::socket>> get_sock(std::string url, std::chrono::milliseconds timeout) {
  auto& config = conf::process_config::get();
  const std::optional<std::string> proxy_type = config.proxy_type.get();
  const std::optional<std::string> proxy_host = config.proxy_host.get();
  const std::optional<int> proxy_port = config.proxy_port.get();
  if (!proxy_type || !proxy_host || !proxy_port) co_return std::nullopt;
  const Destination target = destination_of(url);
  if (*proxy_type != "sock5" && *proxy_type != "SOCK5") co_return std::nullopt;
  if (*proxy_port < 0 || *proxy_port > 65535) throw std::invalid_argument("SOCKS5: bad proxy port");

  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(executor);
  asio::steady_timer deadline(executor);
  deadline.expires_after(timeout);
  const auto port = static_cast<std::uint16_t>(*proxy_port);
  auto outcome = co_await (socks5_outcome(*proxy_host, port, target, strand) || deadline.async_wait(asio::use_awaitable));
  if (outcome.index() != 0) throw boost::system::system_error(asio::error::timed_out, "SOCKS5 proxy");
  auto [error, socket] = std::get<0>(std::move(outcome));
  if (error) std::rethrow_exception(error);
  co_return std::move(socket);
}

}  // namespace exchange::base_websocket
