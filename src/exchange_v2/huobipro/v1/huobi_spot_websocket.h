// The engine's one connection to Huobi's public spot market stream ("/ws"),
// shared by every Huobi spot client of the process. Huobi sends every frame
// gzip-compressed; this side sends JSON text: {"sub": <topic>, "id": "<id>"}
// and {"unsub": ...}, {"pong": <the server's ping>} and, when the line is
// quiet, {"ping": <wall seconds>}. Only an answer with "status" "ok" confirms
// a request; a refusal is told once per error code and topic and the request
// goes again on the growing waits of an unanswered one. A push {"ch", "ts",
// "tick"} reaches the handlers of its topic (lower-cased) as its tick with
// the push's "ts" as the tick's own.
//
// Everything of one instance runs on its loop and is touched only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/request_socket.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::huobipro::v1::huobi_spot_websocket {

using common::market_socket::StreamHandler;

// The socket's periods; a test gives its socket other ones.
struct Periods {
  std::chrono::milliseconds command_gap{100};  // between two frames sent on one connection
  std::int64_t ping_after = 5;      // seconds of silence before a ping on every pass
  std::int64_t silence_limit = 10;  // seconds of silence that end the connection
  // An unanswered or refused request goes again after this, then after twice
  // as long each time, up to resend_max.
  std::chrono::milliseconds resend_after{2000};
  std::chrono::milliseconds resend_max{60000};
};

// The topics of a pair: the symbol lower-cased, as Huobi names its topics.
std::string book_topic(std::string_view symbol);    // "market.<symbol>.mbp.refresh.5"
std::string ticker_topic(std::string_view symbol);  // "market.<symbol>.ticker"
std::string trade_topic(std::string_view symbol);   // "market.<symbol>.trade.detail"

// {"sub": "<topic>", "id": "<id>"}, or "unsub" for an unsubscribe.
std::string request_text(bool subscribe, std::int64_t id, std::string_view topic);

class SpotWs : public common::request_socket::RequestSocket {
 public:
  static constexpr std::string_view socket_name = "huobi_v1_ws";

  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit SpotWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
  ~SpotWs() override;

  // Set right after create, before the first pass reads them.
  Periods timing;

 protected:
  std::chrono::milliseconds command_gap() const override { return timing.command_gap; }
  ::exchange::socket_dao::Handover handle(const ::exchange::base_websocket::Frame& frame) override;
  std::string request_text(bool subscribe, std::int64_t id, const std::string& command) const override;
  common::request_socket::Watch watch() const override;
  asio::awaitable<bool> keep_alive(std::shared_ptr<lib::websocket::Connection> connection) override;

 private:
  // The frame's JSON text: inflated when it is gzip, in a reused buffer.
  std::string_view text_of(const ::exchange::base_websocket::Frame& frame);
  // An answer to the request of `id_raw` with its "status" and error fields.
  void acknowledge(std::string_view id_raw, std::optional<std::string_view> status,
                   std::optional<std::string_view> code, std::optional<std::string_view> message);
  asio::awaitable<void> answer_ping(std::shared_ptr<BaseWs> keep, std::shared_ptr<lib::websocket::Connection> connection,
                                    std::string text);

  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
  std::string inflated_;         // the last frame inflated, padded for simdjson
  std::string tick_text_;        // the last push's tick with the push's time, reused
  std::set<std::string> told_;   // refusals told, by error code and topic
};

}  // namespace exchange_v2::huobipro::v1::huobi_spot_websocket
