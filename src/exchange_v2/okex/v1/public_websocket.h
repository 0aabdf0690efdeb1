// The engine's one connection to OKX's public market stream, shared by every
// OKX client of the process whatever its product or account. It keeps the
// wanted subscriptions (a channel and an instrument each) with the handlers
// that want their data, connects on the first one and gives the connection
// up with the last, subscribes on every new connection in frames under
// OKX's request size, sends a text "ping" when the line is quiet, resends a
// subscribe OKX has not confirmed after waits that double, and hands every
// pushed "books5", "tickers" and "trades" payload to the handlers of its key
// (for books and tickers the first item of "data", for trades the whole list).
//
// OKX refuses a connection more than 480 subscribe, unsubscribe and login
// requests an hour (error 60014) and more than 3 requests a second from one
// address, so every frame this side sends goes through the socket's pacer and
// every command is counted against an hourly budget below that limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/market_socket.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::okex::v1::public_websocket {

using common::market_socket::PendingCommand;
using common::market_socket::StreamHandler;

// The socket's periods and limits; a test gives its socket other ones.
struct Periods {
  std::chrono::milliseconds command_gap{350};  // between two frames: under 3 a second
  std::int64_t ping_after = 5;     // seconds of silence before a "ping" on every pass
  std::int64_t silence_limit = 10; // seconds of silence that end the connection (OKX's own: 30)
  // An unconfirmed subscribe goes again after this, then after twice as long
  // each time, up to resend_max.
  std::chrono::milliseconds resend_after{4000};
  std::chrono::milliseconds resend_max{60000};
  int hourly_budget = 400;          // requests per connection and hour, under OKX's 480
  std::size_t frame_limit = 4096;   // bytes of one request's text, OKX's cap on its channel list
};

// {"channel": "<channel>", "instId": "<inst_id>"}, as OKX takes a subscription argument.
std::string command_text(std::string_view channel, std::string_view inst_id);
// "<channel>@<inst_id>": the key of a subscription and of the pushes it brings.
std::string command_key(std::string_view channel, std::string_view inst_id);

class PublicWs : public common::market_socket::MarketSocket {
 public:
  using Periods = public_websocket::Periods;  // the registry's periods of this class
  static constexpr std::string_view socket_name = "okex_v5_public_ws";

  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit PublicWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
  ~PublicWs() override;

  // Set right after create, before the first pass reads them.
  Periods timing;

  // Subscribes sent on the current connection and not confirmed yet, by key.
  std::map<std::string, PendingCommand> sub_list;
  // Keys OKX has confirmed on the current connection: never subscribed twice.
  std::set<std::string> subscribed;

  // `command` is the JSON text of the subscription argument (command_text).
  // Subscribed at once when ready (unless the connection holds it already),
  // else when the next connection opens; a subscription made while the
  // socket is giving up its connection reconnects it.
  asio::awaitable<void> subscribe(std::optional<std::string> command, std::string command_key,
                                  StreamHandler handler) override;
  // The stream is unsubscribed once its key has no handler left, and the
  // connection given up, without a frame, once no subscription is left.
  asio::awaitable<void> unsubscribe(std::optional<std::string> command, std::string command_key,
                                    StreamHandler handler) override;

  asio::awaitable<void> time_task() override;
  asio::awaitable<void> on_connect() override;

 protected:
  std::chrono::milliseconds command_gap() const override { return timing.command_gap; }
  ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) override;

 private:
  // Sends the recorded subscribes of `keys` in frames under the size cap, each
  // counted against the budget; what the budget cannot take waits until it can.
  asio::awaitable<void> send_subscribes(std::shared_ptr<lib::websocket::Connection> connection,
                                        std::vector<std::string> keys, std::string_view log_format);
  // One request of the budget of `connection`, now; false when it is spent.
  bool take_budget(const std::shared_ptr<lib::websocket::Connection>& connection);
  // Steady milliseconds at which the budget takes a request again.
  std::int64_t budget_free_at() const;
  // A push of `channel` to the handlers of its key: the list for trades, its
  // one item for books and tickers, nothing for an empty list.
  ::exchange::socket_dao::Handover push(std::string_view channel, std::optional<std::string_view> inst_id,
                                        std::string_view list);
  // An "error" or "notice" of OKX, logged once per code and connection.
  void tell(std::string_view event, std::string_view code, std::string_view message);

  struct Parser;
  std::unique_ptr<Parser> parser_;
  const void* budget_connection_ = nullptr;
  std::deque<std::int64_t> budget_;     // steady ms of this connection's requests in the last hour
  std::set<std::string> told_codes_;    // per connection
};

}  // namespace exchange_v2::okex::v1::public_websocket
