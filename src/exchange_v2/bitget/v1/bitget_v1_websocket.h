// Bitget's public v1 market streams, futures ("/mix/v1/stream") and spot
// ("/spot/v1/stream"): one connection of each kind for the whole process,
// shared by every v1 client of that kind through the socket registry and
// closed with its last user. Bitget takes one channel per frame,
// {"op": "subscribe", "args": [{"instType", "channel", "instId"}]}, confirms
// it with {"event": "subscribe", "arg": {...}}, and pushes
// {"action", "arg", "data"}; both sides keep the line alive with the texts
// "ping" and "pong". The socket resends a subscribe Bitget has not confirmed
// after waits that double, subscribes everything again on each connection,
// reconnects after a silence, and hands every push to the handlers of its
// key in arrival order, a failing handler failing alone (common/market_socket).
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

#include "exchange/base_websocket.h"
#include "exchange_v2/common/market_socket.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::bitget::v1::bitget_v1_websocket {

using common::market_socket::PendingCommand;
using common::market_socket::StreamHandler;

// The socket's periods; a test gives its socket other ones.
struct Periods {
  std::chrono::milliseconds command_gap{100};  // between two frames sent on one connection
  std::int64_t silence_limit = 10;  // seconds of silence that end the connection
  // An unconfirmed command goes again after this, then after twice as long
  // each time, up to resend_max.
  std::chrono::milliseconds resend_after{2000};
  std::chrono::milliseconds resend_max{60000};
};

// {"instType": ..., "channel": ..., "instId": ...}: what a subscription's frames carry.
std::string command_text(std::string_view inst_type, std::string_view channel, std::string_view inst_id);
// "<instType>:<channel>:<instId>": the key of a subscription and of the pushes it brings.
std::string command_key(std::string_view inst_type, std::string_view channel, std::string_view inst_id);
// {"op": "<op>", "args": [<command>]}.
std::string request_text(bool subscribe, std::string_view command);

class BitgetBaseWs : public common::market_socket::MarketSocket {
 public:
  using Periods = bitget_v1_websocket::Periods;

  explicit BitgetBaseWs(Periods periods);
  ~BitgetBaseWs() override;

  // Set right after create, before the first pass reads them.
  Periods timing;

  // Commands sent on the current connection and not confirmed yet, by key.
  std::map<std::string, PendingCommand> sub_list;
  std::map<std::string, PendingCommand> unsub_list;

  // `command` is a command_text. Sent at once when ready (again for a second
  // handler of a held key), else on the next connection; a subscription made
  // while the connection is being given up keeps the socket connected.
  asio::awaitable<void> subscribe(std::optional<std::string> command, std::string command_key,
                                  StreamHandler handler) override;
  // The channel is unsubscribed once its key has no handler left, and the
  // connection given up, without a frame, once nothing is wanted.
  asio::awaitable<void> unsubscribe(std::optional<std::string> command, std::string command_key,
                                    StreamHandler handler) override;

  // A "ping" on every pass, a reconnect after the silence limit, and the
  // resends that are due.
  asio::awaitable<void> time_task() override;
  // Every wanted channel again, then a "ping".
  asio::awaitable<void> on_connect() override;

 protected:
  std::chrono::milliseconds command_gap() const override { return timing.command_gap; }
  ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) override;

 private:
  // Sends the recorded command of `key` and schedules its next send.
  asio::awaitable<void> send_command(std::shared_ptr<lib::websocket::Connection> connection,
                                     std::map<std::string, PendingCommand>& pending, std::string key,
                                     bool subscribe, std::string_view log_format);
  asio::awaitable<void> answer_ping(std::shared_ptr<lib::websocket::Connection> connection);

  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The futures stream, registered as "bitget_v1_future".
class FutureWs : public BitgetBaseWs {
 public:
  static constexpr std::string_view socket_name = "bitget_v1_future";
  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit FutureWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
};

// The spot stream, registered as "bitget_v1_spot".
class SpotWs : public BitgetBaseWs {
 public:
  static constexpr std::string_view socket_name = "bitget_v1_spot";
  explicit SpotWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
};

}  // namespace exchange_v2::bitget::v1::bitget_v1_websocket
