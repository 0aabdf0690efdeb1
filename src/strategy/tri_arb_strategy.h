// The runner of triangular arbitrage: one spot leg and two contract legs.
// It checks the legs, reads the three pair configurations and builds the
// implementation when the coins form a triangle; legs whose coins form none
// are refused as a parameter error. While no implementation exists, every
// command that needs one tries the whole initialisation again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::tri_arb_strategy {

using lib::Json;

inline constexpr std::string_view SPOT_FUTURE_TRI_ARB = "SpotFutureTriArb";

// Registers the triangle class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

// Whether the primary, secondary and tertiary records are a spot pair and two
// contracts; throws std::invalid_argument when a type is missing or no text.
bool types_supported(const Json& primary, const Json& secondary, const Json& tertiary);
// The class for three records that passed types_supported, by the first
// arrangement of their coins (compared as stored) that matches; absent when
// none does. Throws std::invalid_argument when a coin or the primary's
// currency is missing or no text.
std::optional<std::string> choose_class(const Json& primary, const Json& secondary, const Json& tertiary);
// Whether their coins form a triangle: choose_class finds a class.
bool coins_form_triangle(const Json& primary, const Json& secondary, const Json& tertiary);

class TriArbStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  TriArbStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                 const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // Without an implementation, runs init again (reporting nothing of its own);
  // a command arriving while such an init runs waits for its end instead of
  // starting another.
  asio::awaitable<bool> check_strategy() override;
  // Serves no method of its own.
  asio::awaitable<void> handler_other(Json params) override;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;

 private:
  std::shared_ptr<asio::steady_timer> init_in_flight_;
};

}  // namespace strategy::tri_arb_strategy
