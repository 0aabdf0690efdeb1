// The engine's one connection to Gate's public spot market stream, shared by
// every Gate spot client of the process: "spot.order_book" (pushes keyed by
// their "s"), "spot.tickers" and "spot.trades" (by their "currency_pair").
#pragma once

#include <string_view>

#include "exchange_v2/gate/v1/gate_v1_base_websocket.h"
#include "lib/json.h"

namespace exchange_v2::gate::v1::gate_v1_spot_websocket {

using gate_v1_base_websocket::Periods;

inline constexpr gate_v1_base_websocket::Channels SPOT_CHANNELS{
    "spot.ping",
    {"spot.order_book", "@depth5@100ms", "s"},
    {"spot.tickers", "@ticker", "currency_pair"},
    {"spot.trades", "@trade", "currency_pair"},
};

class GateSpotWs : public gate_v1_base_websocket::GateBaseWs {
 public:
  static constexpr std::string_view socket_name = "gate_spot_ws";

  // Built through the registry (base_websocket::get_socket) with empty parameters.
  explicit GateSpotWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
};

}  // namespace exchange_v2::gate::v1::gate_v1_spot_websocket
