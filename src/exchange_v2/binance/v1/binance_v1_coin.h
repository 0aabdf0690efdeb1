// The Binance COIN-M futures request client of one pair and one API key. It
// has no request of its own beyond the shared futures set: its account
// configuration is the portfolio-account query of the Binance base.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/binance/v1/binance_v1_future.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_coin {

using lib::Json;

class BinanceCoin : public binance_v1_future::BinanceFuture {
 public:
  BinanceCoin(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
              std::optional<std::string> api_key_id);
};

}  // namespace exchange_v2::binance::v1::binance_v1_coin
