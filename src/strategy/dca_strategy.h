// The runner of dollar-cost averaging: picks the spot or the USD-margined
// futures implementation from the pair's configuration and passes the host's
// external signals on to it.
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

namespace strategy::dca_strategy {

using lib::Json;

inline constexpr std::string_view SPOT_DCA = "SpotDCA";
inline constexpr std::string_view USD_FUTURE_DCA = "UsdFutureDCA";

// One row of the choice: the pair type (lower case), whether the contract
// must be counted in its coin, and the class that serves it.
struct DcaRule {
  std::string_view type;
  bool unit_is_coin;
  std::string_view class_name;
};
// First matching row wins; coin-margined contracts and other types match none.
inline constexpr std::array<DcaRule, 3> DCA_RULES{{
    {"spot", false, SPOT_DCA},
    {"future", true, USD_FUTURE_DCA},
    {"swap", true, USD_FUTURE_DCA},
}};

// The class for a pair configuration record; absent when none serves it.
// Throws std::invalid_argument when a field it must read is missing or no text.
std::optional<std::string> choose_class(const Json& pair_config);

// Registers the spot and the USD-margined futures classes.
void register_classes(impl_registry::ImplRegistry& registry);

class DcaStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  DcaStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
              const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // "signal" goes to the implementation's handler_signal; any other method is refused.
  asio::awaitable<void> handler_other(Json params) override;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::dca_strategy
