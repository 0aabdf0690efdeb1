// The runner of the first-generation two-leg hedges, on the plain runner
// base: from the legs' sides and pair configurations it chooses one of the
// spot-against-contract, margin-against-swap and contract-against-contract
// hedges. Nothing of its initialisation is caught or reported by the runner.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"

namespace asio = boost::asio;

namespace strategy::three_strategy {

using lib::Json;

// Quote currencies taken as one dollar (lower case, exact match).
inline constexpr std::array<std::string_view, 5> allow_currency_list{"usd", "usdt", "busd", "fdusd", "usdc"};

inline constexpr std::string_view HEDGING_POSITIVE_SPOT_SWAP_USDT = "HedgingPositiveSpotSwapUsdt";
inline constexpr std::string_view HEDGING_REVERSE_SPOT_SWAP_USDT = "HedgingReverseSpotSwapUsdt";
inline constexpr std::string_view HEDGING_POSITIVE_SPOT_SWAP_COIN = "HedgingPositiveSpotSwapCoin";
inline constexpr std::string_view HEDGING_REVERSE_SPOT_SWAP_COIN = "HedgingReverseSpotSwapCoin";
inline constexpr std::string_view HEDGING_POSITIVE_SPOT_FUTURE_USDT = "HedgingPositiveSpotFutureUsdt";
inline constexpr std::string_view HEDGING_REVERSE_SPOT_FUTURE_USDT = "HedgingReverseSpotFutureUsdt";
inline constexpr std::string_view HEDGING_POSITIVE_SPOT_FUTURE_COIN = "HedgingPositiveSpotFutureCoin";
inline constexpr std::string_view HEDGING_REVERSE_SPOT_FUTURE_COIN = "HedgingReverseSpotFutureCoin";
inline constexpr std::string_view HEDGING_FUTURES_COIN = "HedgingFuturesCoin";
inline constexpr std::string_view HEDGING_FUTURES_USDT = "HedgingFuturesUsdt";
inline constexpr std::string_view HEDGING_USDT_COIN = "HedgingUsdtCoin";
// Two modules define a class of this name: each is registered under its module.
inline constexpr std::string_view BINANCE_REVERSE_MARGIN_SWAP_USDT =
    "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt";
inline constexpr std::string_view OKEX_REVERSE_MARGIN_SWAP_USDT = "dao_v2.strategy.okex.HedgingReverseMarginSwapUsdt";

// The outcome of the choice: the rule that decided, the class it names (empty
// for none) and whether the class takes the spot leg's currency as its third
// argument ("spot_currency" of the construction options).
struct ThreeChoice {
  std::string rule;
  std::string class_name;
  Json options = Json::object();
};

// The choice for the host's parameters and the two legs' pair records. Throws
// the "交易对买卖方向需要相反" error (10014) for a spot leg whose sides are not
// opposite, std::invalid_argument when a field it must read is missing or no text.
ThreeChoice choose_class(const Json& params, const Json& primary_conf, const Json& secondary_conf);

// Registers the hedge classes the engine ships, so the runner builds the one
// it chooses (with the spot leg's quote currency).
void register_classes(impl_registry::ImplRegistry& registry);

class ThreeStrategy : public strategy_base::StrategyBase {
 public:
  ThreeStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // `is_continue` reaches the implementation's init; errors pass unchanged, with no report.
  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false) override;
  asio::awaitable<void> reset_strategy_conf(Json params = nullptr) override;

  const impl_registry::ImplRegistry* implementations = &impl_registry::registry();
};

}  // namespace strategy::three_strategy
