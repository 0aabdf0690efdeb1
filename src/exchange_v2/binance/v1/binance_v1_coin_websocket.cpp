#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"

#include "conf/exchange_domain.h"

namespace exchange_v2::binance::v1::binance_v1_coin_websocket {

BinanceCoinWs::BinanceCoinWs(const lib::Json& params) : BinanceBaseWs(params) {
  url = std::string(conf::exchange_domain::BINANCE_COIN_WS_DOMAIN);
}

std::optional<std::string_view> BinanceCoinWs::route(const TopLevel& frame, std::string& key) {
  return route_by_event(frame, key);
}

}  // namespace exchange_v2::binance::v1::binance_v1_coin_websocket
