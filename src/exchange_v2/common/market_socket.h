// What every exchange's public market socket shares, whatever its commands
// look like: the wanted subscriptions and their handlers, one pacer per
// connection for every frame this side sends, the back-off of a command the
// exchange has not answered, the reconnection of a socket whose subscriptions
// still wait after it gave its connection up, and the direct hand-over of
// each frame: the receive loop's frame is read here and handed to the key's
// handlers without a coroutine, and only a handler that suspends leaves
// something to await before the next frame is read.
//
// Everything of one instance runs on its loop and is touched only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/base_websocket.h"
#include "exchange/socket_dao.h"

namespace asio = boost::asio;

namespace exchange_v2::common::market_socket {

// A handler of the socket: called as (key, payload), the payload being the
// update's JSON text, valid for the call (and the rest it hands over). Its
// identity is its owner and method, so a client's callback given again is
// held once.
using StreamHandler = ::exchange::socket_dao::Subscriber<std::string_view>;

// One wanted subscription: its handlers, and what its commands carry (none
// for a key whose updates need no command of its own).
struct Subscription {
  std::vector<StreamHandler> handler;
  std::optional<std::string> sub;
};

// A command sent and not yet answered.
struct PendingCommand {
  std::string key;
  std::string command;
  int sends = 0;                // 0 while its first send is still waiting its turn
  std::int64_t due_ms = 0;      // steady milliseconds from which it may go again
};

// The wait before the next send of a command sent `sends` times: `after`,
// doubled for each send after the first, never beyond `max` (1 ms at least).
std::int64_t resend_wait_ms(std::chrono::milliseconds after, std::chrono::milliseconds max, int sends);

// The log lines of the commands a socket sends and the answers it gets
// (filled with the command, its list or its key).
inline constexpr std::string_view START_SUBSCRIBE = "启动，发送订阅命令 %s";
inline constexpr std::string_view ACKNOWLEDGED = "服务器确认命令成功 %s";
inline constexpr std::string_view LIVE_SUBSCRIBE = "实时，发送订阅命令 %s";
inline constexpr std::string_view LIVE_UNSUBSCRIBE = "实时，发送取消订阅命令 %s";
inline constexpr std::string_view RESEND_SUBSCRIBE = "定时重新订阅，发送订阅命令 %s";
inline constexpr std::string_view RESEND_UNSUBSCRIBE = "定时重新订阅，发送取消订阅命令 %s";

// `text` equals `lower` once lower-cased (ASCII, as the "C" locale the engine
// runs in has it); routing keys are compared and built this way.
bool lower_equals(std::string_view text, std::string_view lower);
// `text` lower-cased (ASCII) appended to `out`.
void append_lower(std::string& out, std::string_view text);

// A handler's failure is its own: logged, and the other handlers are served.
void log_failure(std::exception_ptr error);

class MarketSocket : public ::exchange::base_websocket::BaseWs {
 public:
  MarketSocket();
  ~MarketSocket() override;

  std::map<std::string, Subscription> sub_queue;  // by command key

  // Adds the handler (a null one adds none) and subscribes `command` under
  // `command_key`; without a command only the handler is registered.
  virtual asio::awaitable<void> subscribe(std::optional<std::string> command, std::string command_key,
                                          StreamHandler handler) = 0;
  // Withdraws the handler (a null one: the whole subscription).
  virtual asio::awaitable<void> unsubscribe(std::optional<std::string> command, std::string command_key,
                                            StreamHandler handler) = 0;

  // Handlers that do not suspend are served before the frame's call returns;
  // one that does is awaited, and the next frame waits for it.
  asio::awaitable<void> on_message(::exchange::base_websocket::Frame frame) override;
  ::exchange::socket_dao::Handover receive(::exchange::base_websocket::Frame& frame) override;
  // Gives the connection up; a subscription that is still wanted once the
  // supervision has gone idle asks for a new one.
  asio::awaitable<void> ws_close() override;

 protected:
  // Registers `command_key` (keeping `command` when it is new) and adds the
  // handler once (a null one adds none); true when the key is new.
  bool add_handler(const std::string& command_key, const std::optional<std::string>& command, StreamHandler handler);
  // What withdrawing a handler did.
  enum class Withdrawn {
    nothing,      // the key or the handler was not there
    handler,      // one of its handlers left; the key stays
    last_handler, // its last handler left, and the key with it
    key,          // the whole key went (a null handler)
  };
  Withdrawn remove_handler(const std::string& command_key, const StreamHandler& handler);

  // The pause between two frames this socket sends on one connection.
  virtual std::chrono::milliseconds command_gap() const = 0;
  // Reads one frame and hands its update over (dispatch); a frame that cannot
  // be read is logged and dropped.
  virtual ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) = 0;

  // Sends a text frame (or with `pong` a pong) on `connection` in its turn:
  // frames leave one command gap apart. False, and nothing sent, when the
  // socket has moved to another connection or this one closed meanwhile.
  asio::awaitable<bool> send_paced(std::shared_ptr<lib::websocket::Connection> connection, std::string text,
                                   bool pong);
  // The handlers of the key with the payload; the caller hands what is left
  // to the receive loop before it reads the next frame into the buffer.
  ::exchange::socket_dao::Handover dispatch(const std::string& key, std::string_view payload);
  // The frame's text in a buffer padded for simdjson, reused from frame to
  // frame; valid until the next frame is read.
  std::string_view padded(const ::exchange::base_websocket::Frame& frame);
  // The size of the padded buffer behind padded()'s text.
  std::size_t padded_capacity() const { return buffer_.size(); }

  // The key of the update being handed over, reused so routing allocates nothing once warm.
  std::string key_;

 private:
  // Marks the socket busy while it lives, so frames given meanwhile queue.
  class Busy;
  // Awaits what a frame left, then serves the frames that queued meanwhile.
  asio::awaitable<void> finish(std::shared_ptr<BaseWs> keep, Busy busy, ::exchange::socket_dao::Handover handed);
  void reconnect_if_wanted();

  std::string buffer_;
  std::string_view payload_;  // of the update being handed over, into buffer_
  // Frames given while an update is still awaited, in arrival order.
  std::deque<::exchange::base_websocket::Frame> pending_;
  bool busy_ = false;
  const void* paced_connection_ = nullptr;
  std::int64_t next_slot_ms_ = 0;
};

}  // namespace exchange_v2::common::market_socket
