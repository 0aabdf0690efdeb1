// The Gate data-access object of delivery futures.
#pragma once

#include "dao_v2/exchange/gate/v1/contract.h"

namespace dao_v2::exchange::gate::v1::future {

class GateV1FutureDao : public contract::GateV1ContractDao<contract::FutureProduct> {
 public:
  using GateV1ContractDao::GateV1ContractDao;
};

}  // namespace dao_v2::exchange::gate::v1::future
