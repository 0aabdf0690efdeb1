// The runner of the one-click funding hedge: the same coin bought on the spot
// market and shorted on the perpetual swap of the same exchange, earning the
// swap's funding. It checks the two legs, chooses one of the four hedges
// (Binance or OKX, USDT- or coin-margined swap), forwards the host's commands
// to it, and keeps the process-wide lock of one hedge per exchange, API key
// and coin together with the list the server's funding report walks.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "strategy/funding_hedge.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"

namespace asio = boost::asio;

namespace strategy::auto_one_strategy {

using lib::Json;

inline constexpr std::string_view BINANCE_SPOT_SWAP_USDT =
    "dao.strategy.auto_for_one.binance.HedgingPositiveSpotSwapUsdt";
inline constexpr std::string_view OKEX_SPOT_SWAP_USDT = "dao.strategy.auto_for_one.okex.HedgingPositiveSpotSwapUsdt";
inline constexpr std::string_view BINANCE_SPOT_SWAP_COIN =
    "dao.strategy.auto_for_one.binance.HedgingPositiveSpotSwapCoin";
inline constexpr std::string_view OKEX_SPOT_SWAP_COIN = "dao.strategy.auto_for_one.okex.HedgingPositiveSpotSwapCoin";

inline constexpr std::string_view BINANCE_MARKET = "binance";
inline constexpr std::string_view OKEX_MARKET = "okex";

// Spot quote currencies a coin-margined hedge accepts, per exchange (lower case).
inline constexpr std::array<std::string_view, 5> BINANCE_COIN_MARGIN_CURRENCIES{"usdt", "busd", "usdc", "fdusd",
                                                                                 "usd"};
inline constexpr std::array<std::string_view, 4> OKEX_COIN_MARGIN_CURRENCIES{"usdt", "usdk", "usdc", "usd"};

inline constexpr std::string_view ONLY_RUN_ONE_MSG = "同币种仅能运行一个自动套利程序，请先关闭另一%s套利程序再运行";

// What the runner drives beyond the strategy contract: the hedge's own
// commands and, for the server, its funding figures. A registered class that
// is not one is refused as unsupported.
class AutoHedge : public funding_hedge::FundingHedge {
 public:
  // Only closes from now on, and reports the end of the run as a stop.
  virtual asio::awaitable<void> close_and_exit(Json params) = 0;
  virtual asio::awaitable<void> cancel_close_exit(Json params) = 0;
  virtual asio::awaitable<void> quick_close(Json params) = 0;
  virtual asio::awaitable<void> add_assets(Json params) = 0;
};

// Adds the one-click hedge classes to `registry` under the four class names
// above; start-up calls it with the process's registry.
void register_classes(impl_registry::ImplRegistry& registry);

// The outcome of the choice for two pair records: the hedge class (empty when
// none fits) and, once the legs passed the base-coin test, the primary's
// market and the swap's coin in lower case.
struct AutoOneChoice {
  std::string class_name;
  std::optional<std::string> market;
  std::optional<std::string> coin_key;
};

// Throws the "交易对买卖方向需要相反" error (10014) for a spot leg whose sides are
// not opposite, std::invalid_argument when a field it must read is missing.
AutoOneChoice choose_class(const Json& params, const Json& primary_conf, const Json& secondary_conf);

class AutoOneStrategy : public strategy_base::StrategyBase {
 public:
  AutoOneStrategy(strategy_base::ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
                  const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // `is_continue` is not read. Raises 10013, 10014, 10015, or what the hedge's init raises.
  asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false) override;
  // Takes the lock of (market, api key, coin) and enters the hedge in the
  // funding report; a refusal (10015, 10027) changes nothing.
  asio::awaitable<bool> lock_strategy() override;
  // Gives back only what this runner took; never fails.
  asio::awaitable<void> unlock_strategy() override;
  asio::awaitable<void> close_exit(Json params = nullptr, bool is_send = true) override;
  asio::awaitable<void> cancel_close_exit(Json params = nullptr, bool is_send = true) override;
  asio::awaitable<void> quick_close(Json params = nullptr, bool is_send = true) override;
  asio::awaitable<void> add_assets(Json params = nullptr, bool is_send = true) override;
  asio::awaitable<void> reset_strategy_conf(Json params = nullptr) override;

  std::optional<std::string> market;
  std::optional<std::string> coin_key;
  std::optional<std::string> api_key;

  const impl_registry::ImplRegistry* implementations = &impl_registry::registry();

 protected:
  // The base's upload plus the runner's API key id and market.
  asio::awaitable<bool> connect_send_upload_impl(Json info, std::string info_type) override;

 private:
  // The strategy seen as a hedge; refused when it is none.
  AutoHedge& hedge() const;
  std::string id_text() const;
};

}  // namespace strategy::auto_one_strategy
