#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"

#include "conf/exchange_domain.h"

namespace exchange_v2::binance::v1::binance_v1_usdt_websocket {

BinanceUsdWs::BinanceUsdWs(const lib::Json& params)
    : BinanceFutureWs(params, conf::exchange_domain::BINANCE_USD_WS_DOMAIN) {}

}  // namespace exchange_v2::binance::v1::binance_v1_usdt_websocket
