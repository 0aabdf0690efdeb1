// The market-data hooks of the Binance spot client: the pair's streams on the
// process's one BinanceSpotWs.
#include <memory>

#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_market.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"

namespace exchange_v2::binance::v1::binance_v1_spot {

namespace {

namespace market = binance_v1_market;
using ::exchange::socket_dao::BookHandler;
using ::exchange::socket_dao::TickerHandler;
using ::exchange::socket_dao::TradeHandler;
using binance_v1_spot_websocket::BinanceSpotWs;
using market::Family;
using market::StreamHandler;

template <auto Method>
StreamHandler callback(BinanceSpot& client) {
  return StreamHandler::of<Method>(std::static_pointer_cast<BinanceSpot>(client.shared_from_this()));
}

market::StreamName name(const BinanceSpot& client, Family family) {
  return market::stream_name(family, market::Streams::spot, client.symbol);
}

lib::Json entry_extra(const BinanceSpot& client) {
  lib::Json extra = lib::Json::object();
  extra["trading_pair"] = client.symbol_value();
  return extra;
}

template <auto Method, class Handler>
asio::awaitable<void> subscribe(BinanceSpot& client, Family family, Handler handler) {
  client.sub_market = true;
  if (!handler) co_return;
  client.init_socket();
  co_await market::subscribe(client, name(client, family), std::move(handler), callback<Method>(client),
                             entry_extra(client));
}

template <auto Method, class Handler>
asio::awaitable<void> unsubscribe(BinanceSpot& client, Family family, Handler handler) {
  if (!handler || !client.market_socket) co_return;
  co_await market::unsubscribe(client, name(client, family), handler, callback<Method>(client));
}

}  // namespace

void BinanceSpot::init_socket() {
  SocketDao::init_socket();
  if (!market_socket && sub_market) {
    market_socket = ::exchange::base_websocket::get_socket<BinanceSpotWs>(sockets(), lib::Json::object(), this);
  }
}

void BinanceSpot::close() {
  SocketDao::close();
  leave_socket(BinanceSpotWs::socket_name);
}

asio::awaitable<void> BinanceSpot::market_subscribe_book(BookHandler handler) {
  co_await subscribe<&BinanceSpot::market_ws_handler_book>(*this, Family::book, std::move(handler));
}

asio::awaitable<void> BinanceSpot::market_unsubscribe_book(BookHandler handler) {
  co_await unsubscribe<&BinanceSpot::market_ws_handler_book>(*this, Family::book, std::move(handler));
}

::exchange::socket_dao::Handover BinanceSpot::market_ws_handler_book(const std::string& command, std::string_view data) {
  return market::deliver_book(*this, market_reader, command, data, binance_v1_market_parse::SPOT_BOOK, &symbol);
}

asio::awaitable<void> BinanceSpot::market_subscribe_ticker(TickerHandler handler) {
  co_await subscribe<&BinanceSpot::market_ws_handler_ticker>(*this, Family::ticker, std::move(handler));
}

asio::awaitable<void> BinanceSpot::market_unsubscribe_ticker(TickerHandler handler) {
  co_await unsubscribe<&BinanceSpot::market_ws_handler_ticker>(*this, Family::ticker, std::move(handler));
}

::exchange::socket_dao::Handover BinanceSpot::market_ws_handler_ticker(const std::string& command, std::string_view data) {
  return market::deliver_ticker(*this, market_reader, command, data);
}

asio::awaitable<void> BinanceSpot::market_subscribe_trade(TradeHandler handler) {
  co_await subscribe<&BinanceSpot::market_ws_handler_trade>(*this, Family::trade, std::move(handler));
}

asio::awaitable<void> BinanceSpot::market_unsubscribe_trade(TradeHandler handler) {
  co_await unsubscribe<&BinanceSpot::market_ws_handler_trade>(*this, Family::trade, std::move(handler));
}

::exchange::socket_dao::Handover BinanceSpot::market_ws_handler_trade(const std::string& command, std::string_view data) {
  return market::deliver_trades(*this, market_reader, command, data);
}

}  // namespace exchange_v2::binance::v1::binance_v1_spot
