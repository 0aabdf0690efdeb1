#include "dao_v2/exchange/bybit/v7/coin.h"

#include "exchange_v2/bybit/v7/bybit_v7_coin.h"

namespace dao_v2::exchange::bybit::v7::coin {

std::shared_ptr<base::BybitV7Client> BybitV7CoinDao::make_client() {
  return std::make_shared<exchange_v2::bybit::v7::bybit_v7_coin::BybitV7Coin>(conn_dao, identifier, symbol, api_key_id);
}

}  // namespace dao_v2::exchange::bybit::v7::coin
