// The market-data half every exchange client with a public socket of its
// own shares: the client's registry of subscribers per stream key (one
// callback of the client registered with the shared socket per key), and the
// fan-out of each update, decoded once into a record reused from frame to
// frame, to every subscriber of its key. A subscriber that fails is logged
// and the others still receive the update.
#pragma once

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/socket_dao.h"
#include "exchange_v2/common/market_socket.h"
#include "exchange_v2/common/server_base.h"
#include "lib/json.h"
#include "lib/time_util.h"

namespace asio = boost::asio;

namespace exchange_v2::common::market_hooks {

using ::exchange::socket_dao::Handover;
using ::exchange::socket_dao::MarketHandlerEntry;
using ::exchange::socket_dao::SocketDao;
using ::exchange::socket_dao::Subscriber;
using market_socket::StreamHandler;
using MarketClient = server_base::ServerBase;

struct StreamName {
  std::string command;      // what the subscribe command carries
  std::string command_key;  // the key the socket delivers it under
};

// The client's identifier as its records go out with it ("None" without one).
const std::string& identifier_of(const SocketDao& client);
void log_not_subscribed(const SocketDao& client, const std::string& key);
// "<key> <what> of <identifier> failed: <error>" to the process log.
void log_failure(const SocketDao& client, const std::string& key, std::string_view what, std::exception_ptr error);
// "<key> <what> of <identifier> dropped: <item>" to the process log, a line an item.
void log_dropped(const SocketDao& client, const std::string& key, std::string_view what,
                 const std::vector<std::string>& items);

template <class Record>
std::vector<Subscriber<Record>>& handlers_of(MarketHandlerEntry& entry) {
  if constexpr (std::is_same_v<Record, model::market_data::BookSnapshot>) {
    return entry.book_handler;
  } else if constexpr (std::is_same_v<Record, model::market_data::TickerSnapshot>) {
    return entry.ticker_handler;
  } else {
    return entry.trade_handler;
  }
}

template <class Record>
std::shared_ptr<Record>& record_of(MarketHandlerEntry& entry) {
  if constexpr (std::is_same_v<Record, model::market_data::BookSnapshot>) {
    return entry.book;
  } else if constexpr (std::is_same_v<Record, model::market_data::TickerSnapshot>) {
    return entry.ticker;
  } else {
    return entry.trades;
  }
}

// Registers the subscriber under the key and asks the socket for the stream
// (on every call: the socket holds the callback once). A client without a
// market socket keeps the subscriber and fails.
template <class Record>
asio::awaitable<void> subscribe(SocketDao& client, StreamName name, Subscriber<Record> handler,
                                StreamHandler callback, lib::Json extra = lib::Json::object()) {
  auto found = client.market_ws_handler.find(name.command_key);
  if (found == client.market_ws_handler.end()) {
    found = client.market_ws_handler.emplace(name.command_key, MarketHandlerEntry{}).first;
    found->second.extra = std::move(extra);
  }
  auto& set = handlers_of<Record>(found->second);
  if (std::find(set.begin(), set.end(), handler) == set.end()) set.push_back(std::move(handler));
  auto socket = std::dynamic_pointer_cast<market_socket::MarketSocket>(client.market_socket);
  if (!socket) throw std::runtime_error("the client has no market socket for " + name.command_key);
  co_await socket->subscribe(std::move(name.command), std::move(name.command_key), std::move(callback));
}

// Withdraws the subscriber; the stream is given up with its last subscriber.
// A subscriber that is not registered changes nothing and is logged.
template <class Record>
asio::awaitable<void> unsubscribe(SocketDao& client, StreamName name, const Subscriber<Record>& handler,
                                  StreamHandler callback) {
  auto socket = std::dynamic_pointer_cast<market_socket::MarketSocket>(client.market_socket);
  if (!handler || !socket) co_return;
  const auto found = client.market_ws_handler.find(name.command_key);
  if (found == client.market_ws_handler.end()) co_return;
  auto& set = handlers_of<Record>(found->second);
  const auto one = std::find(set.begin(), set.end(), handler);
  if (one == set.end()) {
    log_not_subscribed(client, name.command_key);
    co_return;
  }
  set.erase(one);
  if (!set.empty()) co_return;
  client.market_ws_handler.erase(found);
  co_await socket->unsubscribe(std::move(name.command), std::move(name.command_key), std::move(callback));
}

// The client's own callback for the socket: the same one on every call for
// one client and method, another for every other client.
template <auto Method, class Client>
StreamHandler callback_of(Client& client) {
  return StreamHandler::of<Method>(std::static_pointer_cast<Client>(client.shared_from_this()));
}

namespace detail {
// What the rest of a hand-out holds: the client (its identifier and log
// lines) and the record, which an unsubscribe may take from the entry.
template <class Record>
struct Held {
  std::shared_ptr<SocketDao> client;
  std::shared_ptr<Record> record;
};

// The clock's refresh, claimed by this update, goes on beside the stream on
// the socket's loop; then what the hand-out left.
asio::awaitable<void> refresh_beside(std::shared_ptr<MarketClient> client, Handover rest);

// Decodes with `parse` (false: no record) into `record` and hands it on; a
// payload that cannot be decoded is logged and reaches nobody.
template <class Record, class Parse>
Handover deliver_at(MarketClient& client, const std::string& key, std::string_view payload, double now,
                    std::span<const Subscriber<Record>> handlers, const std::shared_ptr<Record>& record,
                    const Parse& parse) {
  bool made = false;
  try {
    made = parse(client, payload, now, *record);
  } catch (...) {
    log_failure(client, key, "update", std::current_exception());
  }
  if (!made) return Handover();
  auto failed = [&client, &key](std::exception_ptr error) { log_failure(client, key, "subscriber", error); };
  auto keep = [&client, &record] {
    return std::shared_ptr<void>(std::make_shared<Held<Record>>(Held<Record>{client.shared_from_this(), record}));
  };
  return ::exchange::socket_dao::hand_out<Record>(handlers, identifier_of(client), *record, failed, keep);
}
}  // namespace detail

// The fan-out a socket's callback runs: the update decoded once by `parse`
// (client, payload, clock in seconds, record to fill; false: no record), with
// the exchange clock read once, then every subscriber of the key in turn, as
// they stood when it arrived. Nothing suspends unless a subscriber may
// suspend; a clock refresh the update finds due is started beside the stream
// and waited for by nobody. What is left is in the Handover, which keeps the
// client and the record alive (the caller keeps key and payload).
template <class Record, class Parse>
Handover deliver(MarketClient& client, const std::string& key, std::string_view payload, Parse parse) {
  const auto found = client.market_ws_handler.find(key);
  if (found == client.market_ws_handler.end()) return Handover();
  MarketHandlerEntry& entry = found->second;
  const std::vector<Subscriber<Record>>& handlers = handlers_of<Record>(entry);
  if (handlers.empty()) return Handover();
  const lib::time_util::ExchangeNow now = lib::time_util::now_time_by_exchange_claiming(&client);
  // The record of the last update is reused unless a hand-out still awaited holds it.
  std::shared_ptr<Record>& record = record_of<Record>(entry);
  if (!record || record.use_count() > 1) record = std::make_shared<Record>();
  const std::span<const Subscriber<Record>> all(handlers);
  Handover rest = detail::deliver_at<Record>(client, key, payload, now.time, all, record, parse);
  if (!now.refresh_claimed) return rest;
  std::shared_ptr<MarketClient> held = std::static_pointer_cast<MarketClient>(client.shared_from_this());
  return Handover(detail::refresh_beside(std::move(held), std::move(rest)));
}

// The symbol's JSON text in `text`, reused from frame to frame ("null" without one).
std::string_view symbol_json(std::string& text, const std::optional<std::string>& symbol);

}  // namespace exchange_v2::common::market_hooks
