// The OKX spot client: the base client's operations for SPOT instruments.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace exchange_v2::okex::v1::okex_v1_spot {

class OkexSpot : public okex_v1_base::OkexBase {
 public:
  OkexSpot(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
           std::optional<std::string> api_key_id)
      : OkexBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "spot";
    inst_type = "SPOT";
  }
};

}  // namespace exchange_v2::okex::v1::okex_v1_spot
