// Gate's public futures market stream for perpetual contracts, one
// connection per settlement currency, shared by every perpetual client of
// that currency: "futures.order_book", "futures.tickers" and
// "futures.trades", pushes keyed by their "contract" (tickers and trades come
// as lists, keyed by their first item's).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "exchange/base_websocket.h"
#include "exchange_v2/gate/v1/gate_v1_base_websocket.h"
#include "lib/json.h"

namespace exchange_v2::gate::v1::gate_v1_swap_websocket {

using gate_v1_base_websocket::Periods;

inline constexpr gate_v1_base_websocket::Channels FUTURES_CHANNELS{
    "futures.ping",
    {"futures.order_book", "@depth5", "contract"},
    {"futures.tickers", "@ticker", "contract"},
    {"futures.trades", "@trade", "contract"},
};

// The endpoint of a settlement currency: "usdt" and "btc" their own (exactly
// so written), anything else the general one.
std::string_view endpoint_of(const lib::Json& settle);

class GateSwapWs : public gate_v1_base_websocket::GateBaseWs {
 public:
  static constexpr std::string_view socket_name = "gate_swap_ws";

  // Built through join with {"settle": <currency>}.
  explicit GateSwapWs(const lib::Json& params = lib::Json::object(), Periods periods = {});
};

// The registry holds one socket per settlement currency, under its own name.
std::string registry_name(std::string_view settle);
// The socket of `settle` in `registry`, built on its first user; `user` becomes one of its users.
std::shared_ptr<GateSwapWs> join(::exchange::base_websocket::SocketRegistry& registry, std::string_view settle,
                                 const void* user);
// Removes the user; the socket of `settle` closes with its last.
void leave(::exchange::base_websocket::SocketRegistry& registry, std::string_view settle, const void* user);

}  // namespace exchange_v2::gate::v1::gate_v1_swap_websocket
