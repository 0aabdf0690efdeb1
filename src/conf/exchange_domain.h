// Public market-data websocket endpoints of the exchanges. REST requests go to
// the host as request descriptors, so no REST address is kept here.
#pragma once

#include <string_view>

namespace conf::exchange_domain {

// Combined-stream form.
inline constexpr std::string_view BINANCE_SPOT_WS_DOMAIN = "wss://stream.binance.com:9443/stream";
// Raw-stream form, USD-M futures.
inline constexpr std::string_view BINANCE_USD_WS_DOMAIN = "wss://fstream.binance.com/ws";
// Raw-stream form, COIN-M futures.
inline constexpr std::string_view BINANCE_COIN_WS_DOMAIN = "wss://dstream.binance.com/ws";
inline constexpr std::string_view BITGET_FUTURE_DOMAIN = "wss://ws.bitget.com/mix/v1/stream";
inline constexpr std::string_view BITGET_SPOT_DOMAIN = "wss://ws.bitget.com/spot/v1/stream";
// Gate answers on the path with its final slash.
inline constexpr std::string_view GATE_SPOT_DOMAIN = "wss://api.gateio.ws/ws/v4/";
// Gate's public futures streams, one endpoint per settlement currency; the
// general one serves the BTC-settled contracts.
inline constexpr std::string_view GATE_FUTURES_USDT_DOMAIN = "wss://fx-ws.gateio.ws/v4/ws/usdt";
inline constexpr std::string_view GATE_FUTURES_BTC_DOMAIN = "wss://fx-ws.gateio.ws/v4/ws/btc";
inline constexpr std::string_view GATE_FUTURES_DOMAIN = "wss://fx-ws.gateio.ws/v4/ws";
inline constexpr std::string_view HUOBI_SPOT_DOMAIN = "wss://api.huobi.pro/ws";
inline constexpr std::string_view OKEX_DOMAIN = "wss://ws.okx.com:8443/ws/v5/public";
inline constexpr std::string_view PIONEX_DOMAIN = "wss://ws.pionex.com/wsPub";

}  // namespace conf::exchange_domain
