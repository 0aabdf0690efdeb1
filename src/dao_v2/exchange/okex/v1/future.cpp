#include "dao_v2/exchange/okex/v1/future.h"

#include <utility>

namespace dao_v2::exchange::okex::v1::future {

OKExV1FutureDao::OKExV1FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id, const Json& isolated)
    : OkexContractDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id), isolated,
                      contract::Product::future) {}

}  // namespace dao_v2::exchange::okex::v1::future
