// The engine's one connection to Binance's public spot market streams (the
// combined-stream endpoint), shared by every Binance spot client and by the
// portfolio-margin clients of the margin sub-type. An update goes to the
// handlers of the key that equals its stream name; account events are not
// delivered by stream name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_spot_websocket {

class BinanceSpotWs : public binance_v1_base_websocket::BinanceBaseWs {
 public:
  static constexpr std::string_view socket_name = "binance_spot_ws";

  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit BinanceSpotWs(const lib::Json& params = lib::Json::object());

 protected:
  std::optional<std::string_view> route(const TopLevel& frame, std::string& key) override;
};

}  // namespace exchange_v2::binance::v1::binance_v1_spot_websocket
