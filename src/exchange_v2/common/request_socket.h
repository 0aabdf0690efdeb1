// A public market socket whose subscribe and unsubscribe requests carry an id
// that the exchange's answer repeats (Binance's, Gate's): the requests sent
// and not answered yet by their id, resent after waits that double, every
// subscription requested afresh on each new connection, a keep-alive when
// the line is quiet and a reconnect after a longer silence. A subclass writes
// the request's text, its keep-alive and how it reads frames and answers.
//
// Everything of one instance runs on its loop and is touched only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/market_socket.h"

namespace asio = boost::asio;

namespace exchange_v2::common::request_socket {

using market_socket::PendingCommand;
using market_socket::StreamHandler;

// The watch of a connection and the resends of its requests.
struct Watch {
  std::int64_t quiet_after = 5;      // seconds of silence before a keep-alive on every pass
  std::int64_t silence_limit = 600;  // seconds of silence that end the connection
  // An unanswered request goes again after this, then after twice as long
  // each time, up to resend_max.
  std::chrono::milliseconds resend_after{4000};
  std::chrono::milliseconds resend_max{60000};
};

class RequestSocket : public market_socket::MarketSocket {
 public:
  RequestSocket();
  ~RequestSocket() override;

  std::map<std::string, PendingCommand> sub_list;  // subscribes by id text
  std::map<std::string, PendingCommand> unsub_list;

  // Adds the handler (a null one adds none) and subscribes `command`: at once
  // when ready, else when the next connection opens. A subscription made
  // while the socket is giving up its connection reconnects it. Without a
  // command only the handler is registered; no frame ever goes out for it.
  asio::awaitable<void> subscribe(std::optional<std::string> command, std::string command_key,
                                  StreamHandler handler) override;
  // Withdraws the handler (a null one: the whole subscription); the stream is
  // unsubscribed once its key has gone, and the connection given up once no
  // subscription is left. A handler or key the socket does not hold changes
  // nothing.
  asio::awaitable<void> unsubscribe(std::optional<std::string> command, std::string command_key,
                                    StreamHandler handler) override;

  asio::awaitable<void> time_task() override;
  asio::awaitable<void> on_connect() override;

 protected:
  // The text of a subscribe (or else unsubscribe) request of `command` under `id`.
  virtual std::string request_text(bool subscribe, std::int64_t id, const std::string& command) const = 0;
  virtual Watch watch() const = 0;
  // What a quiet line is sent; false when it did not go out.
  virtual asio::awaitable<bool> keep_alive(std::shared_ptr<lib::websocket::Connection> connection) = 0;

 private:
  // Sends a recorded request and schedules its next send.
  asio::awaitable<void> send_request(std::shared_ptr<lib::websocket::Connection> connection,
                                     std::map<std::string, PendingCommand>& pending, const std::string& id,
                                     bool subscribe, std::string_view log_format);
  // Sends a request that nothing waits an answer for.
  asio::awaitable<void> send_once(bool subscribe, std::int64_t id, const std::string& command,
                                  std::string_view log_format);
  asio::awaitable<void> resend_due(std::shared_ptr<lib::websocket::Connection> connection, bool subscribes);
};

}  // namespace exchange_v2::common::request_socket
