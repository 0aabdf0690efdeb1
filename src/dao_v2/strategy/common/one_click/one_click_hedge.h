// The one-click funding hedge: one body over the two-leg hedge engine
// (common/hedging_base, itself a policy over the spread body), configured
// per generation and exchange by a policy value (`OneClickPolicy`) and a few
// hooks.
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
//     close-only stop, fresh books (the policy's ages), the funding rate of
//     the swap leg (fed by the funding refresh) and the funding window;
//   - its decisions: the state check, the order lock and one hook per
//     operation. The hooks place nothing here; what a failed hook leaves
//     behind is the policy's (`OnHookError`);
//   - its reports: the "autoRatio" pair of ratios, the "autoInfo" status
//     record with the funding income and its yield, the condition, fill and
//     transfer notices;
//   - its commands: the live reset, close-and-exit, quick close, their
//     cancel and the raise of the investment (a product's `change_open_trade`);
//   - the margin-mode step of a product's set-up (`change_to_crossed`), over
//     the leg's margin-mode read and switch, which a configuration supplies.
//
// The definitions are split by topic:
//   one_click_hedge.cpp          construction, init, the margin-mode step
//   one_click_hedge_pass.cpp     the funding feed and the spread pass
//   one_click_hedge_gate.cpp     the decisions, their hooks, the condition notice
//   one_click_hedge_report.cpp   the status record, its figures, the funding notice
//   one_click_hedge_command.cpp  the live reset and the commands
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::one_click_accounts {
class Accounts;
}

namespace dao_v2::strategy::common::one_click_hedge {

namespace asio = boost::asio;
using exceptions::strategy_contract::StrategyMaster;
using hedging_base::HedgeLeg;
using hedging_base::Operation;
using lib::Json;

inline constexpr std::string_view STATE_ERROR_LOG = "%s 状态有误 %s %s %s %s";
inline constexpr std::string_view HIGH_RATIO_LOG = "%s high 开仓价差率: %s, 平仓价差率: %s";
inline constexpr std::string_view LOW_RATIO_LOG = "%s low 开仓价差率: %s, 平仓价差率: %s";
inline constexpr std::string_view CANCEL_CLOSE_STOP_ERROR_LOG = "程序退出中，无法进行取消操作";
inline constexpr std::string_view PROCESS_ERROR_LOG = "程序内部有误，%s";

// Raises the refusal CommonException with its message, log key, code and params.
[[noreturn]] void refuse_with(std::string message, std::string_view log_key, Json code,
                              Json params = Json::object());

// A setting init or the live reset refuses: its log key, code, text and
// params (none when it has none).
struct Refused {
  std::string_view log_key;
  int code;
  std::string text;
  Json params = nullptr;
};

// ---- the policy ----

// What a failed decision hook leaves behind: the order lock kept and every
// later decision refused (`latch`), or openings held back by the failure
// flag while closings go on (`gate_openings`).
enum class OnHookError { latch, gate_openings };
enum class Generation { second, first };

// What the two generations of the hedge set differently.
struct GenerationPolicy {
  Generation generation;
  std::int64_t max_total_trade;
  // The oldest book a pass accepts (ms), and the oldest of the market feed.
  std::int64_t book_timeout;
  std::int64_t book_market_timeout;
  // The leg key of the symbol the leg keeps trading.
  const char* symbol_key;
  // Equal opening and closing spreads pass init and the reset.
  bool equal_spreads_pass;
  // The live reset insists on a hit count of 1 or more.
  bool reset_checks_number;
  // A stale book or a pass without a funding rate starts the hit counts again.
  bool stale_resets_counts;
  // A stale book is told to the host once, and its recovery once.
  bool depth_reports;
  // A raise of 0 or less is refused as a parameter error (else it does nothing).
  bool refuse_non_positive_add;
  OnHookError on_hook_error;
  spread_engine::FundRecord fund_record;
  // A status record with a value and a creation time is followed by the balance upload.
  bool uploads_balance;
  // An hour without an operation is told to the host ("longNoOpen").
  bool watches_no_opening;
};

// What the exchanges set differently.
struct ExchangePolicy {
  // The account step of a start: the swap leg switched to cross margin, or
  // the account mode checked.
  enum class Account { cross_margin, account_mode };
  Account account;
  // The products move money between the key's accounts.
  bool moves_funds;
  // The funding rate alone closes only within `fund_check_interval` of the
  // next settlement (else at any time).
  bool fund_close_windowed;
  // How many balancing intervals a gate allows since the last balancing
  // pass, by operation; 0: no such test.
  std::array<int, 4> stamp_intervals;
  // A stale stamp is told by the state line (else the gate refuses silently).
  bool stale_stamp_line;
  // The balance upload carries its figures as texts (else as numbers).
  bool upload_as_text;
  // A pass keeps both legs' best asks as their last prices.
  bool keeps_last_prices;
};

struct OneClickPolicy {
  GenerationPolicy generation;
  ExchangePolicy exchange;
};

inline constexpr GenerationPolicy SECOND_GENERATION{Generation::second, 50000, 10000, 3000, "symbol", false, true,
                                                    false, false, false, OnHookError::latch,
                                                    spread_engine::FundRecord::current, false, false};
inline constexpr GenerationPolicy FIRST_GENERATION{Generation::first, 1000000, 10000, 8000, "checkSymbol", true,
                                                   false, true, true, true, OnHookError::gate_openings,
                                                   spread_engine::FundRecord::legacy, true, true};
inline constexpr ExchangePolicy BINANCE_ACCOUNTS{ExchangePolicy::Account::cross_margin, true, true,
                                                 {2, 1, 1, 1}, true, true, true};
inline constexpr ExchangePolicy OKEX_ACCOUNTS{ExchangePolicy::Account::account_mode, false, false,
                                              {1, 1, 1, 1}, false, false, false};
inline constexpr OneClickPolicy SECOND_GEN_BINANCE{
    SECOND_GENERATION,
    {ExchangePolicy::Account::cross_margin, true, true, {0, 0, 0, 0}, false, true, false}};
inline constexpr OneClickPolicy FIRST_GEN_BINANCE{FIRST_GENERATION, BINANCE_ACCOUNTS};
inline constexpr OneClickPolicy FIRST_GEN_OKEX{FIRST_GENERATION, OKEX_ACCOUNTS};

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
  // The first generation also keeps the position's fees by asset and what was closed.
  double open_coin_fee = 0;
  double open_currency_fee = 0;
  double close_currency = 0;
  double close_coin = 0;
  double close_price = 0;
};

// The legs by role: the swap leg is the one sold (the primary in direction
// high, the secondary in direction low), the spot leg the one bought.
struct Roles {
  HedgeLeg& swap;
  HedgeLeg& spot;
  LegFigures& swap_figures;
  LegFigures& spot_figures;
  double& swap_leverage;
  double& spot_leverage;
  bool high;
};

// A figure of a leg under its key in the leg's record and its read-back,
// and whether only the first generation keeps it.
struct FigureRow {
  const char* key;
  double LegFigures::*field;
  bool first_only;
};
// The leg figures in the order of the leg record.
const std::vector<FigureRow>& figure_rows();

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

class OneClickHedge : public hedging_base::HedgingBase {
 public:
  OneClickHedge(Json params, std::weak_ptr<StrategyMaster> master, const OneClickPolicy& policy);

  const OneClickPolicy policy;

  // ==== initialisation ====
  // Reads the settings and the figures of an earlier run, builds both legs
  // and settles the direction. A parameter error leaves as 10016 naming the
  // key, a refused setting with its own code, anything else (logged) as 10012.
  asio::awaitable<void> init(bool is_continue = false) override;
  // The value at a dotted path of the parameters, as get_params reads it;
  // a level on the path that is no map is an unexpected error (10012).
  const Json& param_at(const std::string& key, bool is_must = false) const;
  // The checks init and the live reset share, each the refusal of its
  // first broken rule or none: the spreads out of order for the direction
  // and the funding limits out of order (neither in close-only mode; equal
  // spreads pass by the policy), the amount of one order against
  // `max_open_trade` and the investment, the distance to liquidation
  // against its bounds.
  std::optional<Refused> spreads_refused(double open_value, double close_value) const;
  std::optional<Refused> funds_refused(double open_fund, double close_fund) const;
  std::optional<Refused> trade_refused(double trade) const;
  std::optional<Refused> decrease_refused(double decrease) const;
  // The distance to liquidation of "decrease_ratio", else of
  // "decrease_leverage" (above 1 a percentage), else `otherwise`.
  double decrease_of(std::optional<double> ratio, std::optional<double> leverage, double otherwise) const;
  // The leg that is sold in the run's direction switched to cross margin
  // when the exchange reports it isolated. false when the mode cannot be
  // read or switched; `stop_params` then says why.
  asio::awaitable<bool> change_to_crossed(bool is_update = true);
  // The leg's margin mode ({"margin_mode": ...}, none when unread) and its
  // switch to cross margin (false, described in `fail_data`, when refused):
  // none and false here; a configuration reads its own legs.
  virtual asio::awaitable<Json> leg_margin_mode(HedgeLeg& leg);
  virtual asio::awaitable<Json> leg_to_crossed(HedgeLeg& leg, Json* fail_data);

  // ==== the spread pass ====
  // The close-only stop (also under a latched lock, which no closing would
  // ever pass: the hedge's own stop with that failure), both ratios of the
  // direction stored and reported,
  // fresh books, the funding rate, the hit counts, the funding window and
  // the decisions, handed to `decide`.
  void check_ratio_pass(bool& is_depth_timeout) override;
  // What a pass hands its decisions to; tests replace it.
  std::function<void(Decision)> decide;
  // The legs' copies of the pass's ratios, which legs that re-check the
  // spread before an order read (`complete` false: the books were not, and
  // the copies are cleared): nothing here.
  virtual void share_ratios(bool complete) { (void)complete; }
  // The funding refresh, which also feeds the swap leg's rate and next
  // settlement time to the pass.
  asio::awaitable<void> update_fund_ratio() override;

  // ==== the decisions ====
  // The state check (a balancing or a latched failure refuses with a local
  // line), the order lock, the operation's hook. A failed hook is reported
  // as "openError" / "closeError"; the policy says what it leaves behind.
  asio::awaitable<void> run_decision(Decision decision);
  // The balancing stamp of the gate too old (told to the host once a spell).
  bool stamp_refused(Operation operation);
  // A balancing pass's verdict on the legs: equal legs clear a leg failure
  // and a hook's failure (with one line), unequal ones hold every gate.
  void positions_checked(bool equal);
  // The spread loop goes on after a hook failure that only holds openings back.
  bool error_ends_loop() const override { return policy.generation.on_hook_error == OnHookError::latch; }
  bool long_no_open_watched() const override {
    return policy.generation.watches_no_opening || hedging_base::HedgingBase::long_no_open_watched();
  }
  // The engine's start; a hook failure that holds openings back outlives a
  // pause (only a balancing pass that finds the legs equal clears it).
  asio::awaitable<void> start_run(Json params = nullptr) override;
  // The balancing's word to the host that the legs went unequal, or equal
  // again: an empty warning, handed off.
  void send_position_not_equal_warning();
  void send_position_equal_warning();
  // The legs' vetoes of a decision's prices (the selling leg checks its ask,
  // the buying one its bid): a LogException or CommonException drops the
  // decision quietly, any other error is the hook's failure. None here.
  virtual void check_prices(const Decision& decision) const { (void)decision; }
  // The four hooks: nothing here.
  using hedging_base::HedgingBase::_close_high;
  using hedging_base::HedgingBase::_close_low;
  using hedging_base::HedgingBase::_open_high;
  using hedging_base::HedgingBase::_open_low;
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
  // `send_log` and `send_warning` say which of the two go out.
  asio::awaitable<void> send_warn(double fund, bool send_log = true, bool send_warning = true);
  // The start and the end of a position balancing, under the leg `one_order`.
  void send_start_position(const hedging_base::OrderPtr& one_order) const;
  void send_finish_position(const hedging_base::OrderPtr& one_order) const;
  // The notice that the funding income reached `amount` of `coin`.
  void send_sell_fund(double amount, const std::string& coin) const;
  // The "autoInfo" status record; a failed send is silent, any other error
  // is told as a process error.
  asio::awaitable<void> send_info() override;
  // The "autoInfo" record.
  Json status_record() const;
  // The balance upload that follows a sent `record`: none until the hedge has
  // a value and a creation time.
  Json upload_record(Json record) const;
  // None: the run core's own status sender stays silent (its "info" record
  // at the exit is not this hedge's); the record goes out through send_info.
  Json info_record() const override { return nullptr; }
  // The figures of the record; a product states its own income and value.
  static std::int64_t get_year_interval(std::int64_t now_seconds);
  double get_fund_year_income(double fund, std::int64_t now_seconds) const;
  virtual double get_total_use() const;
  virtual double get_income_24H(std::int64_t now_seconds) const;
  virtual double get_total_income() const { return total_income; }
  // The hedge's current value and its net income.
  virtual std::pair<double, double> get_now_currency_and_net_income() const { return {now_currency, 0.0}; }
  virtual double get_left_trade() const { return 0; }
  // One settlement's funding income in the report currency (none: not known).
  virtual std::optional<double> get_fund(double fund) const { return fund; }

  // ==== live reconfiguration and commands ====
  // Checks the new thresholds, amount, distance and count; one refusal
  // line and no change when one fails.
  asio::awaitable<void> reset_conf(Json params) override;
  void close_and_exit();
  void quick_close();
  void cancel_close_exit();
  // Raises the investment by "add_assets" through `change_open_trade`; a
  // refusal reaches the host as its log line, or, with
  // `raise_refusal_fails_command`, as the command's failed answer.
  asio::awaitable<void> add_assets(Json params);
  virtual asio::awaitable<void> change_open_trade(double change);
  bool raise_refusal_fails_command = false;

  // ==== the legs' figures and settings ====
  LegFigures& figures(const HedgeLeg& leg) { return &leg == &primary ? primary_figures : secondary_figures; }
  // The legs by role; before init has settled a direction there are none.
  Roles roles() {
    if (!high && !low) throw std::logic_error("the hedge has no direction");
    if (high) {
      return {primary, secondary, primary_figures, secondary_figures, primary_leverage, secondary_leverage, true};
    }
    return {secondary, primary, secondary_figures, primary_figures, secondary_leverage, primary_leverage, false};
  }
  // The readings and moves of the money steps, over this configuration's
  // data access; set by the configuration.
  std::shared_ptr<one_click_accounts::Accounts> accounts;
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
  // The accounting scheme of finished orders ("v2": fees booked fill by fill),
  // the fees paid, the net income as reported (stored by its getter, a
  // reading of the hedge), and whether balancing evens unequal legs out
  // ("1") or only warns ("0").
  std::string version = "v1";
  double fee_cost = 0;
  mutable double net_income = 0;
  std::string is_auto_balance = "0";
  // The price types the sold (swap) and bought (spot) legs open and close with.
  std::string swap_open_price_type = std::string(hedging_base::PRICE_OVER);
  std::string spot_open_price_type = std::string(hedging_base::PRICE_MAKER);
  std::string swap_close_price_type = std::string(hedging_base::PRICE_OVER);
  std::string spot_close_price_type = std::string(hedging_base::PRICE_OVER);
  std::optional<std::int64_t> create_time;
  std::int64_t fund_income_time = 0;
  double fund_income = 0;
  double fund_income_left_coin = 0;
  Json fund_list = Json::object();
  double total_income = 0;
  // The hedge's value, stored with the net income by their getter.
  mutable double now_currency = 0;
  // The swap leg's funding rate and its next settlement (ms), fed by the refresh.
  std::optional<double> now_fund_ratio;
  std::optional<std::int64_t> now_fund_time;
  // The window before a settlement in which the funding rate alone closes (ms).
  std::int64_t fund_check_interval = 14400000;
  bool auto_balance = false;
  bool need_auto_balance = false;
  // The start of the last balancing pass (whole seconds) and the balancing period (s).
  std::int64_t check_auto_balance_time = 0;
  std::int64_t auto_check_interval = 30;
  bool stamp_stale_told = false;
  bool is_position_equal = true;
  // The failure that latched the order lock, as the end's `stop_params`
  // would carry it; empty while the lock is not latched.
  Json latch_failure = Json::object();
  // Both legs' best asks at the last complete pass (the balancing prices with them).
  std::optional<double> primary_last_price;
  std::optional<double> secondary_last_price;

 protected:
  // The settings and figures of init, in the order they are checked.
  asio::awaitable<void> read_settings();
  // Whether this generation keeps a figure kept by the first one only.
  bool keeps(bool first_only) const;
  spread_engine::FundRecord fund_record() const override { return policy.generation.fund_record; }
  // The swap leg, whose rate the pass follows (the secondary when neither is one).
  HedgeLeg& swap_leg() { return primary.is_swap() ? primary : secondary; }

 private:
  // The operation's hook, and what its failure leaves behind (the policy's).
  asio::awaitable<void> hook(Decision decision);
  void hook_failed(bool is_open, std::exception_ptr failure);
  // One refusal line of the live reset through the primary leg.
  void refuse(const Refused& refused) const;
};

}  // namespace dao_v2::strategy::common::one_click_hedge
