// The OKX margin client: MARGIN instruments, cross margin until its owner says otherwise.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace exchange_v2::okex::v1::okex_v1_margin {

class OkexMargin : public okex_v1_base::OkexBase {
 public:
  OkexMargin(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
             std::optional<std::string> api_key_id)
      : OkexBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "margin";
    margin_type = "cross";
    inst_type = "MARGIN";
  }
};

}  // namespace exchange_v2::okex::v1::okex_v1_margin
