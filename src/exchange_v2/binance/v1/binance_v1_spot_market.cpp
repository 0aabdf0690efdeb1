// The Binance spot client's market socket: the process's one BinanceSpotWs.
#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"

namespace exchange_v2::binance::v1::binance_v1_spot {

using binance_v1_spot_websocket::BinanceSpotWs;

void BinanceSpot::init_socket() {
  SocketDao::init_socket();
  if (!market_socket && sub_market) {
    market_socket = ::exchange::base_websocket::get_socket<BinanceSpotWs>(sockets(), lib::Json::object(), this);
  }
}

void BinanceSpot::close() {
  SocketDao::close();
  leave_socket(BinanceSpotWs::socket_name);
}

}  // namespace exchange_v2::binance::v1::binance_v1_spot
