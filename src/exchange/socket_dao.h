// The market-data fan-out of one exchange client (one pair, one account):
// keeps the subscribers of the pair's books, tickers and trades, registers the
// client once per kind with its engine context's market-data socket, and
// hands every update to the subscribers of its kind, one after the other and
// in the order the updates arrived. Every request client of both generations derives from
// it; the exchange-stream hooks are empty here and overridden by the clients
// that have a public stream of their own.
//
// A client is always held by std::shared_ptr (the socket keeps it weakly).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace exchange::base_websocket {
class BaseWs;
struct SocketRegistry;
}
namespace exchange::socket {
class DataSocket;
}

namespace exchange::socket_dao {

using model::market_data::BookSnapshot;
using model::market_data::MarketTrade;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

namespace detail {
template <auto Method>
inline constexpr char method_tag = 0;

// Asks for the cache lines of an object ahead of its use, the line before it
// included: an object made by make_shared has its counts there. An update
// reaches a thousand clients and their subscribers one after the other, each
// object cold since the last frame; asked for a few pairs ahead, the lines are
// in by the time the hand-over reads them.
inline void prefetch_object(const void* object, std::size_t bytes) {
  const char* at = static_cast<const char*>(object) - 64;
  const char* end = static_cast<const char*>(object) + bytes;
  for (; at < end; at += 64) __builtin_prefetch(at, 1, 3);
}
// Lines asked for per object: what a hand-over reads sits near the start.
inline constexpr std::size_t PREFETCH_BYTES = 512;
}  // namespace detail

// The three kinds of update, as the market-data socket names its handlers.
enum class HandlerMethod { book, ticker, trade };

// What the hand-over of one update left to await: nothing when every
// subscriber was served before the call returned, else a coroutine that
// serves the rest in order. Await it before the next update is handed over.
class [[nodiscard]] Handover {
 public:
  Handover() = default;
  explicit Handover(asio::awaitable<void> rest) : rest_(std::move(rest)) {}
  // Done, having called `reached` subscribers.
  static Handover served(std::size_t reached) {
    Handover out;
    out.reached_ = reached;
    return out;
  }

  bool done() const { return !rest_.valid(); }
  // How many subscribers a hand-over that is done called (those that failed
  // included); 0 for one that left a rest.
  std::size_t reached() const { return reached_; }
  // The rest as one awaitable; one that does nothing when done().
  asio::awaitable<void> rest() &&;

 private:
  asio::awaitable<void> rest_;
  std::size_t reached_ = 0;
};

// A market-data subscriber: a callable taking (identifier, record). Its
// identity is (owner, tag): the same method of the same object is one
// subscriber however often it is made. A default-made subscriber is the null
// handler. A method that returns void never suspends and is called directly,
// without a coroutine frame; one that returns a Handover is called directly
// too, and what it leaves is awaited (its rest keeps alive what it needs);
// one that returns an awaitable is awaited.
template <class Record>
class Subscriber {
 public:
  using Call = std::function<asio::awaitable<void>(const std::string& identifier, const Record& record)>;

  Subscriber() = default;
  // A free callable; every subscriber made with the same tag is the same one.
  Subscriber(const void* tag, Call call) : tag_(tag) {
    if (call) call_ = std::make_shared<const Call>(std::move(call));
  }

  // `Method` of `owner`, which is held weakly: once the object is gone the
  // subscriber does nothing and counts as expired.
  template <auto Method, class T>
  static Subscriber of(const std::shared_ptr<T>& owner) {
    using Object = std::remove_const_t<T>;
    using Result = decltype((std::declval<Object&>().*Method)(std::declval<const std::string&>(),
                                                                std::declval<const Record&>()));
    Subscriber made;
    if (!owner) return made;
    made.owner_key_ = owner.get();
    made.owner_bytes_ = sizeof(Object) < detail::PREFETCH_BYTES ? sizeof(Object) : detail::PREFETCH_BYTES;
    made.tag_ = &detail::method_tag<Method>;
    made.owner_ = std::shared_ptr<void>(std::const_pointer_cast<Object>(owner));
    made.has_owner_ = true;
    if constexpr (std::is_void_v<Result>) {
      made.serve_ = &serve_method<Method, Object>;
    } else if constexpr (std::is_same_v<Result, Handover>) {
      made.hand_ = &hand_method<Method, Object>;
    } else {
      made.method_ = &call_method<Method, Object>;
    }
    return made;
  }

  explicit operator bool() const {
    return serve_ != nullptr || hand_ != nullptr || method_ != nullptr || call_ != nullptr;
  }
  bool operator==(const Subscriber& other) const {
    return owner_key_ == other.owner_key_ && tag_ == other.tag_;
  }
  bool expired() const { return has_owner_ && owner_.expired(); }
  bool has_owner() const { return has_owner_; }
  // Asks for the owner's first lines ahead of a hand-over; no effect on what it does.
  void prefetch() const {
    if (owner_bytes_ != 0) detail::prefetch_object(owner_key_, owner_bytes_);
  }
  // True unless the call is a plain function that returns when it is done.
  bool suspends() const { return serve_ == nullptr; }
  // A method called directly that returns what is left of its work.
  bool hands_over() const { return hand_ != nullptr; }
  // The owner, kept alive by the result; null once it is gone or for a free callable.
  std::shared_ptr<void> lock() const { return owner_.lock(); }
  // What keeps the call valid while it runs: the owner (null once it is
  // gone), or for a free callable the callable itself.
  std::shared_ptr<void> hold() const {
    if (has_owner_) return owner_.lock();
    return std::const_pointer_cast<Call>(call_);
  }

  // The call of a subscriber that does not suspend; `owner` is hold()'s result.
  void call_now(void* owner, const std::string& identifier, const Record& record) const {
    serve_(owner, identifier, record);
  }
  // The call of a subscriber that hands over (hands_over()).
  Handover hand(void* owner, const std::string& identifier, const Record& record) const {
    return hand_(owner, identifier, record);
  }
  // The call itself, no locking: `owner` is hold()'s result, and the caller
  // keeps it, identifier and record alive until the call has ended. A method
  // that hands over starts here; the result is its rest.
  asio::awaitable<void> call(void* owner, const std::string& identifier, const Record& record) const {
    if (serve_) return served(serve_, owner, identifier, record);
    if (hand_) return hand_(owner, identifier, record).rest();
    if (method_) return method_(owner, identifier, record);
    return (*call_)(identifier, record);
  }

  // Calls a subscriber that does not suspend at once; otherwise what is left
  // to await. A subscriber whose owner is gone does nothing.
  Handover hand_over(const std::string& identifier, const Record& record) const {
    std::shared_ptr<void> held = hold();
    if (!held) return Handover();
    if (!suspends()) {
      call_now(held.get(), identifier, record);
      return Handover();
    }
    if (hands_over()) return hand(held.get(), identifier, record);
    return Handover(held_call(std::move(held), *this, identifier, record));
  }

  // The caller keeps identifier and record alive until the call has ended.
  asio::awaitable<void> operator()(const std::string& identifier, const Record& record) const {
    return locked_call(*this, identifier, record);
  }

 private:
  using Invoke = asio::awaitable<void> (*)(void* owner, const std::string& identifier, const Record& record);
  using Serve = void (*)(void* owner, const std::string& identifier, const Record& record);
  using Hand = Handover (*)(void* owner, const std::string& identifier, const Record& record);

  static asio::awaitable<void> locked_call(Subscriber self, const std::string& identifier, const Record& record) {
    std::shared_ptr<void> held = self.hold();
    if (!held) co_return;
    co_await self.call(held.get(), identifier, record);
  }
  static asio::awaitable<void> held_call(std::shared_ptr<void> held, Subscriber self, const std::string& identifier,
                                         const Record& record) {
    co_await self.call(held.get(), identifier, record);
  }
  static asio::awaitable<void> served(Serve serve, void* owner, const std::string& identifier, const Record& record) {
    serve(owner, identifier, record);
    co_return;
  }

  template <auto M, class T>
  static void serve_method(void* owner, const std::string& identifier, const Record& record) {
    (static_cast<T*>(owner)->*M)(identifier, record);
  }
  template <auto M, class T>
  static Handover hand_method(void* owner, const std::string& identifier, const Record& record) {
    return (static_cast<T*>(owner)->*M)(identifier, record);
  }
  // The method's own awaitable when it is one: no frame of ours in between.
  template <auto M, class T>
  static asio::awaitable<void> call_method(void* owner, const std::string& identifier, const Record& record) {
    using Result = decltype((std::declval<T&>().*M)(identifier, record));
    if constexpr (std::is_same_v<Result, asio::awaitable<void>>) {
      return (static_cast<T*>(owner)->*M)(identifier, record);
    } else {
      return await_method<M, T>(static_cast<T*>(owner), identifier, record);
    }
  }
  template <auto M, class T>
  static asio::awaitable<void> await_method(T* owner, const std::string& identifier, const Record& record) {
    co_await (owner->*M)(identifier, record);
  }

  const void* owner_key_ = nullptr;
  std::size_t owner_bytes_ = 0;  // of the owner to prefetch; 0 for a free callable
  const void* tag_ = nullptr;
  std::weak_ptr<void> owner_;
  bool has_owner_ = false;
  Serve serve_ = nullptr;
  Hand hand_ = nullptr;
  Invoke method_ = nullptr;
  std::shared_ptr<const Call> call_;
};

namespace detail {
// One subscriber of a hand-out served from the coroutine that serves the
// rest; a failure goes to `failed`, and a subscriber whose owner is gone is
// left out.
template <class Record, class Failed>
asio::awaitable<void> serve_in_turn(const Subscriber<Record>& handler, const std::string& identifier,
                                    const Record& record, const Failed& failed) {
  std::shared_ptr<void> held = handler.hold();
  if (!held) co_return;
  try {
    if (handler.suspends()) {
      co_await handler.call(held.get(), identifier, record);
    } else {
      handler.call_now(held.get(), identifier, record);
    }
  } catch (...) {
    failed(std::current_exception());
  }
}

// The hand-out from the first subscriber that may suspend on: `pending`, what
// that one left when it handed over (else none), then each of `rest` in turn.
template <class Record, class Failed>
asio::awaitable<void> hand_out_rest([[maybe_unused]] std::shared_ptr<void> keep, Handover pending,
                                    std::shared_ptr<void> pending_owner, std::vector<Subscriber<Record>> rest,
                                    const std::string& identifier, const Record& record, Failed failed) {
  if (!pending.done()) {
    try {
      co_await std::move(pending).rest();
    } catch (...) {
      failed(std::current_exception());
    }
  }
  pending_owner.reset();
  for (const Subscriber<Record>& handler : rest) co_await serve_in_turn(handler, identifier, record, failed);
}
}  // namespace detail

// Hands one update to the subscribers as they stand when it arrives, in
// order; one that fails goes to `failed` (called with the exception_ptr) and
// the others are still served. Those that do not suspend are called here, and
// so is one that hands over; from the first that may suspend (or leaves a
// rest), the rest is copied and served by one coroutine, which holds what
// `keep()` gives (asked only then). The caller keeps identifier and record
// alive until the Handover is done or awaited.
template <class Record, class Failed, class Keep>
Handover hand_out(std::span<const Subscriber<Record>> handlers, const std::string& identifier, const Record& record,
                  Failed failed, Keep keep) {
  for (std::size_t at = 0; at < handlers.size(); ++at) {
    const Subscriber<Record>& handler = handlers[at];
    if (!handler) continue;
    if (handler.suspends() && !handler.hands_over()) {
      std::vector<Subscriber<Record>> rest(handlers.begin() + static_cast<std::ptrdiff_t>(at), handlers.end());
      return Handover(detail::hand_out_rest(keep(), Handover(), nullptr, std::move(rest), identifier, record,
                                            std::move(failed)));
    }
    std::shared_ptr<void> held = handler.hold();
    if (!held) continue;
    try {
      if (!handler.hands_over()) {
        handler.call_now(held.get(), identifier, record);
        continue;
      }
      Handover left = handler.hand(held.get(), identifier, record);
      if (left.done()) continue;
      std::vector<Subscriber<Record>> rest(handlers.begin() + static_cast<std::ptrdiff_t>(at) + 1, handlers.end());
      return Handover(detail::hand_out_rest(keep(), std::move(left), std::move(held), std::move(rest), identifier,
                                            record, std::move(failed)));
    } catch (...) {
      failed(std::current_exception());
    }
  }
  return Handover();
}

using BookHandler = Subscriber<BookSnapshot>;
using TickerHandler = Subscriber<TickerSnapshot>;
using TradeHandler = Subscriber<TradeList>;

// Room for the one subscriber a pair usually has, beside the entry's counters.
template <class Record>
using SubscriberSet = boost::container::small_vector<Subscriber<Record>, 1>;

// The subscribers of one kind; an entry exists while it has any. While an
// update is being handed out, a subscriber that leaves is nulled in place
// (so the hand-out's positions hold) and the holes are closed once it ends.
template <class Record>
struct HandlerEntry {
  SubscriberSet<Record> handler;
  int serving = 0;         // hand-outs under way
  std::size_t holes = 0;   // nulled subscribers awaiting removal
};

// The data-server subscriptions of a client, one entry per command.
struct WsHandler {
  std::optional<HandlerEntry<BookSnapshot>> depth;
  std::optional<HandlerEntry<TickerSnapshot>> single;
  std::optional<HandlerEntry<TradeList>> trades;
};

// What an exchange-stream client keeps per stream command; extra holds
// whatever else that client needs. The record of the command's kind is
// decoded into frame after frame; a hand-out that is still awaited holds it,
// so the next update takes a fresh one.
struct MarketHandlerEntry {
  std::vector<BookHandler> book_handler;
  std::vector<TickerHandler> ticker_handler;
  std::vector<TradeHandler> trade_handler;
  lib::Json extra = lib::Json::object();
  std::shared_ptr<BookSnapshot> book;
  std::shared_ptr<TickerSnapshot> ticker;
  std::shared_ptr<TradeList> trades;
};

class SocketDao : public std::enable_shared_from_this<SocketDao> {
 public:
  // The command words of the three kinds, shared with the market-data socket.
  static inline const std::string DEPTH = "depth";
  static inline const std::string SINGLE = "single";
  static inline const std::string TRADES = "trades";

  // identifier: the pair identifier as text, or null (first-generation
  // clients that serve no pair); any other value is taken in its standard text.
  SocketDao(std::shared_ptr<lib::request_channel::RequestChannel> conn_dao, const lib::Json& identifier);
  SocketDao(const SocketDao&) = delete;
  SocketDao& operator=(const SocketDao&) = delete;
  virtual ~SocketDao();

  std::shared_ptr<lib::request_channel::RequestChannel> conn_dao;
  std::optional<std::string> identifier;
  WsHandler ws_handler;
  std::map<std::string, MarketHandlerEntry> market_ws_handler;
  std::shared_ptr<socket::DataSocket> socket;
  std::shared_ptr<base_websocket::BaseWs> market_socket;

  // The engine context whose shared sockets the client joins: the
  // data-access object that builds the client hands it its own. The client
  // keeps it, so the registry it joined in outlives it and its destructor
  // leaves the socket where it joined.
  const lib::engine_context::EngineContextPtr& engine_context() const { return engine_context_; }
  // std::logic_error once the client holds a socket of another context.
  void set_engine_context(lib::engine_context::EngineContextPtr context);
  // The registry of the client's context, to join a socket in; the
  // std::logic_error of lib::engine_context::require without a context.
  base_websocket::SocketRegistry& sockets() const;
  // Leaves the shared socket of that name (empty parameters) as one of its
  // users. A client without a context joined none, so it has none to leave.
  void leave_socket(std::string_view socket_name);

  // Obtains the context's market-data socket once (on the calling thread's
  // loop when it has to be built).
  virtual void init_socket();
  virtual void restart();
  // Withdraws the client's socket-level subscriptions and its use of the
  // socket; the subscriber sets stay.
  virtual void close();

  // Data-server route. A null handler is ignored; so is a client without an
  // identifier. Unsubscribing a handler that is not subscribed only logs.
  // The ws_handler_* are what the market-data socket calls per update: the
  // subscribers are served in order, those that never suspend before the
  // call returns; the caller keeps the client, command and record alive until
  // the Handover is done or awaited. A subscriber that joins during an update
  // waits for the next one; one that leaves gets no further call.
  virtual asio::awaitable<void> subscribe_book(BookHandler handler);
  virtual Handover ws_handler_book(const std::string& command, const BookSnapshot& data);
  virtual asio::awaitable<void> unsubscribe_book(BookHandler handler);
  virtual asio::awaitable<void> subscribe_ticker(TickerHandler handler);
  virtual Handover ws_handler_ticker(const std::string& command, const TickerSnapshot& data);
  virtual asio::awaitable<void> unsubscribe_ticker(TickerHandler handler);
  virtual asio::awaitable<void> subscribe_trade(TradeHandler handler);
  virtual Handover ws_handler_trade(const std::string& command, const TradeList& data);
  virtual asio::awaitable<void> unsubscribe_trade(TradeHandler handler);
  // Asks for the lines of the kind's first subscribers ahead of a hand-over;
  // changes nothing. The socket calls it a pair ahead of ws_handler_*.
  void prefetch_subscribers(HandlerMethod method) const;

  // Exchange-stream route: nothing here. `data` is the stream's message as
  // received. The market_ws_handler_* are called by the exchange's socket per
  // update, as the ws_handler_* are: what does not suspend is done before the
  // call returns, and the caller keeps command and data alive until the
  // Handover is done or awaited.
  virtual asio::awaitable<void> market_subscribe_book(BookHandler handler);
  virtual Handover market_ws_handler_book(const std::string& command, std::string_view data);
  virtual asio::awaitable<void> market_unsubscribe_book(BookHandler handler);
  virtual asio::awaitable<void> market_subscribe_ticker(TickerHandler handler);
  virtual Handover market_ws_handler_ticker(const std::string& command, std::string_view data);
  virtual asio::awaitable<void> market_unsubscribe_ticker(TickerHandler handler);
  virtual asio::awaitable<void> market_subscribe_trade(TradeHandler handler);
  virtual Handover market_ws_handler_trade(const std::string& command, std::string_view data);
  virtual asio::awaitable<void> market_unsubscribe_trade(TradeHandler handler);

 private:
  lib::engine_context::EngineContextPtr engine_context_;
};

}  // namespace exchange::socket_dao
