// The order object of OKX option pairs; the factory builds none.
// Its opening checks and its largest opening size rest on the largest order
// the exchange reports for the account on each side, not on the free
// margin: it reads no balance and no leverage. Closings follow its base.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/okex/v1/okex_order_size.h"
#include "dao_v2/common/option_base.h"

namespace dao_v2::common::okex::v1::okex_option_order {

class OKExOptionOrder : public okex_order_size::ExchangeSizedOrder<option_base::OptionBase> {
 public:
  OKExOptionOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                  std::optional<std::string> api_key_id, std::string request_origin, lib::Json isolated,
                  std::optional<std::string> margin_coin);
};

}  // namespace dao_v2::common::okex::v1::okex_option_order
