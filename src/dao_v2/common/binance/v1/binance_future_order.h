// The order object of Binance dated contracts, USDT- and coin-margined alike.
#pragma once

#include "dao_v2/common/binance/v1/binance_contract_order.h"
#include "dao_v2/common/future_base.h"

namespace dao_v2::common::binance::v1::binance_future_order {

class BinanceFutureOrder : public binance_contract_order::BinanceContractOrder<future_base::FutureBase> {
 public:
  // (master, conn_dao, identifier, api_key_id, request_origin, isolated, margin_coin, key_type)
  using BinanceContractOrder::BinanceContractOrder;
};

}  // namespace dao_v2::common::binance::v1::binance_future_order

extern template class dao_v2::common::binance::v1::binance_contract_order::BinanceContractOrder<
    dao_v2::common::future_base::FutureBase>;
