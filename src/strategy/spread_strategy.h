// The runner of the spot spread: accepts the instance when its secondary leg
// is a spot pair and builds the one implementation, keyed by the runner's
// strategy key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::spread_strategy {

inline constexpr std::string_view SPOT_SPREAD = "SpotSpread";
inline constexpr std::string_view SPREAD_NOT_SUPPORT_MSG = "暂不支持该类型策略";

// Registers the spot spread class the runner builds.
void register_classes(impl_registry::ImplRegistry& registry);

// The class for the secondary leg's pair record: a spot pair (type compared
// lower-cased) is the only one served; absent otherwise. Throws
// std::invalid_argument when the type is missing or no text.
std::optional<std::string> choose_class(const lib::Json& secondary_conf);

class SpreadStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  SpreadStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type,
                 lib::Json params, const std::shared_ptr<strategy_base::RunnerMaster>& master);

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::spread_strategy
