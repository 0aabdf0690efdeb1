// The Binance COIN-M futures request client of one pair and one API key: the
// futures class on the COIN-M table; its account configuration is the
// portfolio-account query of the Binance base.
#pragma once

#include "exchange_v2/binance/v1/binance_v1_future.h"

namespace exchange_v2::binance::v1::binance_v1_coin {

using BinanceCoin = binance_v1_future::FutureClient<binance_v1_future::COIN>;

}  // namespace exchange_v2::binance::v1::binance_v1_coin
