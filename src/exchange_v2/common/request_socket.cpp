#include "exchange_v2/common/request_socket.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::common::request_socket {

namespace {

using lib::websocket::Connection;
using market_socket::LIVE_SUBSCRIBE;
using market_socket::LIVE_UNSUBSCRIBE;
using market_socket::RESEND_SUBSCRIBE;
using market_socket::RESEND_UNSUBSCRIBE;
using market_socket::START_SUBSCRIBE;

std::int64_t now_ms() { return lib::time_util::steady_milliseconds(); }

}  // namespace

RequestSocket::RequestSocket() = default;
RequestSocket::~RequestSocket() = default;

asio::awaitable<void> RequestSocket::send_request(std::shared_ptr<Connection> connection,
                                                  std::map<std::string, PendingCommand>& pending,
                                                  const std::string& id, bool subscribe,
                                                  std::string_view log_format) {
  const auto found = pending.find(id);
  if (found == pending.end()) co_return;
  std::string text = request_text(subscribe, std::stoll(id), found->second.command);
  std::string line = lib::pyformat(log_format, text);
  const bool sent = co_await send_paced(std::move(connection), std::move(text), false);
  if (sent) log_data(line);
  // Whether or not it went out, it goes again later while still unanswered.
  const auto again = pending.find(id);
  if (again != pending.end()) {
    const Watch w = watch();
    again->second.sends += 1;
    // An answer that came meanwhile may have set a later one.
    again->second.due_ms = std::max(again->second.due_ms,
                                    now_ms() + market_socket::resend_wait_ms(w.resend_after, w.resend_max, again->second.sends));
  }
}

asio::awaitable<void> RequestSocket::send_once(bool subscribe, std::int64_t id, const std::string& command,
                                               std::string_view log_format) {
  std::string text = request_text(subscribe, id, command);
  std::string line = lib::pyformat(log_format, text);
  if (co_await send_paced(ws, std::move(text), false)) log_data(line);
}

asio::awaitable<void> RequestSocket::subscribe(std::optional<std::string> command, std::string command_key,
                                               StreamHandler handler) {
  const std::int64_t id = get_now_id();
  // Written before anything changes: a command that cannot travel changes nothing.
  if (command) request_text(true, id, *command);
  const std::string id_key = std::to_string(id);
  bool recorded = false;
  if (add_handler(command_key, command, std::move(handler)) && command) {
    sub_list[id_key] = PendingCommand{command_key, *command, 0, 0};
    recorded = true;
  }
  if (ws_state == READY) {
    if (!command) co_return;
    if (recorded) {
      co_await send_request(ws, sub_list, id_key, true, LIVE_SUBSCRIBE);
    } else {
      // A key the socket holds is asked again, and nothing waits for the answer.
      co_await send_once(true, id, *command, LIVE_SUBSCRIBE);
    }
  } else if (ws_state == IDLE || ws_state == GOING_TO_DISCONNECT) {
    // A connection being given up is replaced: the new one subscribes everything.
    ws_state = GOING_TO_CONNECT;
  }
}

asio::awaitable<void> RequestSocket::unsubscribe(std::optional<std::string> command, std::string command_key,
                                                 StreamHandler handler) {
  const std::int64_t id = get_now_id();
  const std::string id_key = std::to_string(id);
  if (command) request_text(false, id, *command);
  const Withdrawn withdrawn = remove_handler(command_key, handler);
  if (withdrawn == Withdrawn::last_handler && command) unsub_list[id_key] = PendingCommand{command_key, *command, 0, 0};
  if (sub_queue.empty() && ws_state != IDLE) {
    ws_state = GOING_TO_DISCONNECT;
    co_return;
  }
  if (!command || ws_state != READY) co_return;
  if (withdrawn == Withdrawn::last_handler) {
    co_await send_request(ws, unsub_list, id_key, false, LIVE_UNSUBSCRIBE);
  } else if (withdrawn == Withdrawn::key) {
    co_await send_once(false, id, *command, LIVE_UNSUBSCRIBE);
  }
}

asio::awaitable<void> RequestSocket::on_connect() {
  const std::shared_ptr<Connection> connection = ws;
  if (!connection) co_return;
  // Requests of earlier connections are forgotten: every subscription is sent
  // afresh, and a new connection has nothing to unsubscribe.
  sub_list.clear();
  unsub_list.clear();
  std::vector<std::string> keys;
  keys.reserve(sub_queue.size());
  for (const auto& [key, entry] : sub_queue) keys.push_back(key);
  for (const std::string& key : keys) {
    if (ws != connection) co_return;
    const auto entry = sub_queue.find(key);
    if (entry == sub_queue.end() || !entry->second.sub) continue;
    const std::string id_key = std::to_string(get_now_id());
    sub_list[id_key] = PendingCommand{key, *entry->second.sub, 0, 0};
    co_await send_request(connection, sub_list, id_key, true, START_SUBSCRIBE);
  }
}

asio::awaitable<void> RequestSocket::resend_due(std::shared_ptr<Connection> connection, bool subscribes) {
  auto& pending = subscribes ? sub_list : unsub_list;
  std::vector<std::string> ids;
  ids.reserve(pending.size());
  for (const auto& [id, request] : pending) ids.push_back(id);
  for (const std::string& id : ids) {
    if (ws != connection) co_return;
    const auto found = pending.find(id);
    if (found == pending.end()) continue;
    // A subscribe is wanted while its key is; an unsubscribe while it is not.
    if (sub_queue.contains(found->second.key) != subscribes) {
      pending.erase(found);
      continue;
    }
    if (found->second.sends == 0 || found->second.due_ms > now_ms()) continue;
    const auto resend = subscribes ? RESEND_SUBSCRIBE : RESEND_UNSUBSCRIBE;
    co_await send_request(connection, pending, id, subscribes, resend);
  }
}

asio::awaitable<void> RequestSocket::time_task() {
  const std::shared_ptr<Connection> connection = ws;
  const Watch w = watch();
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  const std::int64_t last = last_sign_of_life();
  if (last + w.silence_limit < now) {
    co_await ws_close();
    co_return;
  }
  if (last + w.quiet_after < now) {
    if (!co_await keep_alive(connection)) throw std::runtime_error("the keep-alive did not go out");
  }
  co_await resend_due(connection, true);
  co_await resend_due(connection, false);
}

}  // namespace exchange_v2::common::request_socket
