// What Gate's public spot and futures market sockets share: Gate's request
// frames {"time", "id", "channel", "event", "payload"}, answers matched by
// their "id", resends of requests Gate has not answered after waits that
// double and re-subscription on every new connection (common/request_socket),
// a refusal (an answer carrying an "error" object) told once and backed off
// instead of taken for a confirmation, the application ping ("<market>.ping")
// when the line is quiet and a reconnect after a short silence, and the
// routing of each order-book, ticker and trade push to the handlers of its
// key. A subclass names its endpoint and its channels.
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
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/market_socket.h"
#include "exchange_v2/common/request_socket.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::gate::v1::gate_v1_base_websocket {

using common::market_socket::PendingCommand;
using common::market_socket::StreamHandler;

// The socket's periods; a test gives its socket other ones.
struct Periods {
  std::chrono::milliseconds command_gap{100};  // between two frames sent on one connection
  std::int64_t ping_after = 5;      // seconds of silence before a ping on every pass
  std::int64_t silence_limit = 30;  // seconds of silence that end the connection
  // An unanswered request goes again after this, then after twice as long
  // each time, up to resend_max; a refused one waits resend_max.
  std::chrono::milliseconds resend_after{2000};
  std::chrono::milliseconds resend_max{60000};
};

// One stream of a socket: its channel, the suffix of its keys and the member
// of a push's result that names the pair.
struct Stream {
  std::string_view channel;
  std::string_view suffix;
  std::string_view pair;
};

// The streams a socket routes and its ping channel.
struct Channels {
  std::string_view ping;
  Stream book;    // a result with the pair, "bids" and "asks"
  Stream ticker;  // a result with the pair and "last"
  Stream trade;   // a result (or a list of them) with the pair and "price"
};

// {"channel": "<channel>", "payload": [...]}: what a subscription's requests carry.
std::string command_text(std::string_view channel, const std::vector<std::string>& payload);
// The lower-cased pair followed by the stream's suffix: the key of a
// subscription and of the pushes it brings.
std::string command_key(std::string_view pair, std::string_view suffix);
// {"time": <time>, "id": <id>, "channel": ..., "event": "<event>", "payload": [...]}
// of a command_text.
std::string request_text(std::string_view event, std::int64_t id, const std::string& command, std::int64_t time);

class GateBaseWs : public common::request_socket::RequestSocket {
 public:
  using Periods = gate_v1_base_websocket::Periods;  // the registry's periods of the Gate sockets

  GateBaseWs(Channels channels, Periods periods);
  ~GateBaseWs() override;

  // Set right after create, before the first pass reads them.
  Periods timing;

  // Every subscription again, and the refusals of the new connection told afresh.
  asio::awaitable<void> on_connect() override;

 protected:
  std::chrono::milliseconds command_gap() const override { return timing.command_gap; }
  ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) override;
  // Stamped with the wall clock's seconds when written, so a resend carries its own time.
  std::string request_text(bool subscribe, std::int64_t id, const std::string& command) const override;
  common::request_socket::Watch watch() const override;
  // {"time": <seconds>, "channel": "<market>.ping"}, which Gate answers.
  asio::awaitable<bool> keep_alive(std::shared_ptr<lib::websocket::Connection> connection) override;

 private:
  // An answer to the request of `id_raw`; `error` the text of its refusal.
  void acknowledge(std::string_view id_raw, std::optional<std::string_view> error);
  // A push of `stream` with its result's text; `time_ms` the frame's time.
  ::exchange::socket_dao::Handover push(const Stream& stream, std::string_view result,
                                        std::optional<std::string_view> time_ms);

  Channels channels_;
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
  std::set<std::string> told_;     // refusals told on this connection
  std::string ticker_text_;        // a ticker's result with its time, reused
};

}  // namespace exchange_v2::gate::v1::gate_v1_base_websocket
