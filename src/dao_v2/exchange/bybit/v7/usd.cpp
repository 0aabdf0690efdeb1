#include "dao_v2/exchange/bybit/v7/usd.h"

#include "exchange_v2/bybit/v7/bybit_v7_usd.h"

namespace dao_v2::exchange::bybit::v7::usd {

std::shared_ptr<base::BybitV7Client> BybitV7UsdDao::make_client() {
  return std::make_shared<exchange_v2::bybit::v7::bybit_v7_usd::BybitV7Usd>(conn_dao, identifier, symbol, api_key_id);
}

}  // namespace dao_v2::exchange::bybit::v7::usd
