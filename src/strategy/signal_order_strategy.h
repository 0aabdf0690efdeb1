// The runner of signal-triggered orders: picks the spot, USDT-margined or
// coin-margined implementation from the pair's configuration and passes the
// host's signals on to it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::signal_order_strategy {

using lib::Json;

inline constexpr std::string_view SIGNAL_ORDER_SPOT = "SignalOrderSpot";
inline constexpr std::string_view SIGNAL_ORDER_USD_FUTURES = "SignalOrderUsdFutures";
inline constexpr std::string_view SIGNAL_ORDER_COIN_FUTURES = "SignalOrderCoinFutures";

// The class for the host's parameters and the pair's configuration record;
// absent when none serves them (margin, from the parameters or the pair,
// never is). Throws std::invalid_argument when a field it must read is
// missing or no text.
std::optional<std::string> choose_class(const Json& params, const Json& pair_config);

// Registers the three classes, so the runner builds the one it chooses.
void register_classes(impl_registry::ImplRegistry& registry);

class SignalOrderStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  SignalOrderStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                      const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // "signal" goes to the implementation's handler_signal; any other method is refused.
  asio::awaitable<void> handler_other(Json params) override;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::signal_order_strategy
