// The Binance spot request client of one pair and one API key: balances,
// order placement, order lookups, open orders, history, fills, the host's
// fill cache, cancels and trade fees, as the rows of the spot table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_spot {

using lib::Json;

const binance_v1_base::rt::Table& spot_table();

class BinanceSpot : public binance_v1_base::BinanceBase {
 public:
  using BinanceBase::BinanceBase;

  const binance_v1_base::rt::Table& operations() const override { return spot_table(); }

  // ---- public market streams (binance_v1_spot_market.cpp) ----
  // The pair's book, ticker and trades from the shared BinanceSpotWs, keyed
  // by stream name. init_socket joins it once a subscribe has asked for the
  // exchange's stream; close leaves it (the subscriptions stay).
  void init_socket() override;
  void close() override;
  asio::awaitable<void> market_subscribe_book(::exchange::socket_dao::BookHandler handler) override;
  ::exchange::socket_dao::Handover market_ws_handler_book(const std::string& command, std::string_view data) override;
  asio::awaitable<void> market_unsubscribe_book(::exchange::socket_dao::BookHandler handler) override;
  asio::awaitable<void> market_subscribe_ticker(::exchange::socket_dao::TickerHandler handler) override;
  ::exchange::socket_dao::Handover market_ws_handler_ticker(const std::string& command, std::string_view data) override;
  asio::awaitable<void> market_unsubscribe_ticker(::exchange::socket_dao::TickerHandler handler) override;
  asio::awaitable<void> market_subscribe_trade(::exchange::socket_dao::TradeHandler handler) override;
  ::exchange::socket_dao::Handover market_ws_handler_trade(const std::string& command, std::string_view data) override;
  asio::awaitable<void> market_unsubscribe_trade(::exchange::socket_dao::TradeHandler handler) override;
  // ---- end of public market streams ----
};

}  // namespace exchange_v2::binance::v1::binance_v1_spot
