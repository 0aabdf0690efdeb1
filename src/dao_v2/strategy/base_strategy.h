// The base of the second-generation strategies: the state every strategy
// kind shares, its life from the runner's init to the close report, its stops,
// its parameters, its reports to the host, its snapshot, its profit curve, its
// prices and the switch of a leg to another pair.
//
// Everything of one strategy runs on the loop that runs its start; operations
// interleave only where they await, so fields are plain. The definitions are
// split by topic: base_strategy.cpp (construction, parameters, stop state,
// run information, prices), base_strategy_lifecycle.cpp (init, start, runner
// commands), and the files of the periodic processes, response codes,
// reports, snapshot, profit curve, market data and pair switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao/coin.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "exceptions/strategy_contract.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/periodic.h"
#include "lib/request_channel.h"
#include "lib/task_group.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::base {
class BaseDao;
}

namespace dao_v2::strategy::base_strategy {

using lib::Json;
using ChannelPtr = std::shared_ptr<lib::request_channel::RequestChannel>;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;
using OrderPtr = dao_v2::common::order_base::OrderPtr;

inline constexpr std::string_view INIT_FAILED_MSG = "初始化失败";
inline constexpr std::string_view TOO_MANY_REQUEST_MSG = "请求频率限制";
inline constexpr std::string_view KEY_ERROR_MSG = "api key不可用";
inline constexpr std::string_view NETWORK_ERROR_MSG = "网络不可用";
inline constexpr std::string_view PROCESS_FAIL_MSG = "程序内部错误 %s";
inline constexpr std::string_view PARAMS_ERROR_MSG = "参数%s有误";
inline constexpr std::string_view CANCEL_BY_USER_LOG = "检查到用户手动撤单";
inline constexpr std::string_view INIT_AND_STOP_LOG = "执行初始化并退出操作";
inline constexpr std::string_view ALREADY_RUNNING_LOG = "策略已经在运行中，直接返回 response";
inline constexpr std::string_view SUBSCRIBE_LOG = "订阅行情数据";
inline constexpr std::string_view START_RESPONSE_LOG = "发送启动响应";

// What a strategy needs of its runner.
using exceptions::strategy_contract::StrategyMaster;

// The latest price, the range of the trades since the last call and the time
// of that price (whole seconds; absent only without a data-access object).
struct CachePrice {
  std::optional<double> price;
  std::optional<double> highest;
  std::optional<double> lowest;
  std::optional<std::int64_t> time;
};

struct BookPrice {
  std::optional<double> bid;
  std::optional<double> ask;
};

class BaseStrategy : public std::enable_shared_from_this<BaseStrategy> {
 public:
  using ProcessFunction = std::function<asio::awaitable<void>()>;

  BaseStrategy(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
  virtual ~BaseStrategy() = default;
  BaseStrategy(const BaseStrategy&) = delete;
  BaseStrategy& operator=(const BaseStrategy&) = delete;

  // ---- parameters ----
  // The value at a dotted key path ("primary.identifier"); null when missing.
  // With `is_must` a missing value is the parameter error for the path up to
  // where the lookup stopped; a path through a value that is no map is the
  // parameter error for the path up to that value.
  const Json& get_params(const std::string& data_key, bool is_must = false) const;
  // The same walk over any parameter record (the plain strategies' one body).
  // With `no_map_refused` false a path through a value that is no map is no
  // parameter error: it raises std::invalid_argument (the caller's general error).
  static const Json& params_at(const Json& params, const std::string& data_key, bool is_must,
                               bool no_map_refused = true);
  [[noreturn]] static void param_error(const std::string& now_key);

  // ---- initialisation ----
  // Restores the figures the host last saw and reads the common settings;
  // every failure leaves as the CommonException of check_init_order_exception.
  virtual asio::awaitable<bool> init();
  asio::awaitable<dao::coin::PairConfig> get_identifier_conf(std::string identifier);
  // The pair's configuration asked of the host afresh; a missing one is
  // 10013 "获取交易对%s配置有误" as a plain failure (no pause for a missing pair).
  asio::awaitable<dao::coin::PairConfig> require_fresh_conf(std::string identifier);
  // Reads "identifier" (and its pair configuration) and "api_key_id" from
  // `p`, each missing one the parameter error for its key.
  asio::awaitable<void> read_pair_and_key(const Json& p);
  virtual asio::awaitable<void> init_conf();
  virtual asio::awaitable<void> init_strategy_status();
  // Always raises: the start-up failure as the CommonException the runner reports.
  asio::awaitable<void> check_init_order_exception(std::exception_ptr e);
  virtual asio::awaitable<void> reset_conf(Json params = nullptr);

  // ---- main check ----
  asio::awaitable<void> check_ratio();
  virtual asio::awaitable<void> _check_ratio();

  // ---- runner commands and stops ----
  virtual asio::awaitable<void> close_process(Json params = nullptr, bool local = false);
  void stop_all_order();
  void process_fail(const std::string& msg_key, const std::string& fail_message, Json params = nullptr,
                    std::optional<std::string> strategy_status = std::nullopt);
  void stop_process_by_finish();
  virtual asio::awaitable<void> cancel_by_user();
  virtual asio::awaitable<void> pause(Json params = nullptr);
  virtual asio::awaitable<void> trigger(Json params = nullptr);
  asio::awaitable<void> send_start_response();
  virtual asio::awaitable<void> stop_check(Json params = nullptr);
  // An external signal the host pushes through the runner; a kind that takes
  // none refuses it ("不支持该操作", 10030).
  virtual asio::awaitable<void> handler_signal(Json params);
  virtual std::string log_data() const;
  bool check_stop();
  asio::awaitable<void> send_process_fail(std::exception_ptr e);
  // The failure text of a run or main check that died of `error`; a kind run
  // under a master may word it as its master reports it.
  virtual std::string process_fail_text(const std::string& error) const;

  // ---- response codes and key probe ----
  asio::awaitable<bool> check_api_error();
  asio::awaitable<bool> check_response_code(Json code, bool send_now = false, OrderPtr one_order = nullptr,
                                            Json side = nullptr, bool multi_symbol = false,
                                            Json multi_account = nullptr);
  virtual asio::awaitable<void> send_api_key_error_warn();
  asio::awaitable<void> send_symbol_not_exist_warn();
  asio::awaitable<void> send_adjust_account_mode_warn();

  // ---- reports ----
  asio::awaitable<void> send_warn(std::string key, std::string status, Json params);
  asio::awaitable<void> send_log(std::string params_log_key, std::string params_log_type = "log",
                                 Json params = nullptr, std::optional<std::string> log_str = std::nullopt,
                                 bool is_send = true);
  // The kind's whole status record; null in the base.
  virtual asio::awaitable<Json> get_info();
  asio::awaitable<Json> get_base_info();
  virtual asio::awaitable<Json> update_db_data(Json info_data);
  asio::awaitable<void> send_info(bool must_send = false);
  asio::awaitable<Json> read_data_from_db();
  asio::awaitable<void> save_data_to_db(Json save_data);
  virtual asio::awaitable<void> trade_handler(std::string identifier,
                                              std::shared_ptr<const model::market_data::TradeList> data);
  // What trade_handler does with an update: kept for the price reader, the newest at most cache_trade_limit.
  void keep_trades(const model::market_data::TradeList& data);
  // One local line: time, process_type_name, msg.
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;
  // The close report's record {"error", "strategy_status", "params"}.
  asio::awaitable<Json> get_stop_params();

  // ---- run information ----
  void update_time_info(Json& send_data) const;
  std::string get_run_state_info() const;
  static std::vector<std::string> get_success_status();

  // ---- prices ----
  CachePrice get_cache_price(DaoPtr one_dao = nullptr);
  BookPrice get_book_price(std::optional<std::int64_t> timeout = std::nullopt) const;
  asio::awaitable<void> update_price_data(DaoPtr one_dao = nullptr);
  void keep_klines(dao_v2::exchange::market_cache::SharedKlines klines);
  asio::awaitable<void> wait_for_latest_price(int max_retries = 3, double sleep_time = 1,
                                              double valid_duration = 120);
  asio::awaitable<Json> get_last_kline(DaoPtr one_dao = nullptr);
  // get_last_kline's refresh, for a reader of last_kline_list: no copy of the candles.
  asio::awaitable<void> refresh_last_kline(DaoPtr one_dao = nullptr);

  // ---- profit curve ----
  asio::awaitable<void> cal_year_profit_ratio();
  asio::awaitable<void> add_win_ratio();

  // ---- pair switch ----
  asio::awaitable<bool> check_identifier();
  virtual asio::awaitable<OrderPtr> create_new_order(std::string identifier);
  asio::awaitable<bool> check_primary_identifier();
  virtual asio::awaitable<OrderPtr> create_new_primary_order(std::string identifier);
  asio::awaitable<bool> check_secondary_identifier();
  virtual asio::awaitable<OrderPtr> create_new_secondary_order(std::string identifier);
  // The leg needs neither a switch nor a new subscription: its check above
  // would do nothing and need no wait.
  bool primary_leg_settled();
  bool secondary_leg_settled();

  // ---- periodic processes ----
  // Runs `process_function` every `total_time` seconds under `function_name`
  // while the strategy runs; a name that runs already returns at once. The
  // coarse grain suits what many strategies on one loop run at once.
  asio::awaitable<void> run_continuous_process(ProcessFunction process_function, std::string function_name,
                                               double total_time = 0, bool first_run = false,
                                               runtime::loop_owner::Grain grain = runtime::loop_owner::Grain::fine);

  // ---- subscriptions ----
  virtual asio::awaitable<void> sub_websocket_data();
  virtual asio::awaitable<void> sub_websocket_one_order_data();
  virtual asio::awaitable<void> sub_websocket_primary_order_data();
  virtual asio::awaitable<void> sub_websocket_secondary_order_data();
  virtual asio::awaitable<void> unsub_websocket_data();
  virtual asio::awaitable<void> unsub_websocket_one_order_data();
  virtual asio::awaitable<void> unsub_websocket_primary_order_data();
  virtual asio::awaitable<void> unsub_websocket_secondary_order_data();

  // ---- the run ----
  // True for an init-and-stop command; repeats the start answer for a
  // strategy that runs already; else the run flag goes up.
  asio::awaitable<bool> check_init_and_stop_command_and_run(Json params);
  virtual asio::awaitable<void> start_run_async_process_list();
  virtual asio::awaitable<void> start_run_sync_process_list();
  virtual asio::awaitable<void> run_exit_sync_process_list();
  // After the close report, when the group takes no more hand-offs: what it
  // does, it awaits itself.
  virtual asio::awaitable<void> run_exit_async_process_list();
  // The whole run: subscriptions, start answer, main work, then the core's
  // exit (the finish stamped, drain, exit work, the last status record forced,
  // unsubscriptions, close report). Returns when the run is over.
  virtual asio::awaitable<void> start(Json params = nullptr);

  // The runner as a channel, while it lives.
  ChannelPtr channel() const { return conn_dao.lock(); }

  // Waits of the run; tests shorten them.
  struct Timing {
    std::chrono::milliseconds subscribe_wait{1000};
    std::chrono::milliseconds drain_step{2000};
    // Processes still registered after this long are logged and left behind.
    std::chrono::milliseconds drain_limit{60000};
    std::chrono::milliseconds unsubscribe_wait{2000};
  };
  Timing timing;

  // ---- links to the runner and local persistence ----
  std::weak_ptr<StrategyMaster> master;
  // The master's engine context, taken at construction; the pair cache and the
  // order objects are reached through it. None without a master: every
  // lookup then raises std::logic_error.
  lib::engine_context::EngineContextPtr engine_context;
  Json params;
  std::string save_table_name = "strategy";
  bool support_save_to_db = false;
  // The runner, which owns the strategy.
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;

  // ---- account settings, as the host sent them ----
  Json api_key_id;
  Json trade_type;
  Json isolated;
  Json margin_coin;
  // Compared through get_int by its readers.
  Json account_type;

  int asset_precision = 8;
  int ratio_precision = 8;

  // ---- the one leg ----
  Json identifier;
  Json symbol;
  OrderPtr one_order;
  DaoPtr one_dao;

  // ---- the two legs ----
  Json primary_identifier;
  Json primary_symbol;
  Json primary_config;
  OrderPtr primary_order;
  DaoPtr primary_dao;
  Json secondary_identifier;
  Json secondary_symbol;
  Json secondary_config;
  OrderPtr secondary_order;
  DaoPtr secondary_dao;
  bool check_primary_api_key = true;
  bool check_secondary_api_key = true;

  // ---- pair switch ----
  bool change_one_order = false;
  std::map<std::string, bool> change_one_process_list;
  bool change_primary_order = false;
  std::map<std::string, bool> change_primary_process_list;
  bool change_secondary_order = false;
  std::map<std::string, bool> change_secondary_process_list;

  // ---- identity and running processes ----
  Json strategy_id;
  // "check_ratio" -> "on", a run_continuous_process name -> true, while each runs.
  lib::periodic::Registry all_process;
  std::map<std::string, bool> all_order_lock;

  // ---- end of the strategy ----
  std::optional<std::string> fail_message;
  bool stop_by_self = false;
  bool is_exit = false;
  std::optional<std::string> stop_msg_key;
  Json stop_params = Json::object();

  // ---- status ----
  std::string strategy_status;
  Json last_method;
  bool end = false;
  bool is_check_state = true;
  std::string is_triggered = "0";

  // ---- result figures (numbers as the host sent them: 3 and 3.0 differ) ----
  Json win = 0;
  Json total_profit = 0;
  Json float_profit = 0;
  Json init_currency = 0;
  Json all_trade = 0;
  Json open_trade = 0;
  Json open_sheet = 0;
  Json open_amount = 0;
  Json open_avg_price = 0;
  Json open_balance = 0;
  Json profit_ratio;
  Json loss_ratio;

  // ---- requests, persistence state and trades ----
  std::string request_origin;
  bool save_state = false;
  std::vector<model::market_data::MarketTrade> cache_trade;
  bool exit_state = false;

  // ---- times (whole Unix seconds) ----
  std::optional<std::int64_t> create_time;
  std::optional<std::int64_t> start_time;
  std::optional<std::int64_t> stop_time;
  std::optional<std::int64_t> trigger_time;
  std::optional<std::int64_t> finish_time;

  // ---- profit curve: points [time, ratio in percent] ----
  Json win_percent_list = Json::array();
  std::int64_t win_percent_interval = 3600;
  std::vector<std::int64_t> win_percent_interval_list{600, 1800, 3600, 7200, 14400, 28800, 86400};
  std::size_t win_percent_max_number = 100;

  Json total_year_profit_ratio = 0;
  Json dca_year_profit_ratio = 0;
  Json float_year_profit_ratio = 0;

  // ---- latest prices ----
  std::optional<double> last_ticker_price;
  std::int64_t last_ticker_time = 0;
  std::optional<double> max_trade_price;
  std::optional<double> min_trade_price;

  // ---- run guard and stop options ("0" / "1") ----
  bool process_is_running = false;
  std::string sell_when_stopped = "0";
  std::string keep_pending_orders = "0";

  // ---- latest one-minute candle ----
  Json last_kline_data = Json::array();
  // The candles last_kline_data was built from, held as the store shares
  // them: a refresh that brings the same ones leaves it as it stands.
  dao_v2::exchange::market_cache::SharedKlines last_kline_list;
  std::int64_t last_kline_time = 0;
  double last_kline_max_price = 0;
  double last_kline_min_price = 0;

  // ---- account key state ----
  bool api_state = true;
  // Need-login and the key-error codes, each key code as text and as number.
  Json check_code_list;
  // Strategy status -> whole second its error was first seen.
  std::map<std::string, std::int64_t> check_code_time;

  // ---- status push ----
  // The kind's terms of its status record: seconds between two non-urgent
  // records, and whether the strategies of its info type space their sends.
  std::int64_t send_info_interval = 5;
  bool send_info_lock_for_all = false;
  bool must_send_info = false;
  std::string process_type_name;
  std::int64_t request_index = 1;
  // The run flag, the task group the run stops and awaits before its close
  // report, the status sender, the one sleep, the timers and the clocks.
  runtime::core::Core core{engine_context, status_hooks()};

 protected:
  // Closes each order object of the legs; a kind with more legs closes its own too.
  virtual void close_all_order();
  // The run ends as an exit for good with this status; the order objects stop.
  void end_for_good(std::string_view status_text);

  // ---- the run's pieces: the base's tables are built of them, and a kind
  // with a run of its own builds its tables of them too ----
  // What one run keeps beside its tables.
  struct Run {
    Json params;
    // An initialise-and-stop: no start answer.
    bool init_and_stop = false;
    // This call runs the strategy (another run owned it otherwise).
    bool owns = false;
    // The run became an error stop; the text of its failure.
    bool failed = false;
    std::string failure_text;
    // The close report was tried: a failure after it changes nothing the runner hears.
    bool reported = false;
    runtime::run_steps::Sequence sequence;
  };
  // The run's start and exit tables, which start hands to run_steps.
  virtual void build_run(Run& run);
  // What every run shares: its log tag, its admission (the stop-only command,
  // a run in progress, the claim, the hand-offs opened again) and its failure
  // rule; the run's sequence, for the tables.
  runtime::run_steps::Sequence& open_run(Run& run);
  // The market data of every leg, announced in the log.
  runtime::run_steps::Step subscribe_step();
  runtime::run_steps::Step unsubscribe_step();
  // The pause after a subscription or its end, read when the step runs.
  runtime::run_steps::Step settle_step(std::chrono::milliseconds Timing::*wait);
  // Lasts until a stop or pause clears the run flag.
  runtime::run_steps::Step run_end_step();
  // Nothing handed off runs on behind the close report.
  runtime::run_steps::Step end_hand_offs_step();
  // The finish of a run that ended for good or by itself, in whole seconds of
  // the wall clock; a kind may read another clock.
  virtual asio::awaitable<void> stamp_finish();
  runtime::run_steps::Step end_step();
  // Answers the runner, when there is one, with what `verdict` gives (the stop
  // flag and the record), read right before the answer; the run is then reported.
  asio::awaitable<void> report_close(Run& run, const std::function<std::pair<bool, Json>()>& verdict);
  // What the close report tells the runner: whether the run ended for good,
  // and the record (`record`, the stop params, as the base builds it). A kind
  // whose runner reads its end from its status says so here.
  virtual std::pair<bool, Json> close_verdict(Json record) const;
  // Waits, within the drain limit, for the registered processes to end; true when they did.
  asio::awaitable<bool> processes_ended();
  // The same, and logs those left.
  asio::awaitable<void> drain_processes();

 private:
  // What the base tells its status sender.
  runtime::status_sender::Hooks status_hooks();

  // ==== periodic processes, reports, snapshot and pair switch: their own state ====
 public:
  // A save asked for while one runs: written after it, the latest record winning.
  Json pending_save_data;
  // Public trades kept for the price reader at most; the oldest go first.
  std::size_t cache_trade_limit = 10000;
  // The pair switch waits for the periodic processes in these steps, at most this long.
  std::chrono::milliseconds switch_wait_step{200};
  std::chrono::milliseconds switch_wait_limit{60000};
  // A leg whose subscriptions failed after a switch: its next check subscribes again.
  bool resubscribe_one_order = false;
  bool resubscribe_primary_order = false;
  bool resubscribe_secondary_order = false;
  // ==== end of the periodic processes, reports, snapshot and pair switch block ====
};

}  // namespace dao_v2::strategy::base_strategy
