// The engine of the two-leg spread and funding hedges: a primary and a
// secondary leg, each an order object on one pair and account, always
// trading in opposite directions. A run works one direction (high: the
// primary sells and the secondary buys to open; low: the reverse) and one
// mode (opening or closing). Once a second the spread loop reads both legs'
// cached books, stores and reports the ratio of the run's operation, and
// after `max_number` consecutive hits (and the funding condition) hands the
// operation to the concrete hedge's hook under the order lock. The hooks
// place the legs through the four leg loops (one loop: leg_order::run_leg),
// book the fills into the per-leg, per-direction totals and end the run
// through the stops when funds or position run out.
//
// It is a plain class carrying the runner's contract itself, a policy over
// the spread body (common/spread_engine: the order lock, the hit counters,
// the funding refresh on the older rate record, equal sizing and the
// order-phase reports are the body's). The concrete
// hedges (the margin-to-swap hedges the "3step" runner builds) fill in the
// four direction hooks and may extend `init`, `start_run` and the finish
// hooks; everything else is here. A configuration of the engine for another
// kind of leg (common/first_gen_hedge) replaces the few virtual hooks whose
// defaults are the behaviour above: the leg factory, the leg record's keys,
// the real opening prices of a closing run, a pass's readiness before its
// conditions, what follows a filled leg's line, the opened warning's sheets
// and figures.
//
// Everything of one hedge runs on the loop that runs its start. The order
// lock `order_lock` (the body's lock): an action only takes it free, with no
// suspension in between; a leg switch queues for it. A hook that fails keeps the lock for good and ends the run: it is
// reported, `run_state` goes down with `stop_by_self` set and the error in
// `stop_params`, so the spread loop ends and the end reaches the runner.
//
// The definitions are split by topic:
//   hedging_base.cpp           construction, parameters, init, the funding
//                              conditions, the lock, readiness, the live reset
//   hedging_base_run.cpp       start, the periodic funding refresh, the book
//                              subscriptions, the leg switch, the run's end
//   hedging_base_action.cpp    the four direction actions, the stops, the
//                              order lock wait, the progress reports
//   hedging_base_book.cpp      open and close bookkeeping, last-slice sizing,
//                              equal sizing of the legs
//   hedging_base_spread.cpp    the spread loop, its conditions, hit counters
//                              and dispatch, the funding figure
//   hedging_base_leg.cpp       the four leg loops and the spread re-check
//   hedging_base_report.cpp    the status record (and its leg keys read
//                              back at a start) and the warnings
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "conf/log_key.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "dao_v2/strategy/common/multi_leg/leg_sizing.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/common/multi_leg/spread_engine.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "exceptions/strategy_contract.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "lib/task_group.h"

namespace asio = boost::asio;

namespace dao::exchange::socket_base {
struct CachedBook;
}
namespace dao_v2::exchange::base {
class BaseDao;
}

namespace dao_v2::strategy::common::hedging_base {

using dao_v2::common::order_base::OrderPtr;
using exceptions::strategy_contract::StrategyContract;
using exceptions::strategy_contract::StrategyMaster;
using leg_order::LegResult;
using lib::Json;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;

// Price types of a leg as the host names them.
using multi_leg::PRICE_MAKER;
using multi_leg::PRICE_MARKET;
using multi_leg::PRICE_OVER;

// Texts of the engine.
using multi_leg::CLOSE_START_LOG;
using multi_leg::DEPTH_RECOVER_LOG;
using multi_leg::OPEN_START_LOG;
using multi_leg::SAME_SIDE_MSG;
using multi_leg::TRANSFER_LOG;
inline constexpr std::string_view INIT_ERROR_MSG = "策略初始化有误";
inline constexpr std::string_view OPEN_ERROR_LOG = "开仓出错\n";
inline constexpr std::string_view CLOSE_ERROR_LOG = "平仓出错\n";
inline constexpr std::string_view OPEN_FINISH_LOG = "%s 开仓完成 %s";
inline constexpr std::string_view CLOSE_FINISH_LOG = "%s 平仓完成 %s";
inline constexpr std::string_view NOT_ENOUGH_LOG = "剩余资金不满足单次开仓条件";
inline constexpr std::string_view BALANCE_SHORT_LOG = "账户可用资金不足";
inline constexpr std::string_view POSITION_ZERO_LOG = "交易对持仓为零，退出";
inline constexpr std::string_view POSITION_NOT_ENOUGH_FIRST = "positionNotEnoughFirst";
inline constexpr std::string_view NUMBER_ERROR_LOG = "修改价差率检测次数错误，输入为%s%%，应为正整数";
inline constexpr std::string_view INNER_ERROR_LOG = "程序内部有误，%s";
inline constexpr std::string_view OPENED_LOG = "套利开仓程序结束";
inline constexpr std::string_view LONG_NO_OPEN_LOG =
    "程序超一小时未开仓，您可继续等待借币 或修改开仓价差率加速开仓，或查看其他机会";

// The totals of one leg in one direction. Prices are averages: none over a
// coin total of 0.
struct DirectionBook {
  double sheet = 0;  // the position held
  double open_currency = 0;
  double open_coin = 0;
  std::optional<double> open_price = 0.0;
  double open_sheet = 0;
  double open_use = 0;
  double real_open_currency = 0;
  double real_open_coin = 0;
  std::optional<double> real_open_price = 0.0;
  double real_open_sheet = 0;
  std::optional<double> use_open_price = 0.0;
  double now_open_currency = 0;
  double now_open_coin = 0;
  std::optional<double> now_open_price = 0.0;
  double now_open_sheet = 0;
  double now_open_fee = 0;
  double now_open_rebate = 0;
  // The fees of this run's openings, by the asset they were paid in.
  double now_open_coin_fee = 0;
  double now_open_currency_fee = 0;
  double close_one_sheet = 0;
  double close_currency = 0;
  double close_coin = 0;
  std::optional<double> close_price = 0.0;
  double close_sheet = 0;
  double close_fee = 0;
  double close_rebate = 0;
};

// One leg: its settings from the host, its order and data-access objects,
// its funding rate and its two direction books.
struct HedgeLeg {
  explicit HedgeLeg(std::string role_) : role(std::move(role_)) {}
  std::string role;  // "primary" or "secondary": the key of its parameters
  Json identifier = nullptr;
  Json symbol = nullptr;  // the exchange symbol the leg keeps trading
  Json api_key_id = nullptr;
  Json trade_type = nullptr;  // "margin" or none
  Json isolated = nullptr;
  Json margin = nullptr;
  std::optional<std::string> side;
  std::optional<double> over;
  std::string price_type = std::string(PRICE_OVER);
  bool position_close = false;
  double leverage = 1;
  std::optional<double> total_trade = 0.0;
  double total_sheet = 0;
  double one_close_sheet = 0;
  std::optional<double> currency_init = 0.0;
  std::optional<double> coin_init = 0.0;
  double currency_now = 0;
  OrderPtr order;
  DaoPtr dao;
  std::optional<double> fund_ratio;
  std::optional<std::int64_t> fund_time;
  // The pair-switch handshake: the flag while a switch waits, and the
  // periodic processes that have paused for it.
  bool change_order = false;
  std::set<std::string> change_process_list;
  DirectionBook high;
  DirectionBook low;

  DirectionBook& book(bool is_high) { return is_high ? high : low; }
  const DirectionBook& book(bool is_high) const { return is_high ? high : low; }
  bool is_swap() const;
  std::string name_of(const char* key) const { return role + "." + key; }
};

// Which start reads a key of the leg record back into the direction's book.
enum class ReadBack {
  never,     // the leg's settings (read by set_up_leg) and the running figures
  always,    // every start
  continued  // only a run that continues the last record
};

// One key of a leg's record: how the record shows it, and how a start reads
// it back (the figure, 0 when absent or no number).
struct LegKey {
  const char* key;
  Json (*write)(const HedgeLeg&, const DirectionBook&);
  ReadBack read_back = ReadBack::never;
  void (*read)(HedgeLeg&, DirectionBook&, double) = nullptr;
};

namespace leg_key {
inline Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }
inline Json as_json(double value) { return value; }
inline Json as_json(const std::optional<double>& value) { return optional_number(value); }

// A figure of the direction's book under `key`.
template <auto Member>
LegKey figure(const char* key, ReadBack read_back) {
  return {key, [](const HedgeLeg&, const DirectionBook& b) { return as_json(b.*Member); }, read_back,
          [](HedgeLeg&, DirectionBook& b, double value) { b.*Member = value; }};
}
// A setting of the leg, shown and never read back here.
inline LegKey setting(const char* key, Json (*write)(const HedgeLeg&, const DirectionBook&)) { return {key, write}; }

// The runs of keys the hedges' leg records share, in their order: the leg's
// settings (identifier to side), its sizes (over to sheet), the opening
// figures (open_trade to open_sheet_now) and the closing ones (close_trade
// to close_rebate); and a table of runs joined in order.
const std::vector<LegKey>& settings();
const std::vector<LegKey>& sizes();
const std::vector<LegKey>& openings();
const std::vector<LegKey>& closings();
std::vector<LegKey> joined(std::initializer_list<std::vector<LegKey>> parts);
}  // namespace leg_key

// The leg record of `keys` for the direction's book.
Json leg_record(const std::vector<LegKey>& keys, const HedgeLeg& leg, bool is_high);

// What the last-slice sizing decides for the next opening step.
struct LastSlice {
  Json open_trade = nullptr;
  Json open_amount = nullptr;
  bool is_last = false;
  bool is_up = false;
  bool is_down = false;
};

// The four operations of a run.
enum class Operation { open_high, close_high, open_low, close_low };

// One leg as the opened warning values it: its pair configuration fetched
// fresh, its parameters as the host gave them, the hedge's side of it, its
// price (the book's mid, else the direction's running opening price) and the
// value of its opened sheets there.
struct OpenedLeg {
  Json conf;
  Json params;
  std::optional<std::string> side;
  double price = 0;
  double trade = 0;
};

class HedgingBase : public StrategyContract,
                    public std::enable_shared_from_this<HedgingBase>,
                    public spread_engine::SpreadBody {
 public:
  HedgingBase(Json params, std::weak_ptr<StrategyMaster> master, Json spot_currency = nullptr);
  ~HedgingBase() override = default;
  HedgingBase(const HedgingBase&) = delete;
  HedgingBase& operator=(const HedgingBase&) = delete;

  // ==== parameters and init (hedging_base.cpp) ====
  // Reads the parameter record into the settings, builds both legs' order
  // objects, chooses the direction and restores its bookkeeping. A parameter
  // error leaves as 10016 naming the key, opposite sides missing as 10014,
  // anything else (logged) as 10012.
  asio::awaitable<void> init(bool is_continue) override;
  // The value at a dotted path of the parameters; none when a level is
  // missing, or the parameter error of the path so far with `is_must`; a
  // level that is no map is the parameter error of the path to the key it
  // could not look up (BaseStrategy::params_at).
  const Json& get_params(const std::string& data_key, bool is_must = false) const;
  [[noreturn]] static void param_error(const std::string& now_key);
  // The funding conditions of both sides, checked against the legs' sides.
  void check_fee_ratio_params();
  // The live reset of the hit count, the thresholds and the funding
  // conditions. Everything is checked before anything changes.
  asio::awaitable<void> reset_conf(Json params) override;
  // A live reset's hit count below 1 (or none): told to the host, true.
  bool number_refused(const Json& raw_number) const;

  // ==== readiness (hedging_base.cpp) ====
  bool check_state();
  asio::awaitable<bool> check_open_state();
  bool run_state() const override { return static_cast<bool>(core.run_state); }

  // ==== the run (hedging_base_run.cpp) ====
  // One run's tables and what it met on its way.
  struct HedgeRun {
    Json params;
    runtime::run_steps::Sequence sequence;
    // The later start steps run only while it holds (a hedge's own set-up may refuse).
    bool ready = true;
    // The first failure of a step. The exit still ends the hand-offs, sends
    // the last record and ends the subscriptions; the runner hears of the
    // failure (report_failure), not a close report.
    std::exception_ptr failure;
  };
  // The whole life of a run: its start and exit tables run through the core.
  asio::awaitable<void> start(Json params) override;
  // The run's tables, each step's failure kept for the runner.
  void build_run(HedgeRun& run);
  // Whether this start runs the hedge: not while a run is up.
  virtual asio::awaitable<bool> admit_run();
  // start_run, the runner's start report, the status record, the spread loop.
  virtual runtime::run_steps::Steps start_steps(HedgeRun& run);
  // The core's exit: the wind-down, the hand-offs stopped and awaited, the
  // last status record (a failed run's too), both books unsubscribed, the
  // close report to the runner.
  virtual runtime::run_steps::Steps exit_steps(HedgeRun& run);
  // What a concrete hedge does before the hand-offs end (none here).
  virtual runtime::run_steps::Steps wind_down_steps(HedgeRun& run);
  // A failed run, once its exit ran: the error reaches the runner as the run's end.
  virtual asio::awaitable<void> report_failure(std::exception_ptr failure);
  // Flags and counters reset, both books subscribed, the funding refresh running.
  virtual asio::awaitable<void> start_run(Json params = nullptr);
  asio::awaitable<void> close_process(Json params) override;
  // One pass of the funding refresh (the body's update_fund_ratio) runs
  // every fund_update_interval seconds of steady time.
  // The leg's order object re-armed and its book subscribed (at the data
  // server); unsubscribed and closed.
  virtual asio::awaitable<void> sub_websocket_order_data(HedgeLeg& leg);
  virtual asio::awaitable<void> unsub_websocket_order_data(HedgeLeg& leg);
  // Moves a leg whose order object's symbol no longer is the leg's symbol
  // to the pair that carries it; true when it moved.
  asio::awaitable<bool> check_identifier(HedgeLeg& leg);
  // A periodic process holds still while a leg switch waits: notes `process`
  // as paused on each switching leg; true when there is one.
  bool pause_for_switch(const std::string& process);
  // The leg's order object is no longer on the leg's symbol: check_identifier has work.
  static bool leg_moved(const HedgeLeg& leg);
  asio::awaitable<bool> check_primary_identifier() { return check_identifier(primary); }
  asio::awaitable<bool> check_secondary_identifier() { return check_identifier(secondary); }
  // A new order object of the leg's settings on `identifier`; none (logged) on failure.
  virtual asio::awaitable<OrderPtr> create_new_order(HedgeLeg& leg, std::string identifier);
  // The leg back on its old order object after a failed switch, its book
  // subscribed again; a leg left without a book ends the run.
  asio::awaitable<void> restore_leg(HedgeLeg& leg, OrderPtr order, DaoPtr dao, Json identifier);
  // The order object of the leg on `identifier`, as init and the switch build it.
  virtual asio::awaitable<OrderPtr> create_leg_order(HedgeLeg& leg, std::string identifier);

  // ==== direction actions, stops, reports (hedging_base_action.cpp) ====
  asio::awaitable<void> open_high(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  asio::awaitable<void> close_high(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  asio::awaitable<void> open_low(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  asio::awaitable<void> close_low(double primary_price, double secondary_price, std::optional<double> cancel_ratio);
  virtual asio::awaitable<void> _open_high(double primary_price, double secondary_price,
                                           std::optional<double> cancel_ratio);
  virtual asio::awaitable<void> _close_high(double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio);
  virtual asio::awaitable<void> _open_low(double primary_price, double secondary_price,
                                          std::optional<double> cancel_ratio);
  virtual asio::awaitable<void> _close_low(double primary_price, double secondary_price,
                                           std::optional<double> cancel_ratio);
  // The stops: `finish` stops the run for good, the other two pause it.
  asio::awaitable<void> finish(std::exception_ptr exception = nullptr, Json now_balance = nullptr,
                               Json limit_balance = nullptr);
  asio::awaitable<void> not_enough_position_first(OrderPtr one_order);
  asio::awaitable<void> not_enough_balance(bool is_send = true, std::exception_ptr exception = nullptr,
                                           Json limit_balance = nullptr, Json now_balance = nullptr);
  void send_for_open(double primary_price, double secondary_price);
  void send_for_close(double primary_price, double secondary_price);
  void open_finish(const Json& response, const Json& identifier, const OrderPtr& one_order);
  void close_finish(const Json& response, const Json& identifier, const OrderPtr& one_order);
  // After the line of a leg that filled (open_finish, close_finish).
  virtual void leg_finished() {}

  // ==== bookkeeping (hedging_base_book.cpp) ====
  virtual asio::awaitable<void> primary_open_high_finish(Json primary_response);
  virtual asio::awaitable<void> secondary_open_high_finish(Json secondary_response);
  virtual asio::awaitable<void> primary_open_low_finish(Json primary_response);
  virtual asio::awaitable<void> secondary_open_low_finish(Json secondary_response);
  virtual asio::awaitable<void> primary_close_high_finish(Json primary_response);
  virtual asio::awaitable<void> secondary_close_high_finish(Json secondary_response);
  virtual asio::awaitable<void> primary_close_low_finish(Json primary_response);
  virtual asio::awaitable<void> secondary_close_low_finish(Json secondary_response);
  void handler_close_high_finish(const Json& primary_response, const Json& secondary_response);
  void handler_close_low_finish(const Json& primary_response, const Json& secondary_response);
  // The plain steps under the named bookings.
  void book_open(HedgeLeg& leg, bool is_high, const Json& response);
  void book_close(HedgeLeg& leg, bool is_high, const Json& response);
  void reduce_open(bool is_high, const Json& primary_response, const Json& secondary_response);
  asio::awaitable<void> booked(HedgeLeg& leg, bool is_high, bool is_open, Json response);
  LastSlice cal_last_amount(double primary_price, Json open_trade, Json open_amount) const;
  LastSlice cal_last_trade(double primary_price, Json open_trade, Json open_amount) const;

  // ==== the spread loop (hedging_base_spread.cpp) ====
  asio::awaitable<void> check_ratio();
  // One pass on the cached books; `is_depth_timeout` lives with the loop.
  virtual void check_ratio_pass(bool& is_depth_timeout);
  // The pass where the loop's pause ends, without resuming the loop, when it
  // has nothing to await (no leg moved, no "longNoOpen" warning due): true
  // when it did the whole pass, false (having changed nothing) for the full one.
  bool quiet_ratio_pass(bool& is_depth_timeout);
  // The "longNoOpen" warning is due at `now` (local seconds).
  bool long_no_open_due(double now) const;
  // Whether the failure flag ends the spread loop (closings of a
  // configuration that only holds openings back go on without it).
  virtual bool error_ends_loop() const { return true; }
  bool ended_by_error() const { return process_error && error_ends_loop(); }
  // Whether the "longNoOpen" warning is watched at all: by default only on a
  // run that may open.
  virtual bool long_no_open_watched() const { return open; }
  // The conditions, counters, hit records and dispatch of a pass: the best
  // prices, and the prices a tick inside them, made only for a dispatch.
  struct PassPrices {
    double primary_bid_price = 0, primary_ask_price = 0, secondary_bid_price = 0, secondary_ask_price = 0;
    double primary_bid = 0, primary_ask = 0, secondary_bid = 0, secondary_ask = 0;
  };
  void evaluate(std::int64_t now_time, PassPrices prices);
  // Whether a pass with fresh books goes on to the conditions (after its
  // ratio frames); a concrete hedge may first need figures from the books.
  virtual bool ready_to_evaluate(const PassPrices&) { return true; }
  // Once a closing run has both legs' opening prices to close against.
  virtual void init_sheet() {}
  std::optional<double> get_fund_fee_ratio() const;
  // The "ratio" frame of a pass and its local log line, `line_head` and the ratio.
  void send_ratio(double ratio, std::optional<double> fund_ratio, std::string_view line_head);
  // What the spread loop hands an operation to; tests replace it.
  std::function<void(Operation, double, double, std::optional<double>)> dispatch;

  // ==== the leg loops (hedging_base_leg.cpp) ====
  // Raises LogException ("ratioLow" / "ratioHigh") when the live ratio of the
  // run's operation has moved back past `cancel_ratio`.
  void create_order_check_ratio(double cancel_ratio) const;
  virtual asio::awaitable<Json> margin_open(OrderPtr one_order, Json price, Json amount = nullptr,
                                    std::optional<double> cancel_ratio = std::nullopt,
                                    std::string price_type = "limit");
  virtual asio::awaitable<Json> margin_close(OrderPtr one_order, Json price, Json sheet = nullptr,
                                     std::optional<double> cancel_ratio = std::nullopt,
                                     std::string price_type = "limit");
  virtual asio::awaitable<Json> swap_open(OrderPtr one_order, Json price, Json amount = nullptr,
                                  std::optional<double> cancel_ratio = std::nullopt, std::string price_type = "limit");
  virtual asio::awaitable<Json> swap_close(OrderPtr one_order, Json price, Json sheet = nullptr,
                                   std::optional<double> cancel_ratio = std::nullopt,
                                   std::string price_type = "limit");
  // The rules the four loops share; a member adds its own. The margin open
  // loop of a concrete hedge replaces the whole member, not these rules.
  leg_order::LegRules leg_rules(std::optional<double> cancel_ratio) const;
  leg_order::LegOwner leg_owner();

  // ==== the status record and the warnings (hedging_base_report.cpp) ====
  // The "info" record of the run's direction; null with no direction.
  virtual Json info_record() const;
  // The leg record's keys in the order the host shows them, and what a start
  // reads back of each.
  virtual const std::vector<LegKey>& leg_keys() const;
  // Asks the status sender for a record: it goes at once when none is in
  // flight (running or not: the last word of a run goes too), else the
  // sender follows the one in flight with one record built after it for all
  // that came meanwhile. A failure is logged, never raised.
  virtual asio::awaitable<void> send_info();
  asio::awaitable<void> send_opened_warn() override;
  // The opened sheets of the run's direction the opened warning values.
  virtual double opened_sheet(const HedgeLeg& leg, const DirectionBook& book) const;
  // The opened warning's record from both legs; raises what the warning tells as an inner error.
  virtual Json opened_data(const OpenedLeg& primary_leg, const OpenedLeg& secondary_leg) const;
  asio::awaitable<void> send_long_no_open_warn();
  void send_transfer(const OrderPtr& from_order, const OrderPtr& to_order, const Json& number,
                     const std::string& currency) const;

  // How init and the pair switch build the order objects; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ==== construction values ====
  Json params;
  std::weak_ptr<StrategyMaster> master;
  Json spot_currency;
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;
  lib::engine_context::EngineContextPtr engine_context;
  std::string request_origin;
  int assets_precision = 8;
  int price_precision = 8;
  int amount_precision = 8;
  int ratio_precision = 4;
  std::int64_t max_number = 5;
  double check_ratio_interval = 1;
  double sleep_interval_by_fail = 10;
  // Seconds between a concrete hedge's looks at its stop while it settles the legs.
  double check_stop_interval = 2;
  double fund_update_interval = 60;
  std::int64_t book_timeout = 10000;
  std::int64_t book_market_timeout = 5000;
  // The longest wait of a pair switch for the other processes, and of a
  // leg switch for a free order lock.
  double switch_wait_limit = 60;
  // The longest wait of a stopped spread loop for an action in flight to
  // free the order lock; none: as long as the action runs.
  std::optional<double> stop_lock_wait;
  // The log key and text of the "longNoOpen" warning's line.
  std::string long_no_open_key = std::string(conf::log_key::LONG_NO_OPEN_MARGIN);
  std::string long_no_open_log = std::string(LONG_NO_OPEN_LOG);
  // A position of zero at the first close is the hedge's own stop (else a pause).
  bool position_zero_stops = false;

  // ==== run flags ====
  bool api_state = true;
  bool is_stopping = false;
  bool process_error = false;
  // The run's own verdict; none when the runner's stop or pause ended it.
  std::optional<bool> stop_by_self;
  Json stop_params = Json::object();
  bool check_first_open_close = true;
  bool is_order_error = false;
  bool is_transfer_unknown = false;
  std::optional<double> time_for_cal_no_open;
  bool is_send_long_no_open = false;
  bool balance_enough = true;
  // A run owns the hedge, from its admission to the end of its exit.
  bool is_running = false;
  // One opening or closing at a time, and no leg switch under one.
  spread_engine::OrderLock order_lock;
  // A failed action keeps the order lock for good.
  bool lock_kept = false;

  // ==== direction and thresholds ====
  bool open = false;
  bool close = false;
  bool high = false;
  bool low = false;
  std::optional<double> open_pct, close_pct;
  std::optional<double> high_open_pct, high_close_pct, low_open_pct, low_close_pct;
  std::optional<double> high_open_ratio, high_close_ratio, low_open_ratio, low_close_ratio;
  bool high_open_check_ratio_state = true, high_close_check_ratio_state = true;
  bool low_open_check_ratio_state = true, low_close_check_ratio_state = true;
  std::int64_t high_open_number = 0, high_close_number = 0, low_open_number = 0, low_close_number = 0;
  bool is_transfer = false;
  std::optional<double> open_total_trade, open_trade;
  // The funding conditions: operator "and", "or" or ""; rate none (the
  // empty text) or a fraction; comparison "gt", "lt" or "".
  std::string open_op_type, open_compare_type, close_op_type, close_compare_type;
  std::optional<double> open_fee_ratio, close_fee_ratio;
  // A rate was given (empty or not a number gives none); a comparison was read.
  bool open_fee_given = false, close_fee_given = false;
  bool open_compare_read = false, close_compare_read = false;

  HedgeLeg primary{"primary"};
  HedgeLeg secondary{"secondary"};

  // The names of the running periodic processes.
  std::set<std::string> all_process;
  // The run flag, the task group the run stops and awaits before its close
  // report, the status sender, the one sleep, the timers and the clocks.
  runtime::core::Core core{engine_context, status_hooks()};

 protected:
  runtime::status_sender::Hooks status_hooks();
  // ---- the body's ----
  runtime::core::Core& run_core() override { return core; }
  spread_engine::OrderLock& order_lock_of() override { return order_lock; }
  std::shared_ptr<void> keep_alive() override { return shared_from_this(); }
  std::vector<std::int64_t*> hit_counts() override {
    return {&high_open_number, &high_close_number, &low_open_number, &low_close_number};
  }
  std::vector<spread_engine::FundLeg> fund_legs() override;
  spread_engine::FundRecord fund_record() const override { return spread_engine::FundRecord::legacy; }
  void fund_ratio_failed(const std::string& message) override;
  std::pair<OrderPtr, OrderPtr> sized_legs() const override { return {primary.order, secondary.order}; }
  asio::awaitable<void> phase_state(std::string state) override;
  // The body of the four actions: the lock, the hook, the failure's report
  // and the end of the run it causes.
  asio::awaitable<void> run_action(bool is_open, std::function<asio::awaitable<void>()> hook);
  void hand_off(asio::awaitable<void> work, std::string name) override;
  // What tells the four leg loops apart.
  struct LegLoop {
    bool is_bid;
    bool is_close;
    const char* prefix;
    bool auto_repay;
  };
  asio::awaitable<Json> leg_loop(LegLoop loop, OrderPtr one_order, Json price, Json size,
                                 std::optional<double> cancel_ratio, std::string price_type);
  // The leg loop of the family with this hedge's owner.
  asio::awaitable<Json> run_leg_loop(leg_order::LegRun run, leg_order::LegRules rules);
  // Reads one leg's settings and builds its order object.
  asio::awaitable<void> set_up_leg(HedgeLeg& leg);
  void restore_book(HedgeLeg& leg, bool is_continue);
  // A closing run averages against the real opening prices (else the plain ones).
  virtual bool use_real_open_prices(const DirectionBook& primary_book, const DirectionBook& secondary_book) const;
  // The legs init built before it failed, closed.
  void close_built_legs();
  // How a failed init leaves: the built legs closed, a refusal as it is, any
  // other error logged and refused as 10012.
  [[noreturn]] void init_failed(std::exception_ptr failure);
  // The log of the primary leg's order object (none before init).
  void log(const Json& log_key, const std::string& log_type, const Json& params = nullptr,
           const std::optional<std::string>& log_str = std::nullopt) const;
};

// The number text of the records: a double keeps its fraction (100.0, 0.5).
std::string number_text(double value);
// A ratio or funding figure as the host shows it: × 100, rounded to
// `precision` places, as number text.
std::string percent_text(double ratio, int precision);
// A pass's local log line: `head` and the ratio's number text.
std::string ratio_line(std::string_view head, double ratio);

}  // namespace dao_v2::strategy::common::hedging_base
