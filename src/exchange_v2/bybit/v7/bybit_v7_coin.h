// The Bybit v5 client of inverse (coin-margined) perpetuals, category "inverse".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/bybit/v7/bybit_v7_base.h"

namespace exchange_v2::bybit::v7::bybit_v7_coin {

class BybitV7Coin : public bybit_v7_base::BybitV7Base {
 public:
  BybitV7Coin(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
              std::optional<std::string> api_key_id)
      : BybitV7Base(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "inverse";
  }
};

}  // namespace exchange_v2::bybit::v7::bybit_v7_coin
