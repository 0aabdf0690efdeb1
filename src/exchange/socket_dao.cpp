#include "exchange/socket_dao.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <boost/container/small_vector.hpp>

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
bool add_handler(std::optional<HandlerEntry<Record>>& entry, Subscriber<Record> handler) {
  if (!entry) entry.emplace();
  auto& set = entry->handler;
  if (std::find(set.begin(), set.end(), handler) != set.end()) return false;
  set.push_back(std::move(handler));
  return true;
}

enum class Removal { absent_kind, not_found, removed, removed_last };

template <class Record>
Removal remove_handler(std::optional<HandlerEntry<Record>>& entry, const Subscriber<Record>& handler) {
  if (!entry) return Removal::absent_kind;
  auto& set = entry->handler;
  const auto found = std::find(set.begin(), set.end(), handler);
  if (found == set.end()) return Removal::not_found;
  set.erase(found);
  if (!set.empty()) return Removal::removed;
  entry.reset();
  return Removal::removed_last;
}

// The subscribers as they stand when an update arrives: those added while it
// is handed on wait for the next one. Most pairs have one or two.
template <class Record>
using Snapshot = boost::container::small_vector<Subscriber<Record>, 2>;

template <class Record>
Snapshot<Record> snapshot_of(const std::vector<Subscriber<Record>>& handlers) {
  return Snapshot<Record>(handlers.begin(), handlers.end());
}

// Awaits each subscriber of the snapshot in turn; one that fails is logged
// and the others still receive the update.
template <class Record>
asio::awaitable<void> fan_out(Snapshot<Record> handler_list, const std::string& identifier, const Record& record,
                              std::string_view command) {
  for (const Subscriber<Record>& handler : handler_list) {
    std::shared_ptr<void> held;
    if (handler.has_owner()) {
      held = handler.lock();
      if (!held) continue;
    }
    try {
      co_await handler.call(held.get(), identifier, record);
    } catch (const std::exception& e) {
      lib::log_util::process_error(
          lib::pyformat("%s subscriber of %s failed: %s", command, identifier, lib::exception_util::get_msg(e)));
    } catch (...) {
      lib::log_util::process_error(lib::pyformat("%s subscriber of %s failed: %s", command, identifier,
                                                 lib::exception_util::get_msg(std::current_exception())));
    }
  }
}

asio::awaitable<void> nothing() { co_return; }

}  // namespace

SocketDao::SocketDao(std::shared_ptr<lib::request_channel::RequestChannel> conn_dao, const lib::Json& identifier)
    : conn_dao(std::move(conn_dao)), identifier(identifier_text(identifier)) {}

SocketDao::~SocketDao() {
  // A client that goes away without close still leaves the socket's table.
  if (socket) {
    try {
      socket->remove_owner(this);
      base_websocket::close<socket::DataSocket>(lib::Json::object(), this);
    } catch (...) {
    }
  }
}

void SocketDao::init_socket() {
  if (socket) return;
  socket = base_websocket::get_socket<socket::DataSocket>(lib::Json::object(), this);
  // The socket keeps the channel of the client that built it.
  if (socket && !socket->conn_dao) socket->reset_conn_dao(conn_dao);
}

void SocketDao::restart() {}

void SocketDao::close() {
  if (!socket) return;
  std::shared_ptr<socket::DataSocket> held = std::move(socket);
  socket = nullptr;
  held->remove_owner(this);
  base_websocket::close<socket::DataSocket>(lib::Json::object(), this);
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

// The three handlers are no coroutines of their own: the fan-out is the one
// frame between the socket and the subscribers. The socket keeps the client,
// command and record alive until it has been awaited.
asio::awaitable<void> SocketDao::ws_handler_book(const std::string& command, const BookSnapshot& data) {
  if (!socket || !ws_handler.depth || !identifier) return nothing();
  return fan_out(snapshot_of(ws_handler.depth->handler), *identifier, data, command);
}

asio::awaitable<void> SocketDao::subscribe_ticker(TickerHandler handler) {
  if (!handler || !usable(*this, SINGLE)) co_return;
  add_handler(ws_handler.single, std::move(handler));
  co_await socket_subscribe(*this, SINGLE, socket::HandlerMethod::ticker);
}

asio::awaitable<void> SocketDao::unsubscribe_ticker(TickerHandler handler) {
  if (!handler || !socket || !identifier) co_return;
  const Removal removal = remove_handler(ws_handler.single, handler);
  if (removal == Removal::not_found) log_not_subscribed(*this, SINGLE);
  if (removal == Removal::removed_last) co_await socket_unsubscribe(*this, SINGLE, socket::HandlerMethod::ticker);
}

asio::awaitable<void> SocketDao::ws_handler_ticker(const std::string& command, const TickerSnapshot& data) {
  if (!socket || !ws_handler.single || !identifier) return nothing();
  // The decoder hands on only tickers whose "last" is a finite number above 0.
  if (!(std::isfinite(data.last) && data.last > 0)) return nothing();
  return fan_out(snapshot_of(ws_handler.single->handler), *identifier, data, command);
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

asio::awaitable<void> SocketDao::ws_handler_trade(const std::string& command, const TradeList& data) {
  if (!socket || !ws_handler.trades || !identifier || data.empty()) return nothing();
  return fan_out(snapshot_of(ws_handler.trades->handler), *identifier, data, command);
}

asio::awaitable<void> SocketDao::market_subscribe_book(BookHandler) { co_return; }
asio::awaitable<void> SocketDao::market_ws_handler_book(const std::string&, std::string_view) { co_return; }
asio::awaitable<void> SocketDao::market_unsubscribe_book(BookHandler) { co_return; }
asio::awaitable<void> SocketDao::market_subscribe_ticker(TickerHandler) { co_return; }
asio::awaitable<void> SocketDao::market_ws_handler_ticker(const std::string&, std::string_view) { co_return; }
asio::awaitable<void> SocketDao::market_unsubscribe_ticker(TickerHandler) { co_return; }
asio::awaitable<void> SocketDao::market_subscribe_trade(TradeHandler) { co_return; }
asio::awaitable<void> SocketDao::market_ws_handler_trade(const std::string&, std::string_view) { co_return; }
asio::awaitable<void> SocketDao::market_unsubscribe_trade(TradeHandler) { co_return; }

}  // namespace exchange::socket_dao
