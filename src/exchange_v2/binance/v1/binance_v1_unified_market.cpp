// The portfolio-margin client's market socket: the shared public socket of
// its sub-type. The margin sub-type trades spot pairs, so it takes the spot
// streams, keys and records.
#include "conf/constant_config.h"
#include "exchange/base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"

namespace exchange_v2::binance::v1::binance_v1_unified {

namespace registry = ::exchange::base_websocket;
using binance_v1_coin_websocket::BinanceCoinWs;
using binance_v1_spot_websocket::BinanceSpotWs;
using binance_v1_usdt_websocket::BinanceUsdWs;
using conf::constant_config::BINANCE_UNIFIED_COIN_TYPE;
using conf::constant_config::BINANCE_UNIFIED_MARGIN_TYPE;
using conf::constant_config::BINANCE_UNIFIED_USDT_TYPE;

BinanceUnified::MarketForm BinanceUnified::market_form() const {
  if (sub_api_type == BINANCE_UNIFIED_MARGIN_TYPE) {
    return {binance_v1_market::Streams::spot, &binance_v1_market_parse::SPOT_BOOK, true};
  }
  return {binance_v1_market::Streams::futures, &binance_v1_market_parse::FUTURES_BOOK, false};
}

void BinanceUnified::init_socket() {
  SocketDao::init_socket();
  if (market_socket || !sub_market) return;
  if (sub_api_type == BINANCE_UNIFIED_USDT_TYPE) {
    market_socket = registry::get_socket<BinanceUsdWs>(sockets(), lib::Json::object(), this);
  } else if (sub_api_type == BINANCE_UNIFIED_COIN_TYPE) {
    market_socket = registry::get_socket<BinanceCoinWs>(sockets(), lib::Json::object(), this);
  } else if (sub_api_type == BINANCE_UNIFIED_MARGIN_TYPE) {
    market_socket = registry::get_socket<BinanceSpotWs>(sockets(), lib::Json::object(), this);
  }
}

void BinanceUnified::close() {
  SocketDao::close();
  leave_socket(BinanceUsdWs::socket_name);
  leave_socket(BinanceCoinWs::socket_name);
  leave_socket(BinanceSpotWs::socket_name);
}

}  // namespace exchange_v2::binance::v1::binance_v1_unified
