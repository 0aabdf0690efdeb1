// The runner of script-driven strategies: picks the spot or the futures
// implementation from the pair's type, relays the host's position commands and
// signals, and keeps the running strategy reachable under its script id so
// that the user's script can query it.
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

namespace strategy::customize_strategy {

using lib::Json;

inline constexpr std::string_view SPOT_CUSTOMIZE = "SpotCustomize";
inline constexpr std::string_view FUTURES_CUSTOMIZE = "FuturesCustomize";

struct CustomizeRule {
  std::string_view type;  // lower case
  std::string_view class_name;
};
inline constexpr std::array<CustomizeRule, 3> CUSTOMIZE_RULES{{
    {"spot", SPOT_CUSTOMIZE},
    {"future", FUTURES_CUSTOMIZE},
    {"swap", FUTURES_CUSTOMIZE},
}};

// The classes this runner builds: the runner drives each as any
// second-generation strategy and reaches its position commands and its
// script's requests through the optional operations.
void register_classes(impl_registry::ImplRegistry& registry);

// The class for a pair configuration record; absent when none serves it.
// Throws std::invalid_argument when the record has no "type" text.
std::optional<std::string> choose_class(const Json& pair_config);

class CustomizeStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  CustomizeStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                    const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // After the report, the runner is registered under its script id.
  asio::awaitable<void> start_response(Json params = nullptr) override;
  // After the report, whatever runner is registered under the script id is removed.
  asio::awaitable<void> close_response(std::optional<bool> is_stop = std::nullopt, Json stop_params = nullptr) override;
  // "closePosition", "addPosition", "signal" and "cancelTpsl"; others are refused.
  asio::awaitable<void> handler_other(Json params) override;
  // The implementation answers the script itself; any failure is dropped unanswered.
  asio::awaitable<void> handler_script_request(strategy_base::ChannelPtr conn_dao, Json params) override;

  // The script id ("strategyHash" of the parameters).
  std::string strategy_hash;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::customize_strategy
