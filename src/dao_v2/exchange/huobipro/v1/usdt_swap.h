// The Huobi data-access object of the USDT-margined perpetual swap, also serving a future counted in its base coin.
#pragma once

#include "dao_v2/exchange/huobipro/v1/contract.h"

namespace dao_v2::exchange::huobipro::v1::usdt_swap {

class HuobiproV1UsdSwapDao : public contract::HuobiproV1ContractDao<contract::UsdtSwapProduct> {
 public:
  using HuobiproV1ContractDao::HuobiproV1ContractDao;
};

}  // namespace dao_v2::exchange::huobipro::v1::usdt_swap
