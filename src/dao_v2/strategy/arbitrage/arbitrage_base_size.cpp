// The log line of a transfer between the legs' accounts.

#include "conf/log_key.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

void ArbitrageBase::send_transfer(const OrderPtr& from_order, const OrderPtr& to_order, const Json& number_,
                                  const std::string& currency) const {
  const common::multi_leg::TransferLine line =
      common::multi_leg::transfer_line(*from_order, *to_order, number_, currency);
  from_order->send_log(Json(std::string(conf::log_key::TRANSFER)), std::nullopt, "log", line.params, line.text);
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
