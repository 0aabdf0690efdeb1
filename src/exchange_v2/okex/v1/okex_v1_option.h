// The OKX options client: OPTION instruments; the fee is asked by instrument id.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace exchange_v2::okex::v1::okex_v1_option {

class OkexOption : public okex_v1_base::OkexBase {
 public:
  OkexOption(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
             std::optional<std::string> api_key_id)
      : OkexBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "option";
    inst_type = "OPTION";
    underlying.reset();
  }
};

}  // namespace exchange_v2::okex::v1::okex_v1_option
