// The machinery every Binance public market socket shares: one connection
// per socket, SUBSCRIBE and UNSUBSCRIBE commands with one stream each and a
// numeric id (resent while unanswered, replayed on every new connection:
// common/request_socket's), a pong when the line is quiet, a silence
// watchdog and the fan-out of each update to the handlers of its key (the
// pacer, the back-off and the hand-over are common/market_socket's).
// A subclass says where it connects and which key an update belongs to.
//
// Binance closes a connection that sends more than a few messages a second
// (pongs included: 5 on spot, 10 on futures) and may then ban the address, so
// every frame this side sends goes through one pacer per connection, and
// unanswered commands are resent after waits that double.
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
#include "exchange_v2/common/market_socket.h"
#include "exchange_v2/common/request_socket.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_base_websocket {

// Periods of a Binance market socket; a test gives its socket shorter ones.
struct Timing {
  // Between two frames sent on one connection: 4 a second, under spot's 5,
  // and 8 a second, under futures' 10.
  std::chrono::milliseconds command_gap{250};
  std::chrono::milliseconds futures_command_gap{125};
  std::int64_t heartbeat_after = 5;  // seconds of silence before a pong on every pass
  std::int64_t silence_limit = 600;  // seconds of silence that end the connection
  // An unanswered command is sent again after this, then after twice as long
  // each time, up to resend_max.
  std::chrono::milliseconds resend_after{4000};
  std::chrono::milliseconds resend_max{60000};
};

using common::market_socket::StreamHandler;

// {"method": "<method>", "params": ["<stream>"], "id": <id>}, written by the
// JSON writer so that any stream name gives a valid frame and an ordinary
// one exactly this text.
std::string command_text(std::string_view method, std::string_view stream, std::int64_t id);

using common::market_socket::PendingCommand;
using common::market_socket::Subscription;

class BinanceBaseWs : public common::request_socket::RequestSocket {
 public:
  explicit BinanceBaseWs(const lib::Json& params = lib::Json::object());
  ~BinanceBaseWs() override;

  // The socket's periods: the shipped ones unless whoever made it sets
  // others right after create, before the first pass reads them.
  Timing timing;

 protected:
  // The pause between two frames this socket sends on one connection.
  std::chrono::milliseconds command_gap() const override;
  ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) override;
  std::string request_text(bool subscribe, std::int64_t id, const std::string& command) const override;
  common::request_socket::Watch watch() const override;
  // A pong.
  asio::awaitable<bool> keep_alive(std::shared_ptr<lib::websocket::Connection> connection) override;

  // What a frame holds at its top level, as far as routing goes.
  struct TopLevel {
    bool has_event = false;          // an "e" member
    // The last "e" and "s" members when they are texts: a raw-stream event
    // is routed without reading it again.
    std::optional<std::string_view> event_type;
    std::optional<std::string_view> symbol;
    std::optional<std::string_view> stream;
    std::optional<std::string_view> data;  // the JSON text of "data"; absent or null: none
    std::string_view whole;          // the frame's text
  };
  // The key of an update and its payload text; nullopt drops the frame.
  // `key` is filled in place so routing allocates nothing once warm.
  virtual std::optional<std::string_view> route(const TopLevel& frame, std::string& key) = 0;
  // The futures sockets' routing: the event (the frame itself, or its "data"
  // in a combined-stream frame) goes to the key that event_key gives.
  std::optional<std::string_view> route_by_event(const TopLevel& frame, std::string& key);

  // The socket's parsers (binance_v1_ws_parsers.h): every socket runs on one
  // loop, so one set serves all its frames.
  struct Parsers;
  Parsers& parsers() { return *parsers_; }

 private:
  // `refusal`: the text of an answer that refuses the command, else empty.
  void acknowledge(std::string_view id_raw, std::string_view refusal);

  std::unique_ptr<Parsers> parsers_;
};

// The futures market sockets (USD-M and COIN-M): one connection to the raw
// stream endpoint `url`, each event routed by its type and symbol, commands
// paced under the futures limit. A subclass names itself and its address.
class BinanceFutureWs : public BinanceBaseWs {
 public:
  BinanceFutureWs(const lib::Json& params, std::string_view address);

 protected:
  std::chrono::milliseconds command_gap() const override;
  std::optional<std::string_view> route(const TopLevel& frame, std::string& key) override;
};

// The futures sockets' key of an event: "depth:", "ticker:" or "trade:" and
// the lower-case symbol, by its lower-case event type ("depthupdate",
// "24hrminiticker", "trade"); false for any other event.
bool event_key(std::string_view event_type, std::string_view symbol, std::string& key);

// `text` equals `lower` once lower-cased (ASCII).
using common::market_socket::lower_equals;

}  // namespace exchange_v2::binance::v1::binance_v1_base_websocket
