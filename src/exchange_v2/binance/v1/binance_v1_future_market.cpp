// The market-data hooks of the Binance futures clients: the pair's book,
// mini ticker and trades on the shared public socket of the client's product
// (one for every USD-M client of the process, one for every COIN-M client),
// keyed "depth:", "ticker:" and "trade:" with the lower-case symbol.
#include "exchange_v2/binance/v1/binance_v1_future.h"
#include "exchange_v2/binance/v1/binance_v1_market.h"
#include "exchange_v2/binance/v1/binance_v1_market_parse.h"

namespace exchange_v2::binance::v1::binance_v1_future {

namespace {

namespace market = binance_v1_market;
using ::exchange::socket_dao::BookHandler;
using ::exchange::socket_dao::TickerHandler;
using ::exchange::socket_dao::TradeHandler;
using market::Family;
constexpr market::Streams FUTURES = market::Streams::futures;

// What the book records and the registry entries name: the symbol as configured.
lib::Json entry_extra(const BinanceFuture& client) {
  lib::Json extra = lib::Json::object();
  extra["trading_pair"] = client.symbol_value();
  return extra;
}

}  // namespace

asio::awaitable<void> BinanceFuture::market_subscribe_book(BookHandler handler) {
  co_await market::subscribe_hook<&BinanceFuture::market_ws_handler_book>(*this, Family::book, FUTURES,
                                                                          std::move(handler), entry_extra(*this));
}

asio::awaitable<void> BinanceFuture::market_unsubscribe_book(BookHandler handler) {
  co_await market::unsubscribe_hook<&BinanceFuture::market_ws_handler_book>(*this, Family::book, FUTURES,
                                                                            std::move(handler));
}

::exchange::socket_dao::Handover BinanceFuture::market_ws_handler_book(const std::string& command, std::string_view data) {
  return market::deliver_book(*this, market_reader, command, data, binance_v1_market_parse::FUTURES_BOOK, &symbol);
}

asio::awaitable<void> BinanceFuture::market_subscribe_ticker(TickerHandler handler) {
  co_await market::subscribe_hook<&BinanceFuture::market_ws_handler_ticker>(*this, Family::ticker, FUTURES,
                                                                            std::move(handler), entry_extra(*this));
}

asio::awaitable<void> BinanceFuture::market_unsubscribe_ticker(TickerHandler handler) {
  co_await market::unsubscribe_hook<&BinanceFuture::market_ws_handler_ticker>(*this, Family::ticker, FUTURES,
                                                                              std::move(handler));
}

::exchange::socket_dao::Handover BinanceFuture::market_ws_handler_ticker(const std::string& command, std::string_view data) {
  return market::deliver_ticker(*this, market_reader, command, data);
}

asio::awaitable<void> BinanceFuture::market_subscribe_trade(TradeHandler handler) {
  co_await market::subscribe_hook<&BinanceFuture::market_ws_handler_trade>(*this, Family::trade, FUTURES,
                                                                           std::move(handler), entry_extra(*this));
}

asio::awaitable<void> BinanceFuture::market_unsubscribe_trade(TradeHandler handler) {
  co_await market::unsubscribe_hook<&BinanceFuture::market_ws_handler_trade>(*this, Family::trade, FUTURES,
                                                                             std::move(handler));
}

::exchange::socket_dao::Handover BinanceFuture::market_ws_handler_trade(const std::string& command, std::string_view data) {
  return market::deliver_trades(*this, market_reader, command, data);
}

}  // namespace exchange_v2::binance::v1::binance_v1_future
