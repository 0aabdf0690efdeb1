// The OKX dated-futures client: FUTURES instruments, cross margin until its owner says
// otherwise, the fee asked by the underlying its owner sets.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace exchange_v2::okex::v1::okex_v1_future {

class OkexFuture : public okex_v1_base::OkexBase {
 public:
  OkexFuture(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
             std::optional<std::string> api_key_id)
      : OkexBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "future";
    margin_type = "cross";
    inst_type = "FUTURES";
    underlying.reset();
  }

  const okex_v1_base::rt::Table& operations() const override { return okex_v1_base::underlying_fee_table(); }
};

}  // namespace exchange_v2::okex::v1::okex_v1_future
