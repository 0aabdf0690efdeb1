#include "dao_v2/exchange/bybit/v7/coin.h"

#include "exchange_v2/bybit/v7/bybit_v7_base.h"

namespace dao_v2::exchange::bybit::v7::coin {

std::shared_ptr<base::BybitV7Client> BybitV7CoinDao::make_client() {
  namespace client = exchange_v2::bybit::v7::bybit_v7_base;
  return std::make_shared<client::BybitV7Base>(client::BYBIT_V7_COIN, conn_dao, identifier, symbol, api_key_id);
}

}  // namespace dao_v2::exchange::bybit::v7::coin
