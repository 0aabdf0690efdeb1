#include "dao_v2/common/binance/v1/binance_future_order.h"

// Built once here; the header declares it extern.
template class dao_v2::common::binance::v1::binance_contract_order::BinanceContractOrder<
    dao_v2::common::future_base::FutureBase>;
