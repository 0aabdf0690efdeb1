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

class BinanceSpot : public common::market_streams::MarketStreams<BinanceSpot, binance_v1_base::BinanceBase> {
 public:
  using MarketStreams::MarketStreams;

  const binance_v1_base::rt::Table& operations() const override { return spot_table(); }

  // ---- public market streams (common/market_streams.h; binance_v1_spot_market.cpp) ----
  // The pair's book, ticker and trades from the shared BinanceSpotWs, keyed
  // by stream name. init_socket joins it once a subscribe has asked for the
  // exchange's stream; close leaves it (the subscriptions stay).
  void init_socket() override;
  void close() override;
  // ---- end of public market streams ----
};

}  // namespace exchange_v2::binance::v1::binance_v1_spot
