// The Huobi data-access object of the coin-margined dated futures.
#pragma once

#include "dao_v2/exchange/huobipro/v1/contract.h"

namespace dao_v2::exchange::huobipro::v1::coin_future {

class HuobiproV1CoinFutureDao : public contract::HuobiproV1ContractDao<contract::CoinFutureProduct> {
 public:
  using HuobiproV1ContractDao::HuobiproV1ContractDao;
};

}  // namespace dao_v2::exchange::huobipro::v1::coin_future
