// The engine of the customized signal strategies: one pair on one account,
// driven by the signals of the user's indicator script and by the host's
// manual commands. It queues both, turns them pass by pass into orders by the
// user's command table, keeps its own long and short position book with
// take-profit and stop-loss records, and reports every signal outcome, order
// and record to the host and to the local store, so that a restarted strategy
// resumes its deliveries.
//
// The base trades nothing alone: its market hooks refuse or stay neutral, and
// the spot and futures classes replace them.
//
// Everything runs on the strategy's loop: the main loop (a pass every 0.5 s),
// the order synchronisation (1 s) and the two record deliveries share the
// fields without locks and interleave only at their awaits.
//
// The definitions are split by topic:
//   base_customize.cpp           construction, the action table, the hooks' base forms
//   base_customize_run.cpp       start, the subscriptions, the run's tables
//   base_customize_loop.cpp      _check_ratio and its signal intake
//   base_customize_commands.cpp  handler_signal, add_position, close_position,
//                                cancel_stop_order, signal_error, generate_signal_id
//   base_customize_close.cpp     cancel_close_orders, cancel_all_orders, close_all
//   base_customize_orders.cpp    handle_order_complete, order notices, margin in use
//   base_customize_reset.cpp     reset_conf
//   base_customize_report.cpp    get_info, send_stop_config, update_db_data
//   base_customize_records.cpp   the record deliveries and the order synchronisation
//   the other base_customize_*.cpp  initialisation, dispatch, placement, TP/SL, operations
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/customize/customize_config.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::customize {

using base_strategy::BaseStrategy;
using base_strategy::ChannelPtr;
using base_strategy::StrategyMaster;
using lib::Json;

// The thirteen actions a script signal or a command may name.
const SignalActionTable& default_signal_conf();

// Local log lines the market classes' sizing and position checks share: a
// command in a unit the class does not size, and a close larger than what is
// free of the own book (the free figure, the request, then the long and the
// short book it was worked out from).
inline constexpr std::string_view UNIT_NOT_SUPPORTED_LOG = "下单配置中的 unit symbol 不支持";
inline constexpr std::string_view POSITION_SHORT_LOG =
    "当前可用持仓 %s, 需要平仓数量 %s, 当前计算得到持仓 long %s, short %s";

// What the position check of a close answers: whether the close may go ahead
// with `use_sheet`, else the log key and its params of the shortfall.
struct PositionCheck {
  bool status = false;
  Json info_key;
  Json send_params;
  std::optional<double> use_sheet;
};

// An order size: none when `status` is false (the hook has reported why).
struct OrderSize {
  bool status = false;
  std::optional<double> sheet;
  std::optional<double> trade;
};

// The size that closes a whole side.
struct CloseSize {
  bool status = false;
  std::optional<double> sheet;
};

// The operation and side of an action key; both empty for an unknown one.
struct OpAndSide {
  std::string op;
  std::string side;
  bool known() const { return !op.empty(); }
};

// The outcome of a placement: the exchange order id, or false with the log
// key and params of the failure.
struct CreateOrderResult {
  Json order_id = false;
  Json log_key;
  Json params;
  bool placed() const { return !(order_id.is_boolean() && !order_id.get<bool>()); }
};

class BaseCustomize : public BaseStrategy {
 public:
  BaseCustomize(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- market hooks: the base refuses or stays neutral ----
  // Puts the default side records into an empty `positions`.
  virtual void init_default_position();
  // A new record of one side.
  virtual Json default_position();
  virtual asio::awaitable<bool> check_signal_support(SignalAction signal_conf);
  virtual asio::awaitable<PositionCheck> check_position_enough(double order_price, std::string side, double sheet,
                                                               Json signal_id, Json stop_id = nullptr,
                                                               int op_type = 0,
                                                               bool allow_global_positions = false);
  virtual asio::awaitable<OrderSize> get_order_sheet_and_trade(std::string unit_symbol, double amount,
                                                               double order_price, std::string side, Json signal_id,
                                                               std::string signal_type, std::string op,
                                                               bool allow_global_positions = false);
  virtual asio::awaitable<double> adjust_order_sheet(double order_price, double sheet, std::string side);
  // Fetches the order of `order_list[one_index]`, books its fills and ends
  // the entry when the order is final.
  virtual asio::awaitable<void> check_one_order(std::string one_index);
  virtual asio::awaitable<void> cal_pnl();
  virtual asio::awaitable<double> get_close_sheet(bool position_status, double check_sheet, double order_price);
  virtual asio::awaitable<CloseSize> get_close_all_sheet(Json signal_id, double order_price, std::string order_side,
                                                         std::string op, std::string position_mode);
  // The size still closable on the side; none when it cannot be read.
  virtual asio::awaitable<std::optional<double>> get_left_sheet(Json signal_id, double order_price,
                                                                std::string order_side, std::string op,
                                                                std::string position_mode, bool send_error = true);
  virtual asio::awaitable<void> handler_script_request(ChannelPtr conn_dao, Json params);
  // Start-up reads the host's "version" before anything else: whether the
  // queues of records come from the host or from the local snapshot turns
  // on it. A class that reads its version among its settings reads none here.
  virtual void read_start_version(const Json& params);
  // Start-up's settings, once the state is restored and "orderConfig" and
  // "strategyHash" are there: `use_params` is the record the state was
  // restored from, `config` the host's "orderConfig". Each rule raises the
  // parameter error of the first bad value, in the order it reads them.
  virtual void read_settings(const Json& use_params, const Json& config);
  // The readers the settings share: "multiEntry" with "entryTimesLimit";
  // "over" (above 0) and "queue"; "profitNumber" and "lossNumber" (0 is
  // none) with "lossExit" (read only with a stop-loss).
  void read_entry_limit(const Json& config);
  void read_price_offsets(const Json& config);
  void read_stop_numbers(const Json& config);

  // What the single class keeps apart from the engine's own rules; the spot
  // and futures classes keep these.
  struct ClassRules {
    // A script signal's "script_id" selects its command and its "limitPrice" prices it.
    bool signal_extras = true;
    // An order's tags carry the strategy's version.
    bool version_tag = true;
    // A TP/SL record carries its base type ("base_stop_type").
    bool stop_base_type = true;
    // A TP/SL report writes a whole float as the host does ("95.0"), not as "95".
    bool float_point_text = false;
    // The pair's public trades are followed between the ticker and the book,
    // so the watch sees the highest and lowest price since the last pass.
    bool trades = false;
  };
  ClassRules rules;
  // A figure of a TP/SL report as text, by `rules`.
  std::string report_text(const Json& value) const;

  // ---- the run (on the strategy base's tables) ----
  asio::awaitable<void> init_strategy_status() override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;
  // Runs `body`; a failure is logged as the "订阅"/"取消订阅" failure of the pair's data.
  asio::awaitable<void> market_data_guard(std::string what, std::function<asio::awaitable<void>()> body);
  // The subscriber of the pair's trades (`rules.trades`): each update kept for the next pass.
  void on_trades(const std::string& identifier, const model::market_data::TradeList& data);
  // Beside the main loop: the order synchronisation and the two record deliveries.
  asio::awaitable<void> start_run_async_process_list() override;
  // The key probe, then the main loop.
  asio::awaitable<void> start_run_sync_process_list() override;
  // At a stop for good: the cancellation (unless pending orders are kept) and the close-out.
  asio::awaitable<void> run_exit_sync_process_list() override;
  // After the close report of a stop for good: the last deliveries.
  asio::awaitable<void> run_exit_async_process_list() override;

  // ---- the main loop ----
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<OpAndSide> get_op_and_side(std::string signal_type);
  // The main loop's sub-timers, on the steady clock.
  struct LoopTimers {
    runtime::core::Every sync_info;
    runtime::core::Every check_orders;
  };
  // The timers of a run of the loop, counting from now.
  LoopTimers loop_timers();
  // One pass of the main loop: the engine's takes the signal first, then the
  // operations, the TP/SL watch and the two timers.
  virtual asio::awaitable<void> main_pass(LoopTimers& timers);
  // The oldest queued signal, decoded; discarded when there is none to take.
  Json take_signal();
  // The same, a failure of the intake logged (a cancellation passed on) and
  // taken for no signal.
  Json next_signal();
  // What the loop reads of a queued signal that passed its checks.
  struct TakenSignal {
    Json signal_id;
    std::string action;  // lower case
    std::string script_id;
    std::optional<double> limit_price;
  };
  // The signal's checks (map, method, action, hash, script id, a repeat);
  // none, after its log line, for a signal not to act on.
  std::optional<TakenSignal> read_signal(const Json& signal);
  const SignalOrderConfig* order_config_of(const SignalAction& action, const std::string& script_id) const;
  // handler_signal_order for one signal (started from a plain call).
  asio::awaitable<bool> signal_order_of(SignalOrderConfig config, std::string signal_key, Json signal_id,
                                        double last_price, base_strategy::BookPrice book,
                                        std::optional<double> limit_price);
  // Checks and acts on one taken signal.
  asio::awaitable<void> dispatch_signal(Json signal, double last_price, base_strategy::BookPrice book);
  // True when `signal_id` was taken before; otherwise it is kept as taken.
  bool signal_seen(const Json& signal_id);
  // The outcome record of a refused or answered signal (started from a plain call).
  asio::awaitable<void> refuse_signal(int status, std::string_view info_key, Json signal_id, std::string signal_type);
  // The taken ids of a saved record ("handledSignalIds"); start-up calls it
  // with the record it restores from.
  void restore_handled_signal_ids(const Json& source);

  // ---- signals and manual commands ----
  asio::awaitable<void> handler_signal(Json params) override;
  asio::awaitable<void> add_position(Json params);
  asio::awaitable<void> close_position(Json params);
  asio::awaitable<void> cancel_stop_order(Json params);
  // One outcome record for `signal_id`, queued for the host and saved.
  asio::awaitable<void> signal_error(int status = 4, Json info_key = nullptr, Json signal_id = nullptr,
                                     Json params = nullptr, Json stop_id = nullptr, Json signal_type = nullptr,
                                     Json side = nullptr, Json op = nullptr, int op_type = 0);
  asio::awaitable<std::string> generate_signal_id();
  // A queued limit price on the pair's price grid.
  double queued_price(double price, const Json& order_type) const;
  bool spot_pair() const;

  // ---- cancellation and close-out ----
  asio::awaitable<void> cancel_close_orders(std::string position_mode);
  // (every cancel ended the order, some entry had an exchange order)
  asio::awaitable<std::pair<bool, bool>> cancel_all_orders();
  asio::awaitable<void> close_all();
  // The close of a whole side against its booked size `cache_sheet`, bounded
  // by the closable `left_sheet` when known: places it and writes its entry
  // ("cache_sheet", "clean" "1"), then checks the entry. With nothing left to
  // close (0 closable, or a rest below the pair's smallest order) the entry
  // goes without an order and clears the side; with an unknown price or
  // another broken limit nothing is written and the host is told. True when
  // an entry was written.
  asio::awaitable<bool> clean_close(Json signal_id, std::optional<double> order_price, std::string order_side,
                                    std::string position_mode, double cache_sheet, std::optional<double> left_sheet,
                                    std::int64_t create_time, bool is_market = true);
  // The order notice of a failure (started from a plain call).
  asio::awaitable<void> order_failure_notice(Json price, Json amount, std::string side, std::string op,
                                             bool is_market, Json info_key, Json info_params);
  // What a whole side's close may do: place its order, clear the side
  // without one, or nothing (its log line written; the refusal's log key and
  // params filled in).
  enum class CloseCheck { place, clear, refuse };
  CloseCheck close_check(std::optional<double> order_price, double sheet, Json& info_key, Json& info_params) const;
  // The notices of a refused close and of a cancel that gave up (started from plain calls).
  asio::awaitable<void> close_refusal_notice(std::optional<double> order_price, double sheet, std::string order_side,
                                             bool is_market, Json info_key, Json info_params);
  asio::awaitable<void> cancel_failure_notice(const Json& entry, const std::string& order_id);
  // Writes the entry of a whole side's close under the next index; its key.
  std::string add_clean_entry(Json order_id, Json signal_id, std::optional<double> order_price, double sheet,
                              double cache_sheet, const std::string& order_side, std::int64_t create_time);
  // How long one cancel may take (the process setting process_mot).
  std::optional<double> cancel_time_limit() const;

  // ---- order completion, notices, margin in use ----
  asio::awaitable<bool> order_finish(Json one_cache);
  asio::awaitable<void> send_order_warn(Json price, Json amount, Json trade, std::string side, std::string op,
                                        bool status = true, bool is_market = false, Json info_key = "",
                                        Json info_params = nullptr, Json amount_type = nullptr);
  double calculate_max_balance(const Json& positions) const;
  asio::awaitable<void> handle_order_complete(std::string one_index, Json one_order, Json order_details);

  // ---- live parameter change ----
  asio::awaitable<void> reset_conf(Json params = nullptr) override;

  // ---- status and TP/SL reports ----
  asio::awaitable<Json> get_info() override;
  // Only "v4" carries the four pending maps (and the profit ratio) to the host.
  bool reports_queues() const;
  // One TP/SL record for the host, queued and saved.
  asio::awaitable<void> send_stop_config(Json one_config, int status = 0, Json stop_log_key = nullptr,
                                         Json stop_log_params = nullptr, Json deal_amount = 0);

  // ---- record deliveries ----
  // The two pairs of pending maps: (update_signal_list, new_signal_list) and
  // (update_stop_config, new_stop_list).
  enum class PendingKind { signals, stops };
  Json& update_map(PendingKind kind);
  Json& new_map(PendingKind kind);
  enum class HandOver { sent, on_its_way, failed };
  asio::awaitable<HandOver> hand_over(PendingKind kind, std::string signal_id, Json record);
  // The record leaves both maps of its pair.
  void forget_record(PendingKind kind, const std::string& signal_id, const Json& record);
  asio::awaitable<void> async_new_list(PendingKind kind, bool ignore_run_state = false, bool save_db = true);
  // Up to ten pauses each followed by a new-map pass; true when the run stopped.
  asio::awaitable<bool> flush_steps(PendingKind kind, bool ignore_run_state, bool save_db);
  asio::awaitable<void> send_one(PendingKind kind, bool ignore_run_state = false, bool save_db = true);
  asio::awaitable<void> async_update_list(PendingKind kind);
  asio::awaitable<void> async_offline_update(PendingKind kind);
  asio::awaitable<Json> update_db_data(Json info_data) override;
  asio::awaitable<void> send_one_order();
  asio::awaitable<void> async_offline_order();
  // One pass over the order-tracking entries; `exiting`: after the run.
  asio::awaitable<void> order_pass(bool exiting);
  asio::awaitable<void> order_entry(std::string key);
  // The three last deliveries side by side, awaited.
  asio::awaitable<void> final_deliveries();
  void start_final_deliveries(lib::task_group::TaskGroup& deliveries);
  // A pause of the deliveries: on the run's stop token while it runs; false when a stop cut it.
  asio::awaitable<bool> record_pause(std::chrono::milliseconds wait, bool follow_run);
  asio::awaitable<void> save_now();

  // ---- initialisation, dispatch, limits, placement, order verbs, TP/SL, queued operations
  // Start-up (base_customize_init.cpp): the framework's, the version, the
  // restored state (the host's parameters or, for "v1" to "v3", a newer local
  // snapshot), "orderConfig", the order object and the market facts. A
  // failure after the order object exists closes it before the error leaves.
  asio::awaitable<bool> init() override;

  // One script signal to at most one order (base_customize_dispatch.cpp):
  // priced, sized, limited, placed and registered; true when it was placed.
  asio::awaitable<bool> handler_signal_order(SignalOrderConfig order_config, std::string signal_type, Json signal_id,
                                             std::optional<double> last_price, std::optional<double> bid_price,
                                             std::optional<double> ask_price, std::optional<double> limit_price);
  // The price of an order of `price_type` on `side` from the pass's prices;
  // none (the refusal reported) when it cannot be had.
  virtual asio::awaitable<std::optional<double>> get_signal_order_price(std::string price_type, std::string side,
                                                                Json signal_id, std::string signal_type,
                                                                std::optional<double> last_price,
                                                                std::optional<double> bid_price,
                                                                std::optional<double> ask_price,
                                                                std::optional<double> limit_price);

  // The refusal of a size that is missing or places nothing; false.
  asio::awaitable<bool> refuse_order_amount(Json signal_id, Json action, double order_price, double amount,
                                            std::string side, std::string op, Json unit_symbol);

  // The open limits (base_customize_limits.cpp): whether an opening order
  // may go ahead under the version's limit; a refusal is logged, recorded and
  // warned before false comes back.
  asio::awaitable<bool> check_open_limit(std::string side, double order_price, double sheet, Json trade,
                                         Json signal_id, std::string signal_type);

  // Placement with retry (base_customize_place.cpp): one attempt, a second
  // one only when the first placed nothing the exchange knows of; counts the
  // entry and reports the order placed or failed.
  asio::awaitable<CreateOrderResult> check_create_order(Json signal_id, bool is_market, std::string side,
                                                        std::string op, double order_price, double order_sheet,
                                                        Json order_trade = nullptr, Json stop_id = nullptr,
                                                        std::string upload_type = "auto", int op_type = 0);

  // The order verbs and the sweep (base_customize_verbs.cpp).
  using PlacementOutcome = dao_v2::common::order_base::PlacementOutcome;
  using ResolvePlan = dao_v2::common::order_base::ResolvePlan;
  // The identification record every order carries.
  Json order_extra(const Json& signal_id, const Json& stop_id, const std::string& upload_type) const;
  // The verb's answer, its account-level codes handled.
  asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>>
  handler_create_order(Json signal_id, bool is_market, std::string side, std::string op, double order_price,
                       double order_sheet, Json order_trade = nullptr, Json stop_id = nullptr,
                       std::string upload_type = "auto");
  // Checks the highest- and the lowest-priced open orders, and one more in turn.
  asio::awaitable<void> check_order_status();

  // Order-list entries (base_customize_entry.cpp): the next id of the shared
  // counter, and the entry stored under it (the id put first).
  std::string next_order_index();
  std::string register_order_entry(Json entry);
  // The keys every entry opens with after its "id"; each creator adds its own
  // and "side", "op" and "create_time" in the order of the entry's record.
  static Json order_entry(Json order_id, Json signal_id, double order_price, double sheet);
  // Registers the entry, hands the status report off and checks the new order once.
  asio::awaitable<void> file_order_entry(Json entry);
  // Removes every TP/SL record whose `field` equals `value`, each reported
  // cancelled; how many there were.
  asio::awaitable<int> cancel_stop_records(std::string field, Json value);
  // A report that failed inside a guard: logged, a cancellation passed on.
  static void log_report_failure(const std::exception_ptr& failure);
  // The status report handed to the task group, never awaited.
  void post_send_info();

  // The queued user operations (base_customize_ops.cpp), all of the queue,
  // one after the other; one that fails is reported and the next goes on.
  asio::awaitable<void> handler_op(double last_price);
  asio::awaitable<void> handler_cancel_stop_op(Json record);
  asio::awaitable<void> handler_close_op(Json record, double last_price, std::int64_t now_time, Json& signal_id);
  asio::awaitable<void> handler_add_op(Json record, double last_price, std::int64_t now_time, Json& signal_id);
  // A queued order's price: the pass's last price at market, else the
  // queued price; none when there is none.
  std::optional<double> queued_order_price(const Json& record, double last_price) const;

  // The watch and execution of TP/SL records (base_customize_stop.cpp).
  asio::awaitable<void> check_stop_order(std::optional<double> last_price, std::optional<double> max_price,
                                         std::optional<double> min_price,
                                         std::optional<std::int64_t> last_time = std::nullopt);
  // Executes a record whose level was reached: the close order, its entry and the reports.
  asio::awaitable<bool> handler_stop_order(Json one_stop, std::string stop_type);

  // TP/SL configurations of a fill or a side (base_customize_tpsl.cpp).
  asio::awaitable<void> create_stop_config(double average_price, std::string side, double amount, double sheet,
                                           Json signal_id, double open_sheet, bool allow_avg_add = false);
  asio::awaitable<void> cancel_stop_config(std::string side_type);
  asio::awaitable<void> check_and_update_stop_config(std::string side, bool add_stop_config = false);

  // The records of one quantity, single or ladder (base_customize_ladder.cpp):
  // a long quantity closed by selling, a short one by buying. `stop_cache_id`
  // names the record a single-level configuration updates in place.
  asio::awaitable<bool> add_bid_stop_order(double average_price, double amount, double sheet, Json signal_id,
                                           double open_sheet, Json stop_cache_id = nullptr);
  asio::awaitable<bool> add_ask_stop_order(double average_price, double amount, double sheet, Json signal_id,
                                           double open_sheet, Json stop_cache_id = nullptr);
  // Both sides' body; `bid` is the long side.
  asio::awaitable<bool> add_stop_order(bool bid, double average_price, double amount, double sheet, Json signal_id,
                                       double open_sheet, Json stop_cache_id);

  // How init builds the order object; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;
  // The sweep's turn through the orders between the highest and the lowest.
  std::size_t order_sweep_turn = 0;
  // ---- end of the trading block

  // ==== the strategy's state ====
  Json strategy_hash;
  double long_position = 0;
  double short_position = 0;
  double long_open_sheet = 0;
  double short_open_sheet = 0;
  double long_open_balance = 0;
  double short_open_balance = 0;
  std::string position_type;
  // Side ("long", "short") -> position record.
  Json positions = Json::object();
  std::string cal_position = "0";
  double max_cost = 0;
  int max_retry_create_number = 5;
  int max_retry_upload_number = 60;
  // Queued script signals and manual operation records, oldest first; never saved.
  Json signal_list = Json::array();
  Json op_list = Json::array();
  // Entry id -> order list entry: the strategy's orders not finished yet.
  Json order_list = Json::object();
  // Order id -> order-tracking entry, to be reported as done.
  Json order_id_list = Json::object();
  std::int64_t order_index = 0;
  std::int64_t signal_index = 0;
  std::optional<std::string> stop_type;
  std::optional<double> profit_number;
  std::optional<double> loss_number;
  std::string loss_exit = "0";
  std::string base_stop_type = "single";
  std::string stop_config_type = "single";
  // The ladder: maps {"profit", "loss", "positionRatio"}.
  Json profit_list = Json::array();
  // Record id -> TP/SL record.
  Json stop_order_list = Json::object();
  double position_stop_time = 0;
  double position_stop_interval = 60;
  OrderConfigTable order_config;
  // Id -> list of records not yet delivered (TP/SL, signal outcomes), and
  // those whose delivery is under way or to be retried.
  Json new_stop_list = Json::object();
  Json new_signal_list = Json::object();
  Json update_stop_config = Json::object();
  Json update_signal_list = Json::object();
  std::int64_t last_close_time = 0;
  bool multi_entire = false;
  std::int64_t max_entry_number = 1;
  std::int64_t entry_number = 0;
  std::int64_t short_entry_number = 0;
  double long_leverage = 1;
  double short_leverage = 1;
  double max_open_balance = 0;
  double over_price_ratio = 0.01;
  std::int64_t queue_price_interval = 0;
  std::string version = "v2";
  SignalActionTable signal_conf;

  // Ids of the script signals already handled, oldest first, at most
  // `max_handled_signal_ids`; saved, so a redelivery after a restart is dropped too.
  Json handled_signal_ids = Json::array();
  std::size_t max_handled_signal_ids = 1000;
  // Signals waiting beyond this are refused.
  std::size_t max_signal_list = 1000;

  // Pending records being sent, by value: another pass leaves them alone.
  Json records_in_flight = Json::array();

  // ==== the run's pace ====
  double loop_pass_seconds = 0.5;
  // Between two checks of the open orders from the loop.
  std::chrono::milliseconds order_check_period{20000};
  double order_sync_seconds = 1;
  std::chrono::milliseconds record_pause_wait{1000};
  std::chrono::milliseconds order_pass_wait{10000};
  std::chrono::milliseconds offline_turn_wait{10000};
  // Seconds of closable-size retries of a close-out, 2 per retry.
  int close_out_retry_budget = 120;

 protected:
  void build_run(Run& run) override;
  // On the exchange's clock.
  asio::awaitable<void> stamp_finish() override;
};

}  // namespace dao_v2::strategy::customize
