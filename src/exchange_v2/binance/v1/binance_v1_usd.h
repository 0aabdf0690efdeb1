// The Binance USD-M futures request client of one pair and one API key: the
// shared futures set, plus the USD-M account configuration, the symbol's
// leverage and margin type, and the multi-assets mode.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/binance/v1/binance_v1_future.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_usd {

using lib::Json;

class BinanceUsd : public binance_v1_future::BinanceFuture {
 public:
  BinanceUsd(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
             std::optional<std::string> api_key_id);

  // -- descriptors (no I/O) --
  Json account_conf_request() const;
  Json leverage_request() const;
  Json multi_margin_request() const;

  // -- operations --
  // The USD-M account's own configuration (multi-assets mode, position side), not the portfolio account's.
  asio::awaitable<Json> get_account_conf() override;
  asio::awaitable<Json> get_leverage();
  asio::awaitable<Json> get_multi_margin();
};

}  // namespace exchange_v2::binance::v1::binance_v1_usd
