// The Huobi data-access object of the coin-margined perpetual swaps.
#pragma once

#include "dao_v2/exchange/huobipro/v1/contract.h"

namespace dao_v2::exchange::huobipro::v1::coin_swap {

class HuobiproV1CoinSwapDao : public contract::HuobiproV1ContractDao<contract::CoinSwapProduct> {
 public:
  using HuobiproV1ContractDao::HuobiproV1ContractDao;
};

}  // namespace dao_v2::exchange::huobipro::v1::coin_swap
