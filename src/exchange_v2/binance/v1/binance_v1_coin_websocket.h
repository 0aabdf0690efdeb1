// The engine's one connection to Binance's public COIN-M futures market
// streams. Commands are those of every Binance market socket; an event goes
// to the key made of its type and symbol ("depth:btcusdt", "ticker:...",
// "trade:...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_coin_websocket {

class BinanceCoinWs : public binance_v1_base_websocket::BinanceBaseWs {
 public:
  static constexpr std::string_view socket_name = "binance_coin_ws";

  explicit BinanceCoinWs(const lib::Json& params = lib::Json::object());

 protected:
  std::optional<std::string_view> route(const TopLevel& frame, std::string& key) override;
};

}  // namespace exchange_v2::binance::v1::binance_v1_coin_websocket
