#include "exchange/socket_dao.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "exchange/base_websocket.h"
#include "exchange/socket.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace exchange::socket_dao {

namespace {

std::optional<std::string> identifier_text(const lib::Json& identifier) {
  if (identifier.is_null()) return std::nullopt;
  if (identifier.is_string()) return identifier.get<std::string>();
  return lib::value_text::str(identifier);
}

template <class Record>
auto find_live(SubscriberSet<Record>& set, const Subscriber<Record>& handler) {
  // A hole never matches, whatever a free callable's tag.
  return std::find_if(set.begin(), set.end(),
                      [&](const Subscriber<Record>& one) { return static_cast<bool>(one) && one == handler; });
}

template <class Record>
bool add_handler(std::optional<HandlerEntry<Record>>& entry, Subscriber<Record> handler) {
  if (!entry) entry.emplace();
  auto& set = entry->handler;
  if (find_live(set, handler) != set.end()) return false;
  set.push_back(std::move(handler));
  return true;
}

enum class Removal { absent_kind, not_found, removed, removed_last };

template <class Record>
Removal remove_handler(std::optional<HandlerEntry<Record>>& entry, const Subscriber<Record>& handler) {
  if (!entry) return Removal::absent_kind;
  auto& set = entry->handler;
  const auto found = find_live(set, handler);
  if (found == set.end()) return Removal::not_found;
  if (entry->serving > 0) {
    // An update is being handed out by position: leave a hole.
    *found = Subscriber<Record>();
    ++entry->holes;
  } else {
    set.erase(found);
  }
  if (set.size() > entry->holes) return Removal::removed;
  if (entry->serving == 0) entry.reset();
  return Removal::removed_last;
}

// Marks an entry as being handed out while it lives; the last hand-out to
// end closes the holes and drops an entry left empty. Travels into the
// coroutine that serves the rest when a subscriber suspends.
template <class Record>
class Serving {
 public:
  explicit Serving(std::optional<HandlerEntry<Record>>& entry) : entry_(&entry) { ++entry->serving; }
  Serving(Serving&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
  Serving& operator=(Serving&&) = delete;
  ~Serving() {
    if (!entry_ || !*entry_) return;
    HandlerEntry<Record>& entry = **entry_;
    if (--entry.serving > 0) return;
    if (entry.holes > 0) {
      auto& set = entry.handler;
      set.erase(std::remove_if(set.begin(), set.end(), [](const Subscriber<Record>& one) { return !one; }), set.end());
      entry.holes = 0;
    }
    if (entry.handler.empty()) entry_->reset();
  }

  HandlerEntry<Record>& entry() const { return **entry_; }

 private:
  std::optional<HandlerEntry<Record>>* entry_;
};

void log_failure(std::string_view command, const std::string& identifier, const std::exception_ptr& error) {
  lib::log_util::process_error(
      lib::pyformat("%s subscriber of %s failed: %s", command, identifier, lib::exception_util::get_msg(error)));
}

// The subscribers from position `at` on, up to the count the update began
// with, from a coroutine: some of them suspend.
template <class Record>
asio::awaitable<void> serve_rest(std::shared_ptr<SocketDao> keep, Serving<Record> serving, std::size_t at,
                                 std::size_t end, const std::string& identifier, const Record& record,
                                 const std::string& command) {
  auto failed = [&](std::exception_ptr error) { log_failure(command, identifier, error); };
  for (; at < end; ++at) {
    // Looked up anew each time: a subscriber may have added one (and moved the list).
    co_await detail::serve_in_turn(serving.entry().handler[at], identifier, record, failed);
  }
}

// Serves the subscribers of the entry in turn; one that fails is logged and
// the others still receive the update. Those that never suspend are called
// here; from the first one that may, the rest go to a coroutine.
template <class Record>
Handover fan_out(SocketDao& self, std::optional<HandlerEntry<Record>>& entry, const std::string& identifier,
                 const Record& record, const std::string& command) {
  Serving<Record> serving(entry);
  // Those who join meanwhile wait for the next update.
  const std::size_t end = entry->handler.size();
  std::size_t reached = 0;
  for (std::size_t at = 0; at < end; ++at) {
    const Subscriber<Record>& handler = entry->handler[at];
    if (handler.suspends()) {
      if (!handler) continue;  // a hole
      return Handover(serve_rest(self.weak_from_this().lock(), std::move(serving), at, end, identifier, record,
                                 command));
    }
    std::shared_ptr<void> held = handler.hold();
    if (!held) continue;
    ++reached;
    try {
      handler.call_now(held.get(), identifier, record);
    } catch (...) {
      log_failure(command, identifier, std::current_exception());
    }
  }
  return Handover::served(reached);
}

asio::awaitable<void> nothing() { co_return; }

}  // namespace

asio::awaitable<void> Handover::rest() && {
  if (!rest_.valid()) return nothing();
  return std::move(rest_);
}

SocketDao::SocketDao(std::shared_ptr<lib::request_channel::RequestChannel> conn_dao, const lib::Json& identifier)
    : conn_dao(std::move(conn_dao)), identifier(identifier_text(identifier)) {}

SocketDao::~SocketDao() {
  // A client that goes away without close still leaves the socket's table,
  // and the exchange's shared socket, which would otherwise count it as a
  // user for as long as its context lives.
  if (socket) {
    try {
      socket->remove_owner(this);
      leave_socket(socket::DataSocket::socket_name);
    } catch (...) {
    }
  }
  if (market_socket) {
    try {
      leave_socket(market_socket->get_socket_name());
    } catch (...) {
    }
  }
}

void SocketDao::set_engine_context(lib::engine_context::EngineContextPtr context) {
  if (context == engine_context_) return;
  if (socket || market_socket) {
    throw std::logic_error("a request client that joined its sockets in one engine context cannot move to another");
  }
  engine_context_ = std::move(context);
}

base_websocket::SocketRegistry& SocketDao::sockets() const {
  return base_websocket::registry_of(engine_context_, "a request client joining a shared socket");
}

void SocketDao::leave_socket(std::string_view socket_name) {
  if (!engine_context_) return;
  base_websocket::close(sockets(), socket_name, lib::Json::object(), this);
}

void SocketDao::init_socket() {
  if (socket) return;
  socket = base_websocket::get_socket<socket::DataSocket>(sockets(), lib::Json::object(), this);
  // The socket keeps the channel of the client that built it.
  if (socket && !socket->conn_dao) socket->reset_conn_dao(conn_dao);
}

void SocketDao::restart() {}

void SocketDao::close() {
  if (!socket) return;
  std::shared_ptr<socket::DataSocket> held = std::move(socket);
  socket = nullptr;
  held->remove_owner(this);
  leave_socket(socket::DataSocket::socket_name);
}

namespace {

// The socket-level part of a subscription, shared by the three kinds.
asio::awaitable<void> socket_subscribe(SocketDao& self, const std::string& command, socket::HandlerMethod method) {
  self.init_socket();
  if (!self.socket) co_return;
  std::shared_ptr<socket::DataSocket> held = self.socket;
  socket::SocketHandler handler = socket::SocketHandler::of(self.shared_from_this(), method);
  std::vector<std::string> params{*self.identifier};
  co_await held->subscribe(command, std::move(handler), std::move(params));
}

asio::awaitable<void> socket_unsubscribe(SocketDao& self, const std::string& command, socket::HandlerMethod method) {
  std::shared_ptr<socket::DataSocket> held = self.socket;
  socket::SocketHandler handler{self.weak_from_this(), &self, method};
  std::optional<std::vector<std::string>> params = std::vector<std::string>{*self.identifier};
  co_await held->unsubscribe(command, std::move(handler), std::move(params));
}

void log_not_subscribed(const SocketDao& self, std::string_view command) {
  lib::log_util::process_error(lib::pyformat("%s unsubscribe of %s: handler not subscribed", command,
                                             self.identifier.value_or("None")));
}

bool usable(const SocketDao& self, std::string_view command) {
  if (self.identifier) return true;
  lib::log_util::process_error(lib::pyformat("%s subscription refused: the client has no pair identifier", command));
  return false;
}

}  // namespace

asio::awaitable<void> SocketDao::subscribe_book(BookHandler handler) {
  if (!handler || !usable(*this, DEPTH)) co_return;
  add_handler(ws_handler.depth, std::move(handler));
  co_await socket_subscribe(*this, DEPTH, socket::HandlerMethod::book);
}

asio::awaitable<void> SocketDao::unsubscribe_book(BookHandler handler) {
  if (!handler || !socket || !identifier) co_return;
  const Removal removal = remove_handler(ws_handler.depth, handler);
  if (removal == Removal::not_found) log_not_subscribed(*this, DEPTH);
  if (removal == Removal::removed_last) co_await socket_unsubscribe(*this, DEPTH, socket::HandlerMethod::book);
}

// The three handlers are no coroutines: subscribers that never suspend are
// served without any frame, the others from the one frame of serve_rest.
Handover SocketDao::ws_handler_book(const std::string& command, const BookSnapshot& data) {
  if (!socket || !ws_handler.depth || !identifier) return Handover();
  return fan_out(*this, ws_handler.depth, *identifier, data, command);
}

// The socket skips a client whose subscribers all hold the pair's shared
// ticker record; any change of them is told to it at once.
asio::awaitable<void> SocketDao::subscribe_ticker(TickerHandler handler) {
  if (!handler || !usable(*this, SINGLE)) co_return;
  add_handler(ws_handler.single, std::move(handler));
  if (socket) socket->unsettle(this);
  co_await socket_subscribe(*this, SINGLE, socket::HandlerMethod::ticker);
}

asio::awaitable<void> SocketDao::unsubscribe_ticker(TickerHandler handler) {
  if (!handler || !socket || !identifier) co_return;
  const Removal removal = remove_handler(ws_handler.single, handler);
  socket->unsettle(this);
  if (removal == Removal::not_found) log_not_subscribed(*this, SINGLE);
  if (removal == Removal::removed_last) co_await socket_unsubscribe(*this, SINGLE, socket::HandlerMethod::ticker);
}

Handover SocketDao::ws_handler_ticker(const std::string& command, const TickerSnapshot& data) {
  if (!socket || !ws_handler.single || !identifier) return Handover();
  // The decoder hands on only tickers whose "last" is a finite number above 0.
  if (!(std::isfinite(data.last) && data.last > 0)) return Handover();
  return fan_out(*this, ws_handler.single, *identifier, data, command);
}

asio::awaitable<void> SocketDao::subscribe_trade(TradeHandler handler) {
  if (!handler || !usable(*this, TRADES)) co_return;
  add_handler(ws_handler.trades, std::move(handler));
  co_await socket_subscribe(*this, TRADES, socket::HandlerMethod::trade);
}

asio::awaitable<void> SocketDao::unsubscribe_trade(TradeHandler handler) {
  if (!handler || !socket || !identifier) co_return;
  const Removal removal = remove_handler(ws_handler.trades, handler);
  if (removal == Removal::not_found) log_not_subscribed(*this, TRADES);
  if (removal == Removal::removed_last) co_await socket_unsubscribe(*this, TRADES, socket::HandlerMethod::trade);
}

Handover SocketDao::ws_handler_trade(const std::string& command, const TradeList& data) {
  if (!socket || !ws_handler.trades || !identifier || data.empty()) return Handover();
  return fan_out(*this, ws_handler.trades, *identifier, data, command);
}

namespace {

template <class Record>
void prefetch_entry(const std::optional<HandlerEntry<Record>>& entry) {
  if (!entry) return;
  // A pair has one or two subscribers as a rule; more are not worth asking ahead.
  const std::size_t count = std::min<std::size_t>(entry->handler.size(), 2);
  for (std::size_t at = 0; at < count; ++at) entry->handler[at].prefetch();
}

}  // namespace

void SocketDao::prefetch_subscribers(HandlerMethod method) const {
  switch (method) {
    case HandlerMethod::book:
      return prefetch_entry(ws_handler.depth);
    case HandlerMethod::ticker:
      return prefetch_entry(ws_handler.single);
    case HandlerMethod::trade:
      return prefetch_entry(ws_handler.trades);
  }
}

asio::awaitable<void> SocketDao::market_subscribe_book(BookHandler) { co_return; }
Handover SocketDao::market_ws_handler_book(const std::string&, std::string_view) { return Handover(); }
asio::awaitable<void> SocketDao::market_unsubscribe_book(BookHandler) { co_return; }
asio::awaitable<void> SocketDao::market_subscribe_ticker(TickerHandler) { co_return; }
Handover SocketDao::market_ws_handler_ticker(const std::string&, std::string_view) { return Handover(); }
asio::awaitable<void> SocketDao::market_unsubscribe_ticker(TickerHandler) { co_return; }
asio::awaitable<void> SocketDao::market_subscribe_trade(TradeHandler) { co_return; }
Handover SocketDao::market_ws_handler_trade(const std::string&, std::string_view) { return Handover(); }
asio::awaitable<void> SocketDao::market_unsubscribe_trade(TradeHandler) { co_return; }

}  // namespace exchange::socket_dao
