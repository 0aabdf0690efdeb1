// The OKX dated futures data-access object: the contract object its twin,
// the perpetual swap, is made of, on the dated-futures product layer, with
// the futures partner code. It has no funding hooks.
#pragma once

#include <optional>
#include <string>

#include "dao_v2/exchange/future.h"
#include "dao_v2/exchange/okex/v1/contract.h"
#include "lib/json.h"

namespace dao_v2::exchange::okex::v1::future {

using lib::Json;

class OKExV1FutureDao
    : public contract::OkexContractDao<::dao_v2::exchange::future::FutureDao, contract::OKEX_FUTURE> {
 public:
  OKExV1FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id, const Json& isolated = nullptr);
};

}  // namespace dao_v2::exchange::okex::v1::future
