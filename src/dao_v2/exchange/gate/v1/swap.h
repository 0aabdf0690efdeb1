// The Gate data-access object of perpetual contracts, settled in USDT or BTC.
#pragma once

#include "dao_v2/exchange/gate/v1/contract.h"

namespace dao_v2::exchange::gate::v1::swap {

class GateV1SwapDao : public contract::GateV1ContractDao<contract::SwapProduct> {
 public:
  using GateV1ContractDao::GateV1ContractDao;
};

}  // namespace dao_v2::exchange::gate::v1::swap
