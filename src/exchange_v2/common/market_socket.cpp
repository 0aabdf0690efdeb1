#include "exchange_v2/common/market_socket.h"

#include <algorithm>
#include <span>
#include <utility>

#include <simdjson.h>

#include "conf/loop_config.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::common::market_socket {

using ::exchange::base_websocket::BaseWs;
using ::exchange::base_websocket::Frame;
using ::exchange::socket_dao::Handover;
using lib::websocket::Connection;

std::int64_t resend_wait_ms(std::chrono::milliseconds after, std::chrono::milliseconds max, int sends) {
  std::int64_t wait = std::max<std::int64_t>(after.count(), 1);
  for (int i = 1; i < sends && wait < max.count(); ++i) wait *= 2;
  return std::min<std::int64_t>(wait, std::max<std::int64_t>(max.count(), 1));
}

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

void append_lower(std::string& out, std::string_view text) {
  for (const char c : text) out.push_back(ascii_lower(c));
}

void log_failure(std::exception_ptr error) { lib::log_util::process_error(lib::exception_util::get_msg(error)); }

MarketSocket::MarketSocket() = default;
MarketSocket::~MarketSocket() = default;

asio::awaitable<bool> MarketSocket::send_paced(std::shared_ptr<Connection> connection, std::string text, bool pong) {
  if (!connection) co_return false;
  if (connection.get() != paced_connection_) {
    paced_connection_ = connection.get();
    next_slot_ms_ = 0;
  }
  const std::int64_t now = lib::time_util::steady_milliseconds();
  const std::int64_t slot = std::max(now, next_slot_ms_);
  next_slot_ms_ = slot + command_gap().count();
  if (slot > now) co_await lib::time_util::wait_for(std::chrono::milliseconds(slot - now));
  // Given up or replaced while it waited its turn: not this frame's connection any more.
  if (ws != connection || !connection->is_open()) co_return false;
  bool sent = false;
  if (pong) {
    sent = co_await connection->send_pong();
  } else {
    sent = co_await connection->send(std::move(text));
  }
  if (!sent) lib::log_util::process_error(lib::pyformat("%s ws_send failed: the write did not complete", get_socket_name()));
  co_return sent;
}

bool MarketSocket::add_handler(const std::string& command_key, const std::optional<std::string>& command,
                               StreamHandler handler) {
  auto entry = sub_queue.find(command_key);
  const bool is_new = entry == sub_queue.end();
  if (is_new) entry = sub_queue.emplace(command_key, Subscription{{}, command}).first;
  if (handler) {
    auto& set = entry->second.handler;
    if (std::find(set.begin(), set.end(), handler) == set.end()) set.push_back(std::move(handler));
  }
  return is_new;
}

MarketSocket::Withdrawn MarketSocket::remove_handler(const std::string& command_key, const StreamHandler& handler) {
  const auto entry = sub_queue.find(command_key);
  if (entry == sub_queue.end()) return Withdrawn::nothing;
  if (!handler) {
    sub_queue.erase(entry);
    return Withdrawn::key;
  }
  auto& set = entry->second.handler;
  const auto found = std::find(set.begin(), set.end(), handler);
  if (found == set.end()) return Withdrawn::nothing;
  set.erase(found);
  if (!set.empty()) return Withdrawn::handler;
  sub_queue.erase(entry);
  return Withdrawn::last_handler;
}

asio::awaitable<void> MarketSocket::ws_close() {
  co_await BaseWs::ws_close();
  // The supervision pass that gave the connection up sets IDLE right after
  // this returns; a subscription that came meanwhile must not wait for the
  // next subscribe to be served.
  std::weak_ptr<BaseWs> weak = weak_from_this();
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(
      [](std::weak_ptr<BaseWs> weak) -> asio::awaitable<void> {
        if (auto self = std::dynamic_pointer_cast<MarketSocket>(weak.lock())) self->reconnect_if_wanted();
        co_return;
      }(std::move(weak)),
      loop());
}

void MarketSocket::reconnect_if_wanted() {
  if (run_state && ws_state == IDLE && !sub_queue.empty()) ws_state = GOING_TO_CONNECT;
}

std::string_view MarketSocket::padded(const Frame& frame) {
  // simdjson reads past the end of its input: a padded copy in a reused buffer.
  const std::size_t size = frame.data.size();
  if (buffer_.size() < size + simdjson::SIMDJSON_PADDING) buffer_.resize(size + simdjson::SIMDJSON_PADDING);
  std::copy(frame.data.begin(), frame.data.end(), buffer_.begin());
  return std::string_view(buffer_.data(), size);
}

Handover MarketSocket::dispatch(const std::string& key, std::string_view payload) {
  const auto entry = sub_queue.find(key);
  if (entry == sub_queue.end() || entry->second.handler.empty()) return {};
  // Held here, not on the stack: a handler that suspends reads it later.
  payload_ = payload;
  const std::span<const StreamHandler> handlers(entry->second.handler);
  return ::exchange::socket_dao::hand_out<std::string_view>(handlers, key, payload_, &log_failure,
                                                           [this] { return std::shared_ptr<void>(shared_from_this()); });
}

class MarketSocket::Busy {
 public:
  explicit Busy(bool& busy) : busy_(&busy) { busy = true; }
  Busy(Busy&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
  Busy& operator=(Busy&&) = delete;
  ~Busy() {
    if (busy_) *busy_ = false;
  }

 private:
  bool* busy_;
};

// No coroutine per frame or handler: the frame is read and handed over here,
// and only a handler that suspends leaves something to await.
Handover MarketSocket::receive(Frame& frame) {
  // A sign of life without a clock read: the watchdog's look (last_sign_of_life) times it.
  mark_alive();
  if (busy_) {
    // Only when someone calls on_message beside the receive loop: keep the order.
    pending_.push_back(std::move(frame));
    return {};
  }
  if (!pending_.empty()) {
    // Left by a hand-over that was dropped unawaited: those frames go first.
    pending_.push_back(std::move(frame));
    return Handover(finish(shared_from_this(), Busy(busy_), {}));
  }
  Handover handed = handle(frame);
  if (handed.done()) return handed;
  return Handover(finish(shared_from_this(), Busy(busy_), std::move(handed)));
}

asio::awaitable<void> MarketSocket::finish(std::shared_ptr<BaseWs> keep, Busy busy, Handover handed) {
  for (;;) {
    try {
      co_await std::move(handed).rest();
    } catch (...) {
      lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
    // A frame given meanwhile is read into the buffer only now.
    for (;;) {
      if (pending_.empty()) co_return;
      Frame next = std::move(pending_.front());
      pending_.pop_front();
      handed = handle(next);
      if (!handed.done()) break;
    }
  }
}

asio::awaitable<void> MarketSocket::on_message(Frame frame) {
  Handover rest = receive(frame);
  if (!rest.done()) co_await std::move(rest).rest();
}

}  // namespace exchange_v2::common::market_socket
