// The OKX option data-access object: what every OKX derivative object has
// (contract.h), with the option order body and the option partner code. It
// keeps no leverage and offers no position mode, leverage or margin mode:
// those hooks stay the core's. The factory builds it for an option pair,
// although no order object trades options.
#pragma once

#include <optional>
#include <string>

#include "dao_v2/exchange/okex/v1/contract.h"
#include "dao_v2/exchange/option.h"
#include "lib/json.h"

namespace dao_v2::exchange::okex::v1::option {

using lib::Json;

class OKExV1OptionDao
    : public contract::OkexDerivativeDao<::dao_v2::exchange::option::OptionDao, contract::OKEX_OPTION> {
 public:
  OKExV1OptionDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id, const Json& isolated = nullptr);

 protected:
  Json order_body(const contract::OrderIntent& intent) const override;
  bool refuses_spot_mode() const override { return false; }
};

}  // namespace dao_v2::exchange::okex::v1::option
