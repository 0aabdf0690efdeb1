#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"

#include "conf/exchange_domain.h"

namespace exchange_v2::binance::v1::binance_v1_coin_websocket {

BinanceCoinWs::BinanceCoinWs(const lib::Json& params)
    : BinanceFutureWs(params, conf::exchange_domain::BINANCE_COIN_WS_DOMAIN) {}

}  // namespace exchange_v2::binance::v1::binance_v1_coin_websocket
