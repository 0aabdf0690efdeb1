#include "process/client_check.h"

#include <exception>
#include <sstream>
#include <thread>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/exception_util.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "process/client.h"

namespace process::client_check {

namespace {

using conf::loop_config::LoopConfig;
namespace log_util = lib::log_util;

using lib::time_util::steady_whole_seconds;

asio::awaitable<void> heart_beat_task(std::shared_ptr<ClientCheck> self) {
  try {
    co_await self->heart_beat();
  } catch (...) {
    log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

ClientCheck::ClientCheck(std::int64_t port_)
    : port(port_), last_time(steady_whole_seconds()), timeout(conf::process_config::get().ping_max_time) {}

asio::awaitable<void> ClientCheck::check_connect() {
  auto self = shared_from_this();
  auto& config = conf::process_config::get();
  {
    std::ostringstream thread_id;
    thread_id << std::this_thread::get_id();
    log_util::info(lib::pyformat("client check thread %s", thread_id.str()));
  }
  std::int64_t now_time = 0;
  // With ping_max_time at 30, three failed connects in a row count 10, 20 and 30 and end the loop;
  // a connect that succeeds sets the count back to 0.
  while (now_time < config.ping_max_time && config.run_state.load()) {
    bool failed = false;
    try {
      const auto connect_port = static_cast<std::uint16_t>(port);
      std::shared_ptr<lib::websocket::Connection> connection =
          co_await lib::websocket::Client().connect("127.0.0.1", connect_port);
      run_state = true;
      ws = connection;
      // The token proves this connection is the engine's own.
      co_await send_message(process::client::check_text());
      // Must run beside on_message(), which holds this coroutine until the connection ends.
      LoopConfig::run_coroutine_thread_safe(heart_beat_task(self));
      now_time = 0;
      co_await on_message();
      co_await connection->close();
    } catch (...) {
      failed = true;
    }
    if (failed) log_util::info("检测客户端异常退出");
    // With the default waits this pause of 10 seconds outlasts the heartbeat's 5, so the old
    // heartbeat can see run_state cleared before the next connect sets it again.
    co_await lib::time_util::wait_for(timing.connect_pause);
    now_time += CONNECT_PAUSE_SECONDS;
  }
  config.run_state = false;
}

asio::awaitable<void> ClientCheck::heart_beat() {
  auto self = shared_from_this();
  while (run_state) {
    try {
      co_await lib::time_util::wait_for(timing.ping_interval);
    } catch (...) {
      co_return;
    }
    try {
      co_await heart_beat_pass();
    } catch (...) {
      log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
  }
}

asio::awaitable<void> ClientCheck::heart_beat_pass() {
  const std::int64_t now_time = steady_whole_seconds();
  // With a period of 5, a gap of more than 10 seconds between passes restarts the silence count
  // instead of ending the process.
  if (now_time - last_ping_check_time > 2 * CHECK_PING_INTERVAL) {
    // The loop itself was held up: that is no silence of the server.
    log_util::info("检查心跳的时间超过两倍");
    last_time = now_time;
    co_await send_message(std::string(process::client::PING_TEXT));
  } else if (last_time + timeout < now_time) {
    log_util::info("本地心跳超时，退出程序");
    co_await ws_close();
    conf::process_config::get().run_state = false;
  } else if (last_time + check_time < now_time) {
    co_await send_message(std::string(process::client::PING_TEXT));
  }
  last_ping_check_time = now_time;
}

asio::awaitable<void> ClientCheck::on_message() {
  auto self = shared_from_this();
  while (run_state) {
    try {
      // The local copy keeps the connection alive while the read is suspended, even if ws is
      // replaced.
      auto connection = ws;
      if (!connection) throw std::runtime_error("no connection");
      const auto message = co_await connection->read();
      if (!message) throw std::runtime_error("connection ended");
      const lib::Json data = lib::json_util::decode(*message);
      if (data.is_null()) continue;
      // A frame of another type counts as a sign of life too, even one rejected just below for
      // being no object.
      last_time = steady_whole_seconds();
      if (!data.is_object()) throw std::runtime_error("frame is no object");
      auto type = data.find("type");
      if (type == data.end() || type->is_null()) continue;
      if (*type == "ping") co_await send_message(std::string(process::client::PONG_TEXT));
    } catch (...) {
      run_state = false;
    }
  }
}

asio::awaitable<void> ClientCheck::send_message(std::string msg) {
  try {
    auto connection = ws;
    if (connection) co_await connection->send(std::move(msg));
  } catch (...) {
  }
}

asio::awaitable<void> ClientCheck::ws_close() {
  try {
    auto connection = ws;
    if (connection) co_await connection->close();
  } catch (...) {
  }
  // Stands after the try block, so both loops end even when close() throws.
  run_state = false;
}

}  // namespace process::client_check
