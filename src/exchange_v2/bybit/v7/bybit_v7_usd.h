// The Bybit v5 client of linear (USDT-margined) perpetuals, category "linear".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/bybit/v7/bybit_v7_base.h"

namespace exchange_v2::bybit::v7::bybit_v7_usd {

class BybitV7Usd : public bybit_v7_base::BybitV7Base {
 public:
  BybitV7Usd(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
             std::optional<std::string> api_key_id)
      : BybitV7Base(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "linear";
  }
};

}  // namespace exchange_v2::bybit::v7::bybit_v7_usd
