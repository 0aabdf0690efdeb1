// The engine's one websocket client to the host's market-data server: where
// to connect (the local server at the announced port, after repeated failures
// alternating with the remote addresses the host named), which client wants
// which pairs under which command, the subscription messages, keep-alive and
// the following of port announcements. Received frames are decoded straight
// into typed records (no JSON tree) and handed to the subscribed clients in
// arrival order: a frame's handlers have all finished before the next frame
// is decoded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/base_websocket.h"
#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace exchange::socket {

using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using socket_dao::SocketDao;

// Short keys of the short frame forms and the long keys handed on, in order.
using KeyPair = std::pair<std::string_view, std::string_view>;
inline constexpr KeyPair TICKER_KEY_MAP[] = {
    {"a", "last"},           {"b", "interest"},        {"c", "buyAccount"},       {"d", "sellAccount"},
    {"e", "buyInterest"},    {"f", "sellInterest"},    {"g", "lsprRatios"},       {"h", "loanRatio"},
    {"i", "oiavOpenInterest"}, {"j", "oiavVolume"},    {"k", "ttvBuyVolume"},     {"l", "ttvSellVolume"},
    {"m", "basis"},          {"n", "degree24H"},       {"o", "changeValue24H"},   {"p", "tra24HCny"},
    {"q", "tra24HUsd"},      {"r", "degree"},          {"s", "incrSpeed"},        {"t", "traE0Cny"},
    {"u", "traE0Usd"},       {"v", "degreeE8"},        {"w", "changeE8"},         {"x", "traE8Cny"},
    {"y", "traE8Usd"},       {"z", "fundingRate"},     {"a1", "fundingTime"},     {"b1", "estimatedRate"},
    {"c1", "premRatePct"},   {"d1", "timestamp"},
};
inline constexpr KeyPair TRADE_KEY_MAP[] = {
    {"d4", "date"}, {"d5", "trade_type"}, {"d6", "price"}, {"d7", "amount"}, {"d8", "turnover"}, {"d9", "tid"},
};

// A compressed frame that inflates beyond this is dropped.
inline constexpr std::size_t MAX_INFLATED_SIZE = 10485760;

// Inflates a gzip (or zlib) stream into out[0, size) and returns the size;
// out keeps `padding` spare bytes beyond it and is reused from call to call.
// Throws for a stream that is truncated, does not inflate or inflates beyond
// MAX_INFLATED_SIZE.
std::size_t inflate_into(std::string_view input, std::string& out, std::size_t padding);

// Periods of the socket, in whole seconds unless marked, fixed when it is
// built: the registry's (SocketRegistry::set_periods) when joined through it.
// Tests shorten them.
struct Timing {
  std::int64_t ping_after = 5;            // silence before a keep-alive ping
  std::int64_t silence_limit = 10;        // silence that ends the connection
  std::int64_t resubscribe_period = 60;   // full resending on the local server
  std::int64_t port_request_period = 10;  // between two port requests to the host
  std::chrono::milliseconds connect_settle{1000};  // on_connect's pause before sending the table
};

// One frame's decoded content: the pairs that somebody wants, each built once.
class FrameDecoder {
 public:
  enum class Type { none, pong, ping, exrate, depth, ticker, trades };
  // Who wants what, asked per command ("depth", "single", "trades") and pair.
  class Wanted {
   public:
    virtual ~Wanted() = default;
    virtual bool any(std::string_view command) const = 0;
    virtual bool wants(std::string_view command, std::string_view identifier) const = 0;
    // What the decoder asks, by the update's type; by default the two above.
    // `target` is whatever the asker wants kept with the pair's item (its
    // receivers, say), so that it needs no second look-up; null: not wanted.
    virtual bool any_of(Type type) const;
    virtual const void* target(Type type, std::string_view identifier) const;
  };
  struct Item {
    std::string identifier;
    std::size_t index = 0;  // into books, tickers or trades, by the frame's type
    const void* target = nullptr;  // Wanted::target of the pair
  };

  FrameDecoder(std::span<const KeyPair> ticker_keys = TICKER_KEY_MAP,
               std::span<const KeyPair> trade_keys = TRADE_KEY_MAP);
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;
  ~FrameDecoder();

  // Decodes one frame (gzip-inflated first when `gzip`). Throws when the frame
  // cannot be read at all: bad gzip, inflated beyond the cap, bad JSON, not an
  // object, a wanted update whose payload is no object. A pair record that is
  // malformed is logged and left out; the other pairs are kept. Records that
  // fail a validity test (no "bids"/"asks", "last" or every trade price not a
  // finite number above 0) are left out silently.
  Type decode(std::string_view msg, bool gzip, const Wanted& wanted);

  // "depth", "single" or "trades" for an update; empty otherwise.
  std::string_view command() const;
  // Valid until the next decode.
  std::span<const Item> items() const;
  const BookSnapshot& book(const Item& item) const;
  const TickerSnapshot& ticker(const Item& item) const;
  const TradeList& trades(const Item& item) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The socket-level handler: a client and one of its three fan-out methods,
// the client held weakly. The method decides which records it takes.
using socket_dao::HandlerMethod;
struct SocketHandler {
  std::weak_ptr<SocketDao> owner;
  const SocketDao* key = nullptr;
  HandlerMethod method = HandlerMethod::book;

  static SocketHandler of(const std::shared_ptr<SocketDao>& owner, HandlerMethod method) {
    return SocketHandler{owner, owner.get(), method};
  }
  explicit operator bool() const { return key != nullptr; }
  bool operator==(const SocketHandler& other) const { return key == other.key && method == other.method; }
};

// The subscription table: command -> handler -> identifiers, each level in
// insertion order.
struct SubEntry {
  SocketHandler handler;
  std::vector<std::string> params;
};
struct SubCommand {
  std::string command;
  std::vector<SubEntry> handlers;
};
using SubQueue = std::vector<SubCommand>;

class DataSocket : public base_websocket::BaseWs {
 public:
  static constexpr std::string_view socket_name = "data_socket";
  static inline const std::string LOCAL_URL = "ws://127.0.0.1";
  // The registry builds it with its periods of this type.
  using Periods = Timing;

  // Built through the registry (base_websocket::get_socket); the request
  // channel cannot travel in the parameters, so the first client sets it
  // with reset_conn_dao right after.
  explicit DataSocket(const lib::Json& params = lib::Json::object(), const Timing& periods = Timing{});
  ~DataSocket() override;

  std::shared_ptr<lib::request_channel::RequestChannel> conn_dao;
  SubQueue sub_queue;
  std::optional<int> used_port;
  std::int64_t conn_index = 0;
  std::int64_t last_send_rest = 0;  // steady whole seconds, as every period of the socket
  bool is_direct = false;
  std::int64_t sub_time = 0;  // steady whole seconds
  std::span<const KeyPair> ticker_key_map = TICKER_KEY_MAP;
  std::span<const KeyPair> trade_key_map = TRADE_KEY_MAP;

  // The periods it was built with.
  const Timing& data_timing() const { return data_timing_; }

  // A non-null channel replaces conn_dao.
  void reset_conn_dao(std::shared_ptr<lib::request_channel::RequestChannel> channel);

  std::optional<std::string> get_url() override;
  asio::awaitable<void> time_task() override;
  asio::awaitable<void> on_close() override;
  asio::awaitable<void> on_connect() override;
  asio::awaitable<void> on_message(base_websocket::Frame frame) override;

  // Every identifier of the command, once each, in order of first appearance.
  std::vector<std::string> get_params(std::string_view command) const;
  // A null handler is ignored. A failed send closes the connection, which
  // then reconnects and sends the whole table.
  asio::awaitable<void> subscribe(std::string command, SocketHandler handler, std::vector<std::string> params);
  // A null handler removes the command; absent or empty params remove the handler.
  asio::awaitable<void> unsubscribe(std::string command, SocketHandler handler,
                                    std::optional<std::vector<std::string>> params);
  // Forgets every subscription of the client without suspending; the changed
  // lists go out in a task of their own.
  void remove_owner(const SocketDao* owner);
  // The client's ticker subscribers changed: its next ticker goes to it
  // whatever its last hand-over left (see on_message).
  void unsettle(const SocketDao* client);

  // {"type", "level": "5", "params", "version" when asked and known}.
  lib::Json subscription_message(const std::string& command, bool with_version) const;

 private:
  struct Dispatch;
  // Decodes into decoder_; a frame that cannot be read is logged and gives none.
  FrameDecoder::Type decode_frame(const base_websocket::Frame& frame);
  // Sends; a failure on a ready connection closes it so that it reconnects.
  asio::awaitable<bool> send_or_reconnect(lib::Json message);
  // One command's list, logged before it goes; false when it did not go out.
  asio::awaitable<bool> send_subscription(const std::string& command, bool with_version);
  asio::awaitable<void> send_commands(std::vector<std::string> commands);
  // Every command's list with the version, each logged once it is out (as the
  // periodic resending when `periodic`); stops at the first that fails.
  asio::awaitable<void> send_table(bool periodic);
  void changed();
  // Ask for the lines of an item's clients, and of their subscribers, ahead
  // of the hand-over; they change nothing.
  static void prefetch_clients(const FrameDecoder::Item& item, HandlerMethod method);
  static void prefetch_subscribers(const FrameDecoder::Item& item, HandlerMethod method);

  Timing data_timing_;
  FrameDecoder decoder_;
  // Rebuilt only when a frame is decoded, so the receivers a frame's items
  // point at stay put while its hand-over runs.
  std::unique_ptr<Dispatch> index_;
  std::deque<base_websocket::Frame> pending_;
  bool busy_ = false;
};

}  // namespace exchange::socket
