// The signal-triggered order strategy on one pair and account: each accepted
// external signal (a TradingView alert with the configured trigger id, or a
// host indicator signal of the configured type and side) opens a trigger
// whose one order is priced, sized, placed and followed to its end; a filled
// trigger may carry a take-profit and a stop-loss, watched and closed with a
// market order. One trigger or, with `multi_trigger` 1, any number of them;
// a single-trigger strategy ends itself, and every strategy ends at its expiry.
//
// The base is never built by itself: a market variant (spot, USDT-margined,
// coin-margined) accounts a finished order in its own units (`order_finish`)
// and, on coin-margined pairs, computes the ratio levels in the inverse form
// (`calculate_stop_loss_prices`).
//
// Everything runs on the strategy's loop: the main loop (a pass every 0.5 s:
// expiry, order check every 10 s, status record every 30 s, the watch), the
// price reporter (0.5 s: price refresh, a price report every 3 s, then one
// queued signal) and the market-data re-subscription (3 s). They interleave
// at every await; the busy mark per run key in `all_order_lock` keeps two
// operations on one trigger apart.
//
// The definitions are split by topic:
//   signal_order_base.cpp         construction, init_conf (parameters, resume)
//   signal_order_base_intake.cpp  handler_signal, check_trigger, add_trigger_record
//   signal_order_base_loop.cpp    _check_ratio, the processes, the subscriptions,
//                                 the cancels at the end of a run
//   signal_order_base_report.cpp  get_info, send_price, send_expire, the notice
//   signal_order_base_size.cpp    get_price, get_sheet
//   signal_order_base_place.cpp   create_order
//   signal_order_base_track.cpp   check_orders, order_finish, send_success, send_order_fail
//   signal_order_base_reset.cpp   reset_conf
//   signal_stop_loss*.cpp         the take-profit and stop-loss levels, watch and closes
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/handler_order.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::signal::signal_order_base {

using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using lib::Json;
using model::order_model::Order;

// The signal types a strategy may be set to, "tv" being the TradingView form.
inline constexpr std::string_view SIGNAL_TYPES[] = {"tv",     "rsi",       "td",         "td_13",
                                                    "macd",   "td_rsi",    "td_rsi_13",  "td_macd"};
inline constexpr std::string_view TV_SIGNAL = "tv";
// Text naming one of SIGNAL_TYPES exactly.
bool is_signal_type(const Json& value);
inline constexpr std::string_view TV_METHOD = "trading_view";
inline constexpr std::string_view INDICATOR_METHOD = "signal_trigger";

// The sides of an order, as its records name them.
inline constexpr std::string_view BID_SIDE = "bid";
inline constexpr std::string_view ASK_SIDE = "ask";

// Stop types of a take-profit or stop-loss close.
inline constexpr std::string_view STOP_PROFIT = "profit";
inline constexpr std::string_view STOP_LOSS = "loss";

// States of a StopLossConfig.
inline constexpr std::string_view STOP_WATCHING = "0";
inline constexpr std::string_view STOP_FAILED = "1";
inline constexpr std::string_view STOP_CLOSED = "2";

// The fill accounting of one finished order as the order object gives it:
// "price", "sheet", "amount", "use", "fee", "rebate", "other", "cal_coin",
// "cal_currency", "coin", "currency", in this order; fees signed (paid < 0).
using TradeFillSummary = dao_v2::common::handler_order::OrderFillDetails;

// One accepted trigger and its order: an entry of `order_list` under its run
// key. It travels in the status record and comes back on a restart, so the
// keys are a wire form; the strategy keeps the entries as maps and reads and
// writes them through this type.
struct TriggerRecord {
  std::string key;
  // The placed price (0 until a placement sets it); the order check picks
  // the order the market reaches first by it.
  double price = 0;
  double sheet = 0;
  double amount = 0;
  double trade = 0;
  // Local whole seconds of the trigger.
  std::int64_t time = 0;
  // Failed preparations (no price, no size); the 4th gives the trigger up.
  std::int64_t fail_num = 0;
  // The exchange id; empty while the order is not placed.
  std::string order_id;
  bool filled = false;
  // The client id of a placement whose outcome is not known yet: it is
  // resolved before anything is placed again for the trigger.
  std::string client_id;

  // The map of a new trigger: the nine keys, plus "client_id" when set.
  Json to_json() const;
  // Any map read leniently: missing or unreadable values take the defaults.
  static TriggerRecord from_json(const Json& record);
};

// The take-profit and stop-loss watch of one filled trigger: an entry of
// `stop_loss_list` under its run key, a wire form like TriggerRecord.
struct StopLossConfig {
  double loss = 0;    // stop-loss price, 0: none
  double profit = 0;  // take-profit price, 0: none
  double price = 0;   // open price
  double sheet = 0;   // quantity to close, in exchange units
  double fee = 0;     // fee of the opening order
  std::string close_id;
  std::int64_t close_time = 0;
  std::string close_type;
  std::string run_key;
  std::string side;
  // Local whole seconds; only market data after this second counts.
  std::int64_t create_time = 0;
  // "0" watching, "1" its close failed, "2" closed.
  std::string status = std::string(STOP_WATCHING);
  // The client id of a close placed but not yet identified: it is resolved
  // before any new close of the record.
  std::string close_client_id;

  // The twelve keys in their order, plus "close_client_id" when set.
  Json to_json() const;
  static StopLossConfig from_json(const Json& record);
};

// The parameters of every warning about a trigger (keys 1 to 10), with the
// failure's log key and params on a failure report.
struct SignalNotice {
  Json identifier;
  std::string price_type;
  std::string order_side;
  std::string op;
  std::string trigger_type;
  double total_sheet = 0;
  std::string sheet_unit;
  bool sheet_is_cont = false;
  double total_trade = 0;
  std::string trade_unit;
  std::optional<Json> log_key;
  std::optional<Json> log_params;

  Json to_json() const;
};

// The intake of signals, one body for the single-account strategy and the
// multi-account master: what it asks of a signal, and its lines.
struct SignalRules {
  std::string_view signal_type;
  std::string_view trigger_id;
  std::string_view side;
};
using IntakeLog = std::function<void(const std::string& line, bool is_print, bool import_data)>;
// The runner's signal queued (checking on) or dropped, with its lines.
void queue_signal(std::deque<Json>& queue, const Json& params, bool is_check_state, const IntakeLog& log);
// Takes the oldest queued signal and judges it by `rules`: true when it
// matches; every refusal logged. A signal that is JSON but no map raises.
bool take_signal(std::deque<Json>& queue, const SignalRules& rules, const IntakeLog& log);
// The number of the trigger a matching signal opens: the next with repeated
// triggers, 1 for the first single one; none (logged) after a single one.
std::optional<std::int64_t> next_trigger_number(std::int64_t multi_trigger, const std::string& is_triggered,
                                                std::int64_t trigger_num, const IntakeLog& log);

// One pass of a signal strategy's price reporter: the last price refreshed,
// its report when due (`report`), then, while checking, `check` of the
// queued signals; an error is logged and the next pass goes on.
asio::awaitable<void> price_pass(BaseStrategy& strategy, runtime::core::Every& report,
                                 std::function<asio::awaitable<bool>()> check);
// The report of the strategy's last price ("lastPrice") every `interval_seconds`.
runtime::core::Every last_price_report(BaseStrategy& strategy, double interval_seconds);

// What a lookup by client id said: the exchange id; none and settled when
// the exchange has no such order; none and not settled when it did not answer.
struct ClientIdAnswer {
  Json order_id;
  bool settled = true;
};

class SignalOrderBase;

// What running as one account of a multi-account master changes in the
// body: the master prices the orders from its market view, hears each
// trigger's outcome and every status change (its record carries the
// account's), probes the key by its own rules and may refuse a size. The
// single-account strategy has none.
class AccountPolicy {
 public:
  virtual ~AccountPolicy() = default;
  // The order of trigger `run_key` went out (`placed`), or was given up for good.
  virtual void trigger_outcome(const std::string& run_key, bool placed) = 0;
  virtual void status_changed() = 0;
  virtual asio::awaitable<std::optional<double>> order_price() = 0;
  // The master's latest price and candles, written into `body` before its watch reads them.
  virtual void refresh_market(SignalOrderBase& body) = 0;
  // The probe of the key when the run starts; false: the account has ended.
  virtual asio::awaitable<bool> probe_key(SignalOrderBase& body) = 0;
  // Why `sheet` at `price` is no order for the account (its log key and
  // params, with `body.fail_message` set); none when it may be placed.
  struct SizeRefusal {
    std::string log_key;
    Json log_params = Json::object();
  };
  virtual std::optional<SizeRefusal> refuse_size(SignalOrderBase& body, double price, double sheet) = 0;
  // The failure text of a run that died of `error`; `in_check`: of a step of
  // the main check.
  virtual std::string process_fail_text(const std::string& error, bool in_check) const = 0;
};

// The account a body runs as, held without owning it: the account owns its
// body, so a body that owned its account back would keep both alive for
// good. Set once; a body set as an account stays one even when the account
// has gone, and a use then is an error of the run.
class AccountLink {
 public:
  AccountLink& operator=(const std::shared_ptr<AccountPolicy>& policy) {
    policy_ = policy;
    set_ = policy != nullptr;
    return *this;
  }
  explicit operator bool() const { return set_; }
  std::shared_ptr<AccountPolicy> operator->() const {
    std::shared_ptr<AccountPolicy> held = policy_.lock();
    if (!held) throw std::runtime_error("the account of this order has ended");
    return held;
  }
  // The account while it lasts; none once it has gone (or was never set).
  std::shared_ptr<AccountPolicy> get() const { return policy_.lock(); }

 private:
  std::weak_ptr<AccountPolicy> policy_;
  bool set_ = false;
};

class SignalOrderBase : public BaseStrategy {
 public:
  SignalOrderBase(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- start-up and the live change (signal_order_base.cpp, _reset.cpp) ----
  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  // An account's run failure is worded by its policy.
  std::string process_fail_text(const std::string& error) const override;

  // ---- reports (signal_order_base_report.cpp) ----
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> send_price();
  asio::awaitable<void> send_expire();
  // The ten strategy fields of a notice, from the attributes as they stand.
  SignalNotice make_notice() const;

  // ---- intake (signal_order_base_intake.cpp) ----
  asio::awaitable<void> handler_signal(Json params) override;
  asio::awaitable<bool> check_trigger();
  asio::awaitable<bool> add_trigger_record(std::int64_t trigger_num);
  // The intake's lines go to log_info.
  IntakeLog intake_log() const;

  // ---- take-profit and stop-loss (signal_stop_loss*.cpp) ----
  // (take-profit, stop-loss) of a fill at `open_price`; 0: no level.
  virtual std::pair<double, double> calculate_stop_loss_prices(double open_price) const;
  bool _has_stop_loss_config() const;
  // The stored record as a map; null when neither level exists.
  asio::awaitable<Json> create_stop_loss_config(std::string run_key, double open_price, double open_sheet,
                                                double fee);
  asio::awaitable<void> check_stop_loss();
  // `stop_loss_config` is the record as the watch found it; changes go to
  // the entry of `stop_loss_list` under its "run_key" while it is there.
  // `closable` is what the account could close when the close went out, at
  // `closed_at`; a close that came back with neither id keeps both to be
  // settled by.
  asio::awaitable<void> get_stop_data(dao_v2::exchange::base::PlacementResult data, std::string stop_type,
                                      Json stop_loss_config = nullptr, std::optional<double> closable = std::nullopt,
                                      double closed_at = 0);
  asio::awaitable<void> send_stop_success(std::string stop_type = std::string(STOP_PROFIT),
                                          Json stop_loss_config = nullptr);
  asio::awaitable<void> create_stop_order(Json stop_loss_config, double order_price, std::string stop_type);
  asio::awaitable<void> send_stop_fail(std::string stop_type = std::string(STOP_PROFIT), Json stop_loss_config = nullptr,
                                       Json stop_log_key = nullptr, Json stop_log_params = nullptr,
                                       std::optional<std::string> print_str = std::nullopt);

  // ---- completion reports and tracking (signal_order_base_track.cpp) ----
  asio::awaitable<void> send_success(std::string run_key = {});
  asio::awaitable<void> send_order_fail(std::string use_log_key, Json use_log_params, std::string log_msg,
                                        std::string run_key = {});
  asio::awaitable<void> check_orders();
  // Accounts a finished order of the trigger `run_key` and closes the
  // trigger; each market variant supplies it (the base raises). True when
  // the trigger was closed.
  virtual asio::awaitable<bool> order_finish(std::optional<Order> order, std::string run_key);

  // ---- the main loop and the run (signal_order_base_loop.cpp) ----
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;
  // After the main loop, at a stop or expiry: the open orders of the
  // triggers are cancelled and what filled is booked, unless the stop asked
  // to keep pending orders.
  asio::awaitable<void> start_run_sync_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;
  asio::awaitable<void> cancel_open_orders();

  // ---- size and price (signal_order_base_size.cpp) ----
  asio::awaitable<std::pair<std::optional<double>, std::optional<double>>> get_sheet(double price,
                                                                                     std::string run_key);
  // The account's order price is its master's; own_price prices from the
  // body's own market data (the master prices so from the account it borrows).
  asio::awaitable<std::optional<double>> get_price();
  asio::awaitable<std::optional<double>> own_price();

  // ---- placement (signal_order_base_place.cpp) ----
  // The exchange id of the order placed in this call; none otherwise.
  asio::awaitable<Json> create_order(std::string run_key);

  // ---- shared by the placements of triggers and closes ----
  // One lookup of `client_id` (by client id; then among the open and the
  // recent orders when that found it nowhere).
  asio::awaitable<ClientIdAnswer> look_up_client_id(std::string client_id);
  // Hands the status push to the task group, never awaited; an account's
  // goes to its master.
  void post_send_info();

  // ---- as one account of a multi-account master ----
  AccountLink account;
  // A warning's params as they go out: an account's name it first.
  Json notice_params(Json params) const;
  // An account's lines name it after the process type.
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;

  // How init_conf builds the order object; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ==== the strategy's state ====
  double price = 0;
  std::string price_type;
  double total_sheet = 0;
  double total_settle_trade = 0;
  std::string side;
  std::string op;
  double queue = 0;
  // Unix seconds; 0 or less: none.
  std::int64_t expire_time = 0;
  double leverage = 1;
  // Received signals, oldest first; never restored.
  std::deque<Json> signal_list;
  std::string signal_type;
  std::string trigger_id;
  std::int64_t multi_trigger = 0;
  std::int64_t trigger_num = 0;
  std::int64_t finish_trigger_num = 0;
  std::int64_t order_num = 0;
  double expected_total_sheet = 0;
  double expected_total_trade = 0;
  double take_profit_price = 0;
  double stop_loss_price = 0;
  double take_profit_ratio = 0;
  double stop_loss_ratio = 0;
  double take_profit_degree = 0;
  double stop_loss_degree = 0;
  // Run key -> StopLossConfig map, in insertion order.
  Json stop_loss_list = Json::object();
  double total_order_sheet = 0;
  double total_order_trade = 0;
  double total_filled_sheet = 0;
  double total_filled_trade = 0;
  // Run key -> TriggerRecord map: the triggers whose order is not finished.
  Json order_list = Json::object();
  double send_price_sleep_interval = 0.5;
  double send_price_interval = 3;
  // The "lastPrice" report's timer on the steady clock, every
  // send_price_interval from the reporter's start, however slow its passes.
  std::optional<runtime::core::Every> price_report_timer;
  void restart_price_report_timer();
  // Repeats of a close's lookup by client id.
  std::int64_t max_retry_number = 10;

  // ==== the run's pace; tests shorten them ====
  double loop_pass_seconds = 0.5;
  std::int64_t check_orders_interval = 10;
  std::int64_t send_info_every = 30;
  double resubscribe_seconds = 3;
  // The relay's candles are one a minute: a refresh within the minute finds
  // at most the forming candle moved, which the live ticker the watch reads
  // every pass shows already; the next refresh asks from the newest candle held.
  std::int64_t candle_refresh_seconds = 60;
  double place_pause = 0.1;
  double retry_pause = 0.5;

  // ==== the market variants' shared accounting and the closes' settling
  // (signal_order_fills.cpp, signal_stop_loss_orders.cpp) ====
  // The holding a finished order opened, in its market's units: what the
  // watch will close.
  struct OpenedHolding {
    double price = 0;
    double sheet = 0;
    double fee = 0;
  };
  // The variant's reading of a fill: the holding to watch, none when the
  // order opened nothing to watch (a spot sell, a futures close). The base
  // arms nothing.
  virtual std::optional<OpenedHolding> opened_holding(const TradeFillSummary& summary, const Order& order) const;
  // The body of every variant's order_finish: the fill booked, the watch
  // armed and the trigger closed together, or nothing changed.
  asio::awaitable<bool> finish_trigger_order(std::optional<Order> order, std::string run_key);
  // A record whose close went out without an exchange id: one lookup by its
  // client id settles it (the success report when the exchange shows the
  // order, the record armed again when it has none); none known yet: it waits.
  // One that came back with no id at all is settled by the open orders and
  // what the account can close (see settle_unknown_close).
  asio::awaitable<void> settle_pending_close(Json stop_loss_config);
  // A close of unknown outcome known by no id: closed when what the account
  // can close fell by half the record's size, or the pair's recent orders
  // show one of its size filled since; proven absent (the record watched
  // again) only when that figure is as it was, nothing of the pair is open
  // and no such order shows; otherwise, or without an answer, it waits.
  asio::awaitable<void> settle_unknown_close(Json stop_loss_config);
};

// A figure of a fill summary as a number; 0 when it is missing or no number.
double summary_figure(const TradeFillSummary& summary, const char* key);

}  // namespace dao_v2::strategy::signal::signal_order_base
