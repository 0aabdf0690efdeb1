// The engine of the second-generation one-click funding hedge on Binance: a
// configuration of the two-leg hedge engine (common/hedging_base, itself a
// policy over the spread body) with its own settings, checks and reports.
//
// What it keeps of the engine: the two legs and their order objects, the run
// core (start and exit tables, the task group, the clocks), the order lock,
// the book subscriptions, the leg switch, the periodic funding refresh and
// equal sizing. What it says itself:
//   - its parameters: spread thresholds, funding thresholds, the amount of one
//     order and the total investment (within `max_open_trade` and
//     `max_total_trade`), the distance to liquidation, close-only and quick
//     close, and each leg's figures of an earlier run;
//   - its spread pass: both ratios of the direction reported together, the
//     close-only stop, fresh books (3 s for the market feed), the funding rate
//     of the swap leg (fed by the funding refresh) and the funding window;
//   - its decisions: the state check, the order lock and one hook per
//     operation. The hooks place nothing here; a failed hook latches the lock
//     and refuses every later decision, while a stop still ends the run;
//   - its reports: the "autoRatio" pair of ratios, the "autoInfo" status
//     record with the funding income and its yield, the condition, fill and
//     transfer notices;
//   - its commands: the live reset, close-and-exit, quick close, their
//     cancel and the raise of the investment (a policy's `change_open_trade`);
//   - the margin-mode step of a policy's set-up (`change_to_crossed`).
//
// No runner builds it; the policy on it (hedging_positive_spot_swap_usdt)
// gives the account set-up and the start sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/hedging_base.h"
#include "lib/json.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_base {

namespace asio = boost::asio;
using common::hedging_base::HedgeLeg;
using common::hedging_base::Operation;
using exceptions::strategy_contract::StrategyMaster;
using lib::Json;

inline constexpr std::string_view STATE_ERROR_LOG = "%s 状态有误 %s %s %s %s";
inline constexpr std::string_view HIGH_RATIO_LOG = "%s high 开仓价差率: %s, 平仓价差率: %s";
inline constexpr std::string_view LOW_RATIO_LOG = "%s low 开仓价差率: %s, 平仓价差率: %s";
inline constexpr std::string_view CANCEL_CLOSE_STOP_ERROR_LOG = "程序退出中，无法进行取消操作";
inline constexpr std::string_view PROCESS_ERROR_LOG = "程序内部有误，%s";

// Raises the refusal CommonException with its message, log key, code and params.
[[noreturn]] void refuse_with(std::string message, std::string_view log_key, Json code,
                              Json params = Json::object());

// A leg's figures: its share of the investment and what its account holds
// now, its coin, and its open position.
struct LegFigures {
  double currency_init = 0;
  double currency_now = 0;
  double coin_init = 0;
  double coin_now = 0;
  double open_currency = 0;
  double open_coin = 0;
  double open_sheet = 0;
  double open_price = 0;
};

// What the spread pass hands on: the operation, its prices, its cancel ratio
// (none for a close by the funding rate alone), its spread limit and the
// funding rate with its limit.
struct Decision {
  Operation operation = Operation::open_high;
  double primary_price = 0;
  double secondary_price = 0;
  std::optional<double> cancel_ratio;
  std::optional<double> ratio_limit;
  std::optional<double> fund_ratio;
  std::optional<double> fund_ratio_limit;
};

class HedgingBase : public common::hedging_base::HedgingBase {
 public:
  HedgingBase(Json params, std::weak_ptr<StrategyMaster> master);

  // ==== initialisation ====
  // Reads the settings and the figures of an earlier run, builds both legs
  // and settles the direction. A parameter error leaves as 10016 naming the
  // key, a refused setting with its own code, anything else (logged) as 10012.
  asio::awaitable<void> init(bool is_continue = false) override;
  // The leg that is sold in the run's direction switched to cross margin
  // when the exchange reports it isolated. false when the mode cannot be
  // read or switched; `stop_params` then says why.
  asio::awaitable<bool> change_to_crossed(bool is_update = true);
  // The leg's margin mode ({"margin_mode": ...}, none when unread) and its
  // switch to cross margin (false, described in `fail_data`, when refused):
  // the Binance USD-M data-access operations.
  virtual asio::awaitable<Json> leg_margin_mode(HedgeLeg& leg);
  virtual asio::awaitable<Json> leg_to_crossed(HedgeLeg& leg, Json* fail_data);

  // ==== the spread pass ====
  // The close-only stop, both ratios of the direction stored and reported,
  // fresh books, the funding rate, the hit counts, the funding window and
  // the decisions, handed to `decide`.
  void check_ratio_pass(bool& is_depth_timeout) override;
  // What a pass hands its decisions to; tests replace it.
  std::function<void(Decision)> decide;
  // The funding refresh, which also feeds the swap leg's rate and next
  // settlement time to the pass.
  asio::awaitable<void> update_fund_ratio() override;

  // ==== the decisions ====
  // The state check (a balancing or a latched failure refuses with a local
  // line), the order lock, the operation's hook. A failed hook is reported
  // as "openError" / "closeError" and keeps the lock for good.
  asio::awaitable<void> run_decision(Decision decision);
  // The four hooks: nothing here.
  using common::hedging_base::HedgingBase::_close_high;
  using common::hedging_base::HedgingBase::_close_low;
  using common::hedging_base::HedgingBase::_open_high;
  using common::hedging_base::HedgingBase::_open_low;
  virtual asio::awaitable<void> _open_high(Decision decision);
  virtual asio::awaitable<void> _close_high(Decision decision);
  virtual asio::awaitable<void> _open_low(Decision decision);
  virtual asio::awaitable<void> _close_low(Decision decision);

  // ==== reports ====
  // The "autoRatio" frame of both ratios (× 100), and `print_str` as a local line.
  void send_spread_ratio(double open_ratio, double close_ratio, const std::string& print_str);
  // The condition notice of a decision: the spread of its prices, its
  // funding rate and their limits.
  void send_for_condition(const Decision& decision) const;
  // The funding notice of one settlement's income `fund`: the local line and
  // the host's "fundIncome" log, then the "autoFund" warning record.
  asio::awaitable<void> send_warn(double fund);
  // The notice that the funding income reached `amount` of `coin`.
  void send_sell_fund(double amount, const std::string& coin) const;
  // The "autoInfo" status record; a failed send is silent, any other error
  // is told as a process error.
  asio::awaitable<void> send_info() override;
  // The "autoInfo" record.
  Json status_record() const;
  // None: the run core's own status sender stays silent (its "info" record
  // at the exit is not this hedge's); the record goes out through send_info.
  Json info_record() const override { return nullptr; }
  // The figures of the record.
  static std::int64_t get_year_interval(std::int64_t now_seconds);
  double get_fund_year_income(double fund, std::int64_t now_seconds) const;
  double get_total_use() const;
  double get_income_24H(std::int64_t now_seconds) const;
  double get_total_income() const { return total_income; }
  std::pair<double, double> get_now_currency_and_net_income() const { return {now_currency, total_income}; }
  double get_left_trade() const { return 0; }

  // ==== live reconfiguration and commands ====
  // Checks the new thresholds, amount, distance and count; one refusal
  // line and no change when one fails.
  asio::awaitable<void> reset_conf(Json params) override;
  void close_and_exit();
  void quick_close();
  void cancel_close_exit();
  // Raises the investment by "add_assets" through `change_open_trade`; a
  // refusal reaches the host as its log line.
  asio::awaitable<void> add_assets(Json params);
  virtual asio::awaitable<void> change_open_trade(double change);

  // ==== the legs' figures and settings ====
  LegFigures& figures(const HedgeLeg& leg) { return &leg == &primary ? primary_figures : secondary_figures; }
  std::optional<double> open_fund_ratio;
  std::optional<double> close_fund_ratio;
  double total_open_trade = 0;
  std::int64_t max_total_trade = 50000;
  std::int64_t max_open_trade = 10000;
  double decrease_ratio = 0.1;
  double min_decrease_ratio = 0.05;
  double max_decrease_ratio = 0.2;
  bool is_only_close = false;
  bool is_quick_close = false;
  double primary_leverage = 1;
  double secondary_leverage = 1;
  LegFigures primary_figures;
  LegFigures secondary_figures;
  std::optional<std::int64_t> create_time;
  std::int64_t fund_income_time = 0;
  double fund_income = 0;
  double fund_income_left_coin = 0;
  Json fund_list = Json::object();
  double total_income = 0;
  double now_currency = 0;
  // The swap leg's funding rate and its next settlement (ms), fed by the refresh.
  std::optional<double> now_fund_ratio;
  std::optional<std::int64_t> now_fund_time;
  // The window before a settlement in which the funding rate alone closes (ms).
  std::int64_t fund_check_interval = 14400000;
  bool auto_balance = false;
  bool need_auto_balance = false;
  bool is_position_equal = true;

 protected:
  common::spread_engine::FundRecord fund_record() const override { return common::spread_engine::FundRecord::current; }
  // The swap leg, whose rate the pass follows (the secondary when neither is one).
  HedgeLeg& swap_leg() { return primary.is_swap() ? primary : secondary; }

 private:
  // One refusal line of the live reset through the primary leg.
  void refuse(std::string_view log_key, std::string_view text, Json params) const;
};

}  // namespace dao_v2::strategy::binance::auto_for_one::hedging_base
