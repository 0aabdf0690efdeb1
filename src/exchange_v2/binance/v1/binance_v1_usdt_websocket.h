// The engine's one connection to Binance's public USD-M futures market
// streams, shared by every USD-M client of the process. Commands are those of
// every Binance market socket; an event goes to the key made of its type and
// lower-case symbol ("depth:btcusdt", "ticker:...", "trade:...").
#pragma once

#include <string_view>

#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_usdt_websocket {

class BinanceUsdWs : public binance_v1_base_websocket::BinanceFutureWs {
 public:
  static constexpr std::string_view socket_name = "binance_usdt_ws";

  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit BinanceUsdWs(const lib::Json& params = lib::Json::object());
};

}  // namespace exchange_v2::binance::v1::binance_v1_usdt_websocket
