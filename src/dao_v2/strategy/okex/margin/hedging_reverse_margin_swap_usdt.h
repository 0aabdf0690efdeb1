// The reverse margin-to-swap hedge on OKX: short the coin on an OKX margin
// pair against a long USDT-margined OKX perpetual of the same coin. The
// margin leg kind (its sell loop with borrowing, its bookkeeping, its rounds)
// is the Binance hedge's and shared with it; what OKX adds is here: the
// margin currency of the margin pair's orders, the account-level check at
// the start (only the single-currency margin levels 2 and 3 can carry the
// hedge), and the residual close of a finished closing against the short
// liability read from the account.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/binance/margin/hedging_reverse_margin_swap_usdt.h"
#include "lib/json.h"

namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt {

namespace asio = boost::asio;
using lib::Json;
using MarginSwapHedge = binance::margin::hedging_reverse_margin_swap_usdt::HedgingReverseMarginSwapUsdt;
using common::hedging_base::HedgeLeg;
using exceptions::strategy_contract::StrategyMaster;

inline constexpr std::string_view ACCOUNT_CONF_FORMAT_LOG = "账户配置数据解析失败";
inline constexpr std::string_view SINGLE_CURRENCY_ONLY_LOG = "OK反向套利仅支持单币种保证金模式";
inline constexpr std::string_view POSITION_CLOSE_LOG = "进行仓位市价全平";
// The margin currency of the OKX margin pair's orders.
inline constexpr std::string_view MARGIN_CCY = "USDT";
inline constexpr std::string_view SELLABLE_SHORT_LOG = "当前可开仓数量不足 %s";
// A local log line: a pass refused for want of any leg minimum.
inline constexpr std::string_view NO_MINIMUM_LOG = "no leg reports a minimum order: no %s this pass";
// Reads of the account configuration before the check gives up.
inline constexpr int ACCOUNT_CONF_ATTEMPTS = 5;
// Reads of the liability after a buy-back before the settlement gives up.
inline constexpr int LIABILITY_READS = 5;

// The account level of a configuration record's first entry as "2" or "3";
// "" when the level is none of 2, "2", 3, "3"; none when the record has no
// level to read (no "info" list, an empty one, no "acctLv").
std::optional<std::string> account_level(const Json& data);

class HedgingReverseMarginSwapUsdt : public MarginSwapHedge {
 public:
  HedgingReverseMarginSwapUsdt(Json params, std::weak_ptr<StrategyMaster> master, Json spot_currency = nullptr);

  // The margin hedge's init, with figures of 0 or less refused as parameter
  // errors and the margin pair's orders in USDT margin.
  asio::awaitable<void> init(bool is_continue) override;
  // Both legs' account settings, then the margin account's level, read up to
  // five times a second apart while the run is up; false (logged) on failure.
  asio::awaitable<bool> init_set_okex();
  // A finished closing with the leg's "position_close": the margin position
  // closed at market while the account still shows a short liability.
  asio::awaitable<bool> residual_close();

  runtime::run_steps::Steps start_steps(HedgeRun& run) override;
  runtime::run_steps::Steps wind_down_steps(HedgeRun& run) override;
  // A failed run told to the runner: processError through the primary leg
  // and the close report with it.
  asio::awaitable<void> report_failure(std::exception_ptr failure) override;

  // The OKX account level of the margin account: "2" or "3".
  std::string account_type = "2";
  // Seconds the account is given to book a buy-back before its liability is read.
  double before_check_position_interval = 1;
  bool primary_is_first = true;
  bool secondary_is_first = true;

 protected:
  // The OKX margin leg opens its funds at its full leverage.
  double margin_capacity_factor(const HedgeLeg& margin) const override;
  asio::awaitable<void> open_round(bool is_high, double primary_price, double secondary_price,
                                   std::optional<double> cancel_ratio) override;
  asio::awaitable<void> close_round(bool is_high, double primary_price, double secondary_price,
                                    std::optional<double> cancel_ratio) override;
  // Where the margin leg's liability is read: the short position's on the
  // single-currency level and on isolated margin, the coin's debt otherwise.
  bool liability_on_position(const HedgeLeg& margin) const;
  asio::awaitable<Json> margin_liability(HedgeLeg& margin, bool is_update);
  // After a buy-back that filled: the liability read again (up to five
  // times a second apart) and a repayment short of the bought coin by less
  // than the fee allowance carried to the margin leg's next round.
  asio::awaitable<void> settle_liability(HedgeLeg& margin, const Json& margin_response, const Json& before_need_repay);
  // True, logged, when `minimum` is none: the round is not placed.
  bool minimum_missing(bool is_open, const std::optional<double>& minimum) const;
  HedgeLeg& margin_leg() { return high ? primary : secondary; }
  Json failure_params(const std::string& message) const;
  // The inner error's line through the primary leg, to the host; its message.
  std::string tell_inner_error(const std::exception_ptr& failure) const;
  // `body`'s result; false after any failure but a cancellation, told as the inner error.
  asio::awaitable<bool> guarded(asio::awaitable<bool> body);
  asio::awaitable<bool> account_check();
  asio::awaitable<bool> settle_residual();
};

}  // namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt
