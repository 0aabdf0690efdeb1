#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"

#include "conf/exchange_domain.h"

namespace exchange_v2::binance::v1::binance_v1_usdt_websocket {

BinanceUsdWs::BinanceUsdWs(const lib::Json& params) : BinanceBaseWs(params) {
  url = std::string(conf::exchange_domain::BINANCE_USD_WS_DOMAIN);
}

std::optional<std::string_view> BinanceUsdWs::route(const TopLevel& frame, std::string& key) {
  return route_by_event(frame, key);
}

}  // namespace exchange_v2::binance::v1::binance_v1_usdt_websocket
