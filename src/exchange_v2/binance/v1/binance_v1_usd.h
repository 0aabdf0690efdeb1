// The Binance USD-M futures request client of one pair and one API key: the
// futures class on the USD-M table, which adds the USD-M account
// configuration, the symbol's leverage and the multi-assets mode.
#pragma once

#include "exchange_v2/binance/v1/binance_v1_future.h"

namespace exchange_v2::binance::v1::binance_v1_usd {

using BinanceUsd = binance_v1_future::FutureClient<binance_v1_future::USD>;

}  // namespace exchange_v2::binance::v1::binance_v1_usd
