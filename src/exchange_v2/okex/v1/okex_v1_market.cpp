// The market-data hooks of the OKX clients: the pair's "books5", "tickers"
// and "trades" channels on the process's one PublicWs, each payload decoded
// once and handed to every subscriber of its key.
#include <stdexcept>
#include <string_view>
#include <utility>

#include "exchange/base_websocket.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "exchange_v2/okex/v1/public_websocket.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace exchange_v2::okex::v1::okex_v1_base {

namespace {

namespace hooks = common::market_hooks;
using ::exchange::socket_dao::BookHandler;
using ::exchange::socket_dao::Handover;
using ::exchange::socket_dao::SocketDao;
using ::exchange::socket_dao::TickerHandler;
using ::exchange::socket_dao::TradeHandler;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using public_websocket::PublicWs;

constexpr std::string_view BOOKS5 = "books5";
constexpr std::string_view TICKERS = "tickers";
constexpr std::string_view TRADES = "trades";

hooks::StreamName name(const OkexBase& client, std::string_view channel) {
  if (!client.symbol) throw std::invalid_argument("a market channel needs the client's instrument");
  return {public_websocket::command_text(channel, *client.symbol), public_websocket::command_key(channel, *client.symbol)};
}

lib::Json entry_extra(const OkexBase& client) {
  lib::Json extra = lib::Json::object();
  extra["trading_pair"] = client.symbol ? lib::Json(*client.symbol) : lib::Json(nullptr);
  return extra;
}

// Wanted from now on, even without a handler; a handler joins the socket and
// subscribes the channel of the client's instrument with the client's `Method`.
template <auto Method, class Handler>
asio::awaitable<void> subscribe(OkexBase& client, std::string_view channel, Handler handler) {
  client.sub_market = true;
  if (!handler) co_return;
  client.init_socket();
  co_await hooks::subscribe(client, name(client, channel), std::move(handler), hooks::callback_of<Method>(client),
                            entry_extra(client));
}

// Nothing for a null handler or a client that never joined the socket; a
// handler that is not subscribed is logged and changes nothing.
template <auto Method, class Handler>
asio::awaitable<void> unsubscribe(OkexBase& client, std::string_view channel, Handler handler) {
  if (!handler || !client.market_socket) co_return;
  co_await hooks::unsubscribe(client, name(client, channel), handler, hooks::callback_of<Method>(client));
}

}  // namespace

void OkexBase::init_socket() {
  SocketDao::init_socket();
  // On every call: after a close the client joins again, maybe a new instance.
  if (sub_market) market_socket = ::exchange::base_websocket::get_socket<PublicWs>(sockets(), lib::Json::object(), this);
}

void OkexBase::close() {
  SocketDao::close();
  leave_socket(PublicWs::socket_name);
}

asio::awaitable<void> OkexBase::market_subscribe_book(BookHandler handler) {
  co_await subscribe<&OkexBase::market_ws_handler_book>(*this, BOOKS5, std::move(handler));
}

asio::awaitable<void> OkexBase::market_unsubscribe_book(BookHandler handler) {
  co_await unsubscribe<&OkexBase::market_ws_handler_book>(*this, BOOKS5, std::move(handler));
}

Handover OkexBase::market_ws_handler_book(const std::string& command, std::string_view data) {
  return hooks::deliver<BookSnapshot>(*this, command, data,
                                      [this](const SocketDao&, std::string_view text, double now, BookSnapshot& out) {
                                        const std::string_view named = hooks::symbol_json(market_reader.symbol_json, symbol);
                                        okex_v1_market_parse::parse_book(market_reader, text, now, named, out);
                                        return true;
                                      });
}

asio::awaitable<void> OkexBase::market_subscribe_ticker(TickerHandler handler) {
  co_await subscribe<&OkexBase::market_ws_handler_ticker>(*this, TICKERS, std::move(handler));
}

asio::awaitable<void> OkexBase::market_unsubscribe_ticker(TickerHandler handler) {
  co_await unsubscribe<&OkexBase::market_ws_handler_ticker>(*this, TICKERS, std::move(handler));
}

Handover OkexBase::market_ws_handler_ticker(const std::string& command, std::string_view data) {
  return hooks::deliver<TickerSnapshot>(*this, command, data,
                                        [this](const SocketDao&, std::string_view text, double now, TickerSnapshot& out) {
                                          return okex_v1_market_parse::parse_ticker(market_reader, text, now, out);
                                        });
}

asio::awaitable<void> OkexBase::market_subscribe_trade(TradeHandler handler) {
  co_await subscribe<&OkexBase::market_ws_handler_trade>(*this, TRADES, std::move(handler));
}

asio::awaitable<void> OkexBase::market_unsubscribe_trade(TradeHandler handler) {
  co_await unsubscribe<&OkexBase::market_ws_handler_trade>(*this, TRADES, std::move(handler));
}

Handover OkexBase::market_ws_handler_trade(const std::string& command, std::string_view data) {
  return hooks::deliver<TradeList>(
      *this, command, data, [this, &command](const SocketDao&, std::string_view text, double now, TradeList& out) {
        okex_v1_market_parse::parse_trades(market_reader, text, now, out, dropped_trades_);
        // One malformed trade goes alone; the others of its batch are delivered.
        for (const std::string& trade : dropped_trades_) {
          lib::log_util::process_error(
              lib::pyformat("%s trade of %s dropped: %s", command, hooks::identifier_of(*this), trade));
        }
        return !out.empty();
      });
}

}  // namespace exchange_v2::okex::v1::okex_v1_base
