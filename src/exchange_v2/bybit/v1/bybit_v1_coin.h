// The classic Bybit coin-margined perpetual client: one leverage for both sides.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/bybit/v1/bybit_v1_base.h"

namespace exchange_v2::bybit::v1::bybit_v1_coin {

class BybitCoin : public bybit_v1_base::BybitBase {
 public:
  BybitCoin(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
            std::optional<std::string> api_key_id)
      : BybitBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "coin";
  }

  const bybit_v1_base::rt::Table& operations() const override { return bybit_v1_base::coin_table(); }
};

}  // namespace exchange_v2::bybit::v1::bybit_v1_coin
