// The nine market-stream hooks of a request client with a public socket of
// its own (subscribe, the socket's callback and unsubscribe, for the book,
// the ticker and the trades), written once over market_hooks' registry and
// fan-out. A client derives from MarketStreams<Client, Base> (Base: the class
// it would derive from, ProductClient by default) and supplies, publicly:
//   bool sub_market;  set here by every subscribe: the exchange's streams are wanted
//   void init_socket();  joins its market socket once sub_market is set
//   StreamName market_stream(Stream) const;  the subscribe command of the stream
//       for the client's instrument and the key the socket delivers it under,
//       e.g. {R"({"channel": "futures.order_book", "payload": [...]})", "btc_usdt@depth5"}
//   bool parse_market(const Update& update, Record& out);  one overload per record
//       (BookSnapshot, TickerSnapshot, TradeList); false: no record for the subscribers
//   Json market_entry_extra() const;  optional: what the key's registry entry
//       keeps beside its subscribers (an empty object without it)
//   bool has_market_streams() const;  optional: false for a product without a
//       public stream, whose subscribes then only set sub_market
// A client whose exchange streams the engine never opens derives from
// NoMarketStreams<Base> instead: its subscribes are refused, each kind logged once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exchange/socket_dao.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/common/product_client.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::common::market_streams {

using market_hooks::StreamName;

enum class Stream { book, ticker, trade };

// One update as the socket handed it over: its key, its JSON text (valid for
// the call) and the exchange clock in seconds, read once for it.
struct Update {
  const std::string& key;
  std::string_view payload;
  double now;
};

template <class Client, class Base = product_client::ProductClient>
class MarketStreams : public Base {
 public:
  using Base::Base;

  // A subscribe without a handler only marks the streams as wanted; a handler
  // joins the socket and subscribes the stream of the client's instrument.
  asio::awaitable<void> market_subscribe_book(::exchange::socket_dao::BookHandler handler) override {
    co_await subscribe<&MarketStreams::market_ws_handler_book>(Stream::book, std::move(handler));
  }
  ::exchange::socket_dao::Handover market_ws_handler_book(const std::string& command, std::string_view data) override {
    return deliver<::exchange::socket_dao::BookSnapshot>(command, data);
  }
  // Nothing for a null handler or a client that never joined the socket; a
  // handler that is not subscribed is logged and changes nothing. The stream
  // is given up with its last subscriber.
  asio::awaitable<void> market_unsubscribe_book(::exchange::socket_dao::BookHandler handler) override {
    co_await unsubscribe<&MarketStreams::market_ws_handler_book>(Stream::book, std::move(handler));
  }

  asio::awaitable<void> market_subscribe_ticker(::exchange::socket_dao::TickerHandler handler) override {
    co_await subscribe<&MarketStreams::market_ws_handler_ticker>(Stream::ticker, std::move(handler));
  }
  ::exchange::socket_dao::Handover market_ws_handler_ticker(const std::string& command,
                                                            std::string_view data) override {
    return deliver<::exchange::socket_dao::TickerSnapshot>(command, data);
  }
  asio::awaitable<void> market_unsubscribe_ticker(::exchange::socket_dao::TickerHandler handler) override {
    co_await unsubscribe<&MarketStreams::market_ws_handler_ticker>(Stream::ticker, std::move(handler));
  }

  asio::awaitable<void> market_subscribe_trade(::exchange::socket_dao::TradeHandler handler) override {
    co_await subscribe<&MarketStreams::market_ws_handler_trade>(Stream::trade, std::move(handler));
  }
  ::exchange::socket_dao::Handover market_ws_handler_trade(const std::string& command, std::string_view data) override {
    return deliver<::exchange::socket_dao::TradeList>(command, data);
  }
  asio::awaitable<void> market_unsubscribe_trade(::exchange::socket_dao::TradeHandler handler) override {
    co_await unsubscribe<&MarketStreams::market_ws_handler_trade>(Stream::trade, std::move(handler));
  }

 private:
  Client& self() { return static_cast<Client&>(*this); }

  template <auto Method, class Handler>
  asio::awaitable<void> subscribe(Stream stream, Handler handler) {
    Client& client = self();
    client.sub_market = true;
    if (!handler) co_return;
    if constexpr (requires { client.has_market_streams(); }) {
      if (!client.has_market_streams()) co_return;
    }
    client.init_socket();
    lib::Json extra = lib::Json::object();
    if constexpr (requires { client.market_entry_extra(); }) extra = client.market_entry_extra();
    co_await market_hooks::subscribe(client, client.market_stream(stream), std::move(handler),
                                     market_hooks::callback_of<Method>(client), std::move(extra));
  }

  template <auto Method, class Handler>
  asio::awaitable<void> unsubscribe(Stream stream, Handler handler) {
    Client& client = self();
    if (!handler || !client.market_socket) co_return;
    co_await market_hooks::unsubscribe(client, client.market_stream(stream), handler,
                                       market_hooks::callback_of<Method>(client));
  }

  template <class Record>
  ::exchange::socket_dao::Handover deliver(const std::string& key, std::string_view data) {
    Client& client = self();
    return market_hooks::deliver<Record>(
        client, key, data, [&client, &key](const ::exchange::socket_dao::SocketDao&, std::string_view text, double now,
                                           Record& out) { return client.parse_market(Update{key, text, now}, out); });
  }
};

// The line that tells a refused subscribe of `stream` for `symbol` on `market`.
void log_refused(const std::string& market, Stream stream, const std::optional<std::string>& symbol);

// The stream hooks of a client whose pairs take their prices from the host's
// data server only: a subscribe joins nothing, never marks the streams as
// wanted, and is logged the first time each kind is asked for. The other hooks
// are the socket's own, which do nothing.
template <class Base = product_client::ProductClient>
class NoMarketStreams : public Base {
 public:
  using Base::Base;

  asio::awaitable<void> market_subscribe_book(::exchange::socket_dao::BookHandler) override {
    refuse(Stream::book);
    co_return;
  }
  asio::awaitable<void> market_subscribe_ticker(::exchange::socket_dao::TickerHandler) override {
    refuse(Stream::ticker);
    co_return;
  }
  asio::awaitable<void> market_subscribe_trade(::exchange::socket_dao::TradeHandler) override {
    refuse(Stream::trade);
    co_return;
  }

 private:
  std::array<bool, 3> refused_{};
  void refuse(Stream stream) {
    bool& told = refused_[static_cast<std::size_t>(stream)];
    if (told) return;
    told = true;
    log_refused(this->market, stream, this->symbol);
  }
};

}  // namespace exchange_v2::common::market_streams
