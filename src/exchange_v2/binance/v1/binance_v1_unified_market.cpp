// The market-data hooks of the portfolio-margin client: the pair's streams on
// the shared public socket of its sub-type. The margin sub-type trades spot
// pairs, so it takes the spot streams, keys and records.
#include <memory>

#include "conf/constant_config.h"
#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_market.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"

namespace exchange_v2::binance::v1::binance_v1_unified {

namespace {

namespace market = binance_v1_market;
namespace registry = ::exchange::base_websocket;
using ::exchange::socket_dao::BookHandler;
using ::exchange::socket_dao::TickerHandler;
using ::exchange::socket_dao::TradeHandler;
using binance_v1_coin_websocket::BinanceCoinWs;
using binance_v1_spot_websocket::BinanceSpotWs;
using binance_v1_usdt_websocket::BinanceUsdWs;
using market::Family;
using market::StreamHandler;

bool on_spot(const BinanceUnified& client) { return client.sub_api_type == conf::constant_config::BINANCE_UNIFIED_MARGIN_TYPE; }

template <auto Method>
StreamHandler callback(BinanceUnified& client) {
  return StreamHandler::of<Method>(std::static_pointer_cast<BinanceUnified>(client.shared_from_this()));
}

market::StreamName name(const BinanceUnified& client, Family family) {
  const market::Streams streams = on_spot(client) ? market::Streams::spot : market::Streams::futures;
  return market::stream_name(family, streams, client.symbol);
}

template <auto Method, class Handler>
asio::awaitable<void> subscribe(BinanceUnified& client, Family family, Handler handler) {
  client.sub_market = true;
  if (!handler) co_return;
  client.init_socket();
  co_await market::subscribe(client, name(client, family), std::move(handler), callback<Method>(client));
}

template <auto Method, class Handler>
asio::awaitable<void> unsubscribe(BinanceUnified& client, Family family, Handler handler) {
  if (!handler || !client.market_socket) co_return;
  co_await market::unsubscribe(client, name(client, family), handler, callback<Method>(client));
}

}  // namespace

void BinanceUnified::init_socket() {
  SocketDao::init_socket();
  if (market_socket || !sub_market) return;
  using conf::constant_config::BINANCE_UNIFIED_COIN_TYPE;
  using conf::constant_config::BINANCE_UNIFIED_USDT_TYPE;
  if (sub_api_type == BINANCE_UNIFIED_USDT_TYPE) {
    market_socket = registry::get_socket<BinanceUsdWs>(sockets(), lib::Json::object(), this);
  } else if (sub_api_type == BINANCE_UNIFIED_COIN_TYPE) {
    market_socket = registry::get_socket<BinanceCoinWs>(sockets(), lib::Json::object(), this);
  } else if (on_spot(*this)) {
    market_socket = registry::get_socket<BinanceSpotWs>(sockets(), lib::Json::object(), this);
  }
}

void BinanceUnified::close() {
  SocketDao::close();
  leave_socket(BinanceUsdWs::socket_name);
  leave_socket(BinanceCoinWs::socket_name);
  leave_socket(BinanceSpotWs::socket_name);
}

asio::awaitable<void> BinanceUnified::market_subscribe_book(BookHandler handler) {
  co_await subscribe<&BinanceUnified::market_ws_handler_book>(*this, Family::book, std::move(handler));
}

asio::awaitable<void> BinanceUnified::market_unsubscribe_book(BookHandler handler) {
  co_await unsubscribe<&BinanceUnified::market_ws_handler_book>(*this, Family::book, std::move(handler));
}

::exchange::socket_dao::Handover BinanceUnified::market_ws_handler_book(const std::string& command, std::string_view data) {
  if (on_spot(*this)) return market::deliver_book(*this, market_reader, command, data, binance_v1_market_parse::SPOT_BOOK, &symbol);
  return market::deliver_book(*this, market_reader, command, data, binance_v1_market_parse::FUTURES_BOOK, nullptr);
}

asio::awaitable<void> BinanceUnified::market_subscribe_ticker(TickerHandler handler) {
  co_await subscribe<&BinanceUnified::market_ws_handler_ticker>(*this, Family::ticker, std::move(handler));
}

asio::awaitable<void> BinanceUnified::market_unsubscribe_ticker(TickerHandler handler) {
  co_await unsubscribe<&BinanceUnified::market_ws_handler_ticker>(*this, Family::ticker, std::move(handler));
}

::exchange::socket_dao::Handover BinanceUnified::market_ws_handler_ticker(const std::string& command, std::string_view data) {
  return market::deliver_ticker(*this, market_reader, command, data);
}

asio::awaitable<void> BinanceUnified::market_subscribe_trade(TradeHandler handler) {
  co_await subscribe<&BinanceUnified::market_ws_handler_trade>(*this, Family::trade, std::move(handler));
}

asio::awaitable<void> BinanceUnified::market_unsubscribe_trade(TradeHandler handler) {
  co_await unsubscribe<&BinanceUnified::market_ws_handler_trade>(*this, Family::trade, std::move(handler));
}

::exchange::socket_dao::Handover BinanceUnified::market_ws_handler_trade(const std::string& command, std::string_view data) {
  return market::deliver_trades(*this, market_reader, command, data);
}

}  // namespace exchange_v2::binance::v1::binance_v1_unified
