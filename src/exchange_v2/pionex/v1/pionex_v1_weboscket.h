// The engine's one connection to Pionex's public market stream ("/wsPub"),
// shared by every Pionex spot and perpetual client of every account. It
// keeps the wanted subscriptions by "<topic>:<symbol>" with the handlers
// that want their data, connects on the first one and gives the connection
// up with the last, subscribes every wanted key on each new connection,
// resends a SUBSCRIBE or UNSUBSCRIBE Pionex has not acknowledged (its acks
// carry a "type" and no id) after waits that double, sends {"op": "PING"}
// when the line is quiet and answers the server's PING with a PONG, and hands
// every DEPTH and TRADE frame, whole, to the handlers of its key in arrival
// order. A frame of another "type" (the server's refusals) is told once per
// type, code and key and connection.
//
// Everything of one instance runs on its loop and is touched only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/market_socket.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::pionex::v1::pionex_v1_weboscket {

using common::market_socket::PendingCommand;
using common::market_socket::StreamHandler;

// The socket's periods; a test gives its socket other ones.
struct Periods {
  std::chrono::milliseconds command_gap{100};  // between two frames sent on one connection
  std::int64_t ping_after = 5;                 // seconds of silence before a PING on every pass
  std::int64_t silence_limit = 20;             // seconds of silence that end the connection
  // An unacknowledged command goes again after this, then after twice as
  // long each time, up to resend_max.
  std::chrono::milliseconds resend_after{2000};
  std::chrono::milliseconds resend_max{60000};
};

// {"topic": "<topic>", "symbol": "<symbol>"[, "limit": <limit>]}: what a
// subscription's commands carry; a limit of 0 is left out.
std::string command_text(std::string_view topic, std::string_view symbol, int limit = 0);
// "<topic>:<symbol>", as given: the key of a subscription and of its frames.
std::string command_key(std::string_view topic, std::string_view symbol);
// The command's entries followed by "op" ("SUBSCRIBE", "UNSUBSCRIBE").
std::string op_text(const std::string& command, std::string_view op);
// {"op": "<op>", "timestamp": <wall ms>}: a PING or a PONG.
std::string heartbeat_text(std::string_view op, std::int64_t timestamp_ms);

class AllWs : public common::market_socket::MarketSocket {
 public:
  using Periods = pionex_v1_weboscket::Periods;  // the registry's periods of this class
  static constexpr std::string_view socket_name = "pionex_v1_ws";

  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit AllWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
  ~AllWs() override;

  // Set right after create, before the first pass reads them.
  Periods timing;

  std::map<std::string, PendingCommand> sub_list;    // SUBSCRIBEs not acknowledged yet, by key
  std::map<std::string, PendingCommand> unsub_list;  // UNSUBSCRIBEs likewise
  std::set<std::string> subscribed;                  // keys acknowledged on this connection

  // Registers the handler and subscribes the key once: at once when ready
  // (unless the connection holds it already or its SUBSCRIBE is on its way),
  // else on the next connection. A subscription made while the socket is
  // giving its connection up reconnects it.
  asio::awaitable<void> subscribe(std::optional<std::string> command, std::string command_key,
                                  StreamHandler handler) override;
  // Withdraws the handler (a null one: the whole key). The key is
  // unsubscribed only once its last handler has gone, and only when it was
  // held; the connection is given up, without a frame, once nothing is wanted.
  asio::awaitable<void> unsubscribe(std::optional<std::string> command, std::string command_key,
                                    StreamHandler handler) override;

  asio::awaitable<void> time_task() override;
  asio::awaitable<void> on_connect() override;

 protected:
  std::chrono::milliseconds command_gap() const override { return timing.command_gap; }
  ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) override;

 private:
  // Sends a recorded command and schedules its next send.
  asio::awaitable<void> send_command(std::shared_ptr<lib::websocket::Connection> connection,
                                     std::map<std::string, PendingCommand>& pending, const std::string& key,
                                     bool subscribe, std::string_view log_format);
  asio::awaitable<void> pong(std::shared_ptr<::exchange::base_websocket::BaseWs> keep);
  void acknowledge(std::string_view type, const std::string& key);
  void tell(std::string_view type, std::string_view code, std::string_view message, const std::string& key);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::set<std::string> told_;  // refusals told on this connection
};

}  // namespace exchange_v2::pionex::v1::pionex_v1_weboscket
