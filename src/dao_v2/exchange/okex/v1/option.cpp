#include "dao_v2/exchange/okex/v1/option.h"

#include <utility>

namespace dao_v2::exchange::okex::v1::option {

OKExV1OptionDao::OKExV1OptionDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id, const Json& isolated)
    : OkexDerivativeDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id), isolated,
                        contract::Product::option) {}

Json OKExV1OptionDao::order_body(const contract::OrderIntent& intent) const {
  return exchange_v2::okex::v1::okex_v1_order_params::option_order_body(intent, isolated, account_type);
}

}  // namespace dao_v2::exchange::okex::v1::option
