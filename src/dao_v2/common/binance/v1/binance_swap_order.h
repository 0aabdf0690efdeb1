// The order object of Binance perpetual contracts, USDT- and coin-margined alike.
#pragma once

#include "dao_v2/common/binance/v1/binance_contract_order.h"
#include "dao_v2/common/swap_base.h"

namespace dao_v2::common::binance::v1::binance_swap_order {

class BinanceSwapOrder : public binance_contract_order::BinanceContractOrder<swap_base::SwapBase> {
 public:
  // (master, conn_dao, identifier, api_key_id, request_origin, isolated, margin_coin, key_type)
  using BinanceContractOrder::BinanceContractOrder;
};

}  // namespace dao_v2::common::binance::v1::binance_swap_order

extern template class dao_v2::common::binance::v1::binance_contract_order::BinanceContractOrder<
    dao_v2::common::swap_base::SwapBase>;
