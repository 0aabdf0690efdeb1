// The runner of one strategy instance. It stands between the command server
// (its master) and the implementing strategy object: the implementation's
// master, its request channel (every request and report is tagged with the
// runner's strategy id and type on the way to the host connection's
// channel), and the keeper of the instance's process status. Runner classes
// of the strategy types derive from it and are built by get_strategy.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exceptions/common_exception.h"
#include "exceptions/strategy_contract.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace strategy::strategy_base {

using lib::Json;
using ChannelPtr = std::shared_ptr<lib::request_channel::RequestChannel>;

inline constexpr std::string_view STRATEGY_NOT_EXIST_LOG = "策略不存在，退出";
inline constexpr std::string_view STRATEGY_START_LOG = "策略存在，运行start";
using exceptions::common_exception::NOT_SUPPORT_METHOD_MSG;
inline constexpr std::string_view PARAMS_ERROR_MSG = "参数%s有误";
inline constexpr std::string_view STRATEGY_TYPE_MISS_MSG = "策略类型有误";
inline constexpr std::string_view STRATEGY_TYPE_MISS_KEY = "strategy_type_miss";
inline constexpr int STRATEGY_TYPE_MISS_CODE = 10003;
inline constexpr std::string_view STRATEGY_INIT_ERROR_MSG = "策略初始化有误";
// The strategy type whose stop first reports the opened position of its two legs.
inline constexpr std::string_view THREE_STEP_TYPE = "3step";

// What a runner needs of the command server that owns it.
class RunnerMaster {
 public:
  virtual ~RunnerMaster() = default;
  // The runner has ended: the server forgets it under the key of strategy id
  // and type, when `conn_dao` still serves that key.
  virtual asio::awaitable<void> strategy_close(std::string strategy_type, Json strategy_id,
                                               ChannelPtr conn_dao) = 0;
  // The process's engine context, which every runner it builds shares.
  virtual lib::engine_context::EngineContextPtr engine_context() const = 0;
};

// What a runner drives and what its strategy calls back; both sit below the
// strategies and the runners alike.
using exceptions::strategy_contract::StrategyContract;
using exceptions::strategy_contract::StrategyMaster;

class StrategyBase;
using RunnerPtr = std::shared_ptr<StrategyBase>;

// Runners live in shared_ptr (get_strategy makes them so): they hand
// themselves to the channel as the waiting process and keep themselves alive
// across their own ends.
class StrategyBase : public lib::request_channel::RequestChannel,
                     public lib::request_channel::Process,
                     public std::enable_shared_from_this<StrategyBase> {
 public:
  // `params` must be a map (the parameter error for "params" otherwise).
  StrategyBase(ChannelPtr conn_dao, Json strategy_id, std::string strategy_type, Json params,
               const std::shared_ptr<RunnerMaster>& master);
  ~StrategyBase() override = default;

  // Chooses and builds the implementation; runner classes replace it.
  virtual asio::awaitable<std::pair<bool, std::string>> init(bool is_continue = false);

  // Whether the strategy still counts as running, for a request that waits long.
  bool running() const override;

  virtual asio::awaitable<bool> lock_strategy();
  // May run twice at the end of a runner.
  virtual asio::awaitable<void> unlock_strategy();
  // Whether an implementation exists; reports its absence to the host.
  virtual asio::awaitable<bool> check_strategy();

  // The host's start: queues the implementation's start(params) on the
  // calling thread's loop and returns at once.
  asio::awaitable<void> start(Json params = nullptr);
  virtual asio::awaitable<bool> support_init_and_stop();
  virtual asio::awaitable<void> start_response(Json params = nullptr);
  asio::awaitable<void> send_process_status(std::string msg_key = "", Json params = Json::object());
  asio::awaitable<void> pause(Json params = nullptr, bool is_send = true);
  virtual asio::awaitable<void> _pause_process(Json params);

  // The single end of a runner: `is_stop` absent takes the runner's own
  // is_stop; true is the stop path, false the pause path.
  virtual asio::awaitable<void> close_response(std::optional<bool> is_stop = std::nullopt,
                                               Json stop_params = nullptr);
  asio::awaitable<void> close(Json params = nullptr, bool is_send = true);

  // Optional commands: refused here, offered by the runner classes that support them.
  virtual asio::awaitable<void> stop_check(Json params = nullptr, bool is_send = true);
  virtual asio::awaitable<void> add_assets(Json params = nullptr, bool is_send = true);
  asio::awaitable<void> send_receive_add_asset(Json params, bool is_send = true);
  virtual asio::awaitable<void> close_exit(Json params = nullptr, bool is_send = true);
  asio::awaitable<void> send_receive_close_exit(Json params = nullptr, bool is_send = true);
  virtual asio::awaitable<void> cancel_close_exit(Json params = nullptr, bool is_send = true);
  asio::awaitable<void> send_receive_cancel_close_exit(Json params = nullptr, bool is_send = true);
  virtual asio::awaitable<void> quick_close(Json params = nullptr, bool is_send = true);
  asio::awaitable<void> send_receive_quick_close(Json params = nullptr, bool is_send = true);
  virtual asio::awaitable<void> reset_strategy_conf(Json params = nullptr);
  virtual asio::awaitable<void> trigger(Json params = nullptr);
  virtual asio::awaitable<void> handler_other(Json params);
  // Answers a script-data request on the requesting connection's channel.
  virtual asio::awaitable<void> handler_script_request(ChannelPtr conn_dao, Json params);

  // Raises the parameter error naming `now_key` (e.g. "primary.identifier").
  [[noreturn]] static void param_error(const std::string& now_key);

  // The factory: the runner of `strategy_type`, built and initialised.
  static asio::awaitable<RunnerPtr> get_strategy(Json strategy_id, std::string strategy_type, ChannelPtr conn_dao,
                                                 Json params, std::shared_ptr<RunnerMaster> master,
                                                 bool is_continue = false);

  std::shared_ptr<RunnerMaster> get_master() const { return master.lock(); }
  // The master's engine context, taken when the runner was built, so that it
  // outlives the master's own end; std::logic_error for a runner built
  // without one. Its strategy takes it through strategy_master().
  const lib::engine_context::EngineContextPtr& engine_context() const;
  // The runner as its strategy sees it: start_response and close_response,
  // nothing of the runner's type. The link shares the runner's life, so a
  // strategy that holds it weakly loses it when the runner ends, and a locked
  // link keeps the runner alive across the call. Null for a runner no
  // shared_ptr owns.
  std::shared_ptr<StrategyMaster> strategy_master();

  ChannelPtr conn_dao;
  Json params;
  Json strategy_id;
  std::string strategy_type;
  std::string strategy_key;
  // The server owns its runners, so the runner only refers to it.
  std::weak_ptr<RunnerMaster> master;
  std::shared_ptr<StrategyContract> strategy;
  bool is_stop = false;
  std::string process_status;

 protected:
  // Forwarding: dictionary payloads get the runner's "strategy_id" and
  // "strategy_type" where they have none, and the runner waits as the process.
  asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                          bool is_need_response, lib::request_channel::ProcessPtr process) override;
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type,
                                                  lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                              lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                        lib::request_channel::ProcessPtr process) override;
  bool queues_reports_impl() const override;
  void queue_send_log_impl(Json log, std::string log_type, bool is_log) override;

  // Adds the identity keys to a map payload that lacks them.
  void add_identity(Json& payload) const;
  lib::request_channel::ProcessPtr self_process() const;

 private:
  class MasterLink final : public StrategyMaster {
   public:
    explicit MasterLink(StrategyBase& runner) : runner_(runner) {}
    // A copy would answer for the runner it was copied from.
    MasterLink(const MasterLink&) = delete;
    MasterLink& operator=(const MasterLink&) = delete;
    asio::awaitable<void> start_response(Json params) override;
    asio::awaitable<void> close_response(bool is_stop, Json stop_params) override;
    asio::awaitable<void> close_response_on_command(Json stop_params) override;
    lib::engine_context::EngineContextPtr engine_context() const override { return runner_.engine_context_; }

   private:
    StrategyBase& runner_;
  };
  MasterLink master_link_{*this};
  lib::engine_context::EngineContextPtr engine_context_;

  // Runs the implementation's start and turns an error escaping it into a
  // process-log line and a "processError" status report.
  static asio::awaitable<void> run_strategy_start(RunnerPtr runner, std::shared_ptr<StrategyContract> strategy,
                                                  Json params);
  void queue_log(Json record);
};

// The strategy-type table: each type and the runner class that serves it.
struct RunnerKind {
  std::string_view strategy_type;
  std::string_view runner_class;
};
inline constexpr std::array<RunnerKind, 28> RUNNER_TABLE{{
    {"3step", "ThreeStrategy"},
    {"stop_order", "StopOrderStrategy"},
    {"auto_one", "AutoOneStrategy"},
    {"profession_maker_order", "ProfessionMakerOrder"},
    {"split_order", "SplitStrategy"},
    {"splitMulti", "SplitMultiStrategy"},
    {"grab_open", "GrabOpenStrategy"},
    {"gridOpen", "GridStrategy"},
    {"draw", "DrawStrategy"},
    {"spread", "SpreadStrategy"},
    {"customize", "CustomizeStrategy"},
    {"dca", "DcaStrategy"},
    {"follow", "FollowStrategy"},
    {"ieo", "IeoStrategy"},
    {"multiDca", "MultiDcaStrategy"},
    {"iceberg", "IcebergStrategy"},
    {"arb", "ArbStrategy"},
    {"twap", "TwapStrategy"},
    {"hedgedGrid", "HedgedStrategy"},
    {"triArb", "TriArbStrategy"},
    {"globalPositionStop", "GlobalPositionStopStrategy"},
    {"globalPositionStopMulti", "GlobalPositionStopMultiStrategy"},
    {"signal_order", "SignalOrderStrategy"},
    {"signal_multi", "SignalMultiStrategy"},
    {"stopOrderMulti", "StopOrderMultiStrategy"},
    {"timedClose", "TimedCloseStrategy"},
    {"orderMonitor", "OrderMonitorStrategy"},
    {"orderMonitorMulti", "OrderMonitorMultiStrategy"},
}};

// The row of the table whose key equals `strategy_type` exactly, if any.
const RunnerKind* find_runner_kind(std::string_view strategy_type);

// Builds a runner of one class from (conn_dao, strategy_id, strategy_type, params, master).
using RunnerConstructor = std::function<RunnerPtr(ChannelPtr conn_dao, Json strategy_id, std::string strategy_type,
                                                  Json params, std::shared_ptr<RunnerMaster> master)>;

// The constructors of the runner classes that are built, by strategy type.
// A type of the table without a constructor is refused as unsupported.
class RunnerRegistry {
 public:
  // Throws std::invalid_argument for a type that is not in the table.
  void add(std::string_view strategy_type, RunnerConstructor constructor);
  // The constructor of the type; empty when none is registered.
  RunnerConstructor find(std::string_view strategy_type) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::array<RunnerConstructor, RUNNER_TABLE.size()> constructors_;
};

// The process's registry, filled by the runner classes' registration at start-up.
RunnerRegistry& runner_registry();

// get_strategy on a registry of the caller's choosing.
asio::awaitable<RunnerPtr> get_strategy(const RunnerRegistry& registry, Json strategy_id, std::string strategy_type,
                                        ChannelPtr conn_dao, Json params, std::shared_ptr<RunnerMaster> master,
                                        bool is_continue = false);

}  // namespace strategy::strategy_base
