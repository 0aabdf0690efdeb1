// The runner of two-leg spread arbitrage: checks the two legs, reads both
// pair configurations and chooses, from the product types, quote currencies,
// contract units and base-coin types, which of the nine arbitrage classes
// trades them. Beyond the inherited commands it passes "closePosition" on.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/impl_registry.h"

namespace asio = boost::asio;

namespace strategy::arb_strategy {

using lib::Json;

inline constexpr std::string_view THE_SAME_ORDER_SIDE_MSG = "交易对买卖方向需要相反";
inline constexpr std::string_view CLOSE_POSITION_METHOD = "closePosition";

// Quote currencies taken as one dollar (lower case, exact match).
inline constexpr std::array<std::string_view, 5> support_currency{"usd", "usdt", "busd", "usdc", "fdusd"};

inline constexpr std::string_view SPOT_SPOT_HEDGE = "SpotSpotHedge";
inline constexpr std::string_view STATISTICAL_SPOT = "StatisticalSpot";
inline constexpr std::string_view FUTURES_COIN = "FuturesCoin";
inline constexpr std::string_view FUTURES_USDT = "FuturesUsdt";
inline constexpr std::string_view FUTURES_USDT_COIN = "FuturesUsdtCoin";
inline constexpr std::string_view POSITIVE_SPOT_FUTURE_USDT = "PositiveSpotFutureUsdt";
inline constexpr std::string_view POSITIVE_SPOT_FUTURE_COIN = "PositiveSpotFutureCoin";
inline constexpr std::string_view REVERSE_SPOT_FUTURE_USDT = "ReverseSpotFutureUsdt";
inline constexpr std::string_view REVERSE_SPOT_FUTURE_COIN = "ReverseSpotFutureCoin";

// The outcome of the choice: the rule that decided ("A1" ... "D6", or "none"
// for a combination of types no group serves) and the class it names, empty
// when it names none; `is_equal_amount` when the class is built with it.
struct ArbChoice {
  std::string rule;
  std::string class_name;
  std::optional<bool> is_equal_amount;
};

// The choice for the primary and secondary pair records and the primary
// leg's side. Throws std::invalid_argument when a field the rule group must
// read is missing or no text.
ArbChoice choose_class(const Json& primary, const Json& secondary, std::string_view primary_side);

// Builds an arbitrage class from (params, its master, strategy id).
using ArbKindConstructor = std::function<std::shared_ptr<dao_v2::strategy::arbitrage::arbitrage_base::ArbitrageBase>(
    Json params, std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster> master, Json strategy_id)>;

// Registers an arbitrage class under `class_name`: the runner builds it (with
// the choice's "is_equal_amount" when the choice carries one), becomes its
// master and channel, and its "closePosition" reaches the object's close_position.
void add_arbitrage_kind(impl_registry::ImplRegistry& registry, std::string class_name, ArbKindConstructor construct);

template <class Kind>
void add_arbitrage_kind(impl_registry::ImplRegistry& registry, std::string class_name) {
  add_arbitrage_kind(registry, std::move(class_name),
                     [](Json params, std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster> master,
                        Json strategy_id) {
                       return std::make_shared<Kind>(std::move(params), std::move(master), std::move(strategy_id));
                     });
}

class ArbStrategy : public empt_strategy_v1::EmptyStrategyV1 {
 public:
  ArbStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
              const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // "closePosition" goes to the implementation's close_position; any other method is refused.
  asio::awaitable<void> handler_other(Json params) override;

 protected:
  asio::awaitable<void> prepare(bool is_continue) override;
};

}  // namespace strategy::arb_strategy
