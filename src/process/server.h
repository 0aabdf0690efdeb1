// The command server, one per process: the launch proof, the key pair and the
// announcement line, the websocket listener and its host connections, the
// exit watch, the registry of strategy runners with the commands that create,
// drive and stop them, and the periodic funding income report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "conf/loop_config.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/periodic.h"
#include "lib/request_channel.h"
#include "process/client.h"
#include "strategy/funding_hedge.h"
#include "strategy/strategy_base.h"

namespace lib::websocket {
class Server;
class Connection;
}  // namespace lib::websocket

namespace process::server {

namespace asio = boost::asio;
using lib::Json;
using ChannelPtr = process::client::ChannelPtr;
using strategy::strategy_base::RunnerPtr;

inline constexpr std::string_view STOPPING_MSG = "程序正在停止运行";
inline constexpr std::string_view STRATEGY_EXIST_MSG = "策略已存在";
inline constexpr std::string_view RESUME_ACCOUNT = "resume_account";

// The proof is a few dozen bytes; anything longer is no proof.
inline constexpr std::size_t PROOF_LIMIT = 256;
inline constexpr std::int64_t PROOF_TOLERANCE_SECONDS = 30;
inline constexpr int LISTEN_ATTEMPTS = 10000;
inline constexpr int LISTENER_POLLS = 30;

// Funding periods and the report window, in milliseconds.
inline constexpr std::int64_t HOUR_MS = 3600000;
inline constexpr std::int64_t FUND_PERIOD_MS = 28800000;
inline constexpr std::int64_t REPORT_WINDOW_MS = 600000;
inline constexpr std::int64_t REPORT_LATE_MS = 540000;
inline constexpr std::int64_t FUND_REQUEST_GRACE_MS = 120000;

// Every period and time-out of the server; tests shorten them.
struct Timing {
  std::chrono::milliseconds poll_interval{1000};      // unit of the launch-proof and listener limits
  std::chrono::milliseconds poll_step{1000};          // how often the start-up looks within them
  std::chrono::milliseconds listen_retry{10};         // pause after every listening attempt
  std::chrono::milliseconds exit_step{10000};         // one scan of the exit watch
  std::chrono::milliseconds pause_exit_wait{20000};   // after pausing everything for the exit
  std::chrono::milliseconds log_drain_wait{2000};     // the log writer's time to write out, before the closing
  // The orderly end as a whole (pause, drain, closing); past it the process ends all the same.
  std::chrono::milliseconds end_limit{30000};
  std::chrono::milliseconds stop_all_wait{2000};      // between passes of stop_all
  int stop_all_max_passes = 150;                      // a runner that never leaves does not hold stop_all forever
  std::chrono::milliseconds auto_quant_period{10000};
};

// The funding report reads the hedges through the strategy package's interface.
using FundingHedge = strategy::funding_hedge::FundingHedge;

// The registry key: strategy id first, then the type, each in its standard text.
std::string strategy_key(const Json& strategy_id, const Json& strategy_type);

// The launch proof: the Unix time of `now_time`'s length in digits followed
// directly by `check_key`, within the tolerance; compared in constant time.
bool proof_accepted(std::string_view input, std::int64_t now_time, std::string_view check_key);
// Standard input up to its end. Absent when no end came within `limit` or the
// input cannot be read: no proof and no verdict. Past PROOF_LIMIT bytes the
// read stops at once with what it has, which no proof matches.
std::optional<std::string> read_standard_input(std::chrono::milliseconds limit);

// Whether a port the system chose may serve: a whole number, not below
// min_port, not one of filter_port.
bool port_acceptable(const Json& port);

// The announcement line (without its line end).
std::optional<std::string> announcement(std::int64_t port, std::int64_t pid, const std::string& public_key);


class Server : public process::client::CommandServer,
               public strategy::strategy_base::RunnerMaster,
               public std::enable_shared_from_this<Server> {
 public:
  // Held by shared_ptr: coroutines and runners refer back to it.
  static std::shared_ptr<Server> create(std::string ip, std::optional<std::int64_t> port = std::nullopt);
  Server(std::string ip, std::optional<std::int64_t> port);
  ~Server() override;

  // ---- start-up
  // The listening port once announced; nullopt when the proof or the listener
  // did not come in time.
  asio::awaitable<std::optional<std::int64_t>> run();
  // Reads and judges the launch proof, then stops its own loop.
  asio::awaitable<void> check_input(conf::loop_config::Loop loop);
  asio::awaitable<std::optional<std::string>> decrypt(std::string data) override;

  // ---- server loop
  asio::awaitable<void> process_start();
  asio::awaitable<void> check_exit();
  // The orderly end, short of ending the process: every runner paused without
  // reports (then the pause wait), the log written out, the listener and every
  // host connection closed. Without `wait_without_runners` and with no runner
  // there is nothing to pause and no pause wait. Runs on the server loop;
  // never throws.
  asio::awaitable<void> wind_down(bool wait_without_runners = true);
  asio::awaitable<void> close(bool run_state = false);
  asio::awaitable<void> on_connect(std::shared_ptr<process::client::Transport> websocket);
  asio::awaitable<void> on_close(std::shared_ptr<process::client::Client> client) override;
  std::int64_t pid() const override { return pid_.load(); }

  // ---- strategy commands
  asio::awaitable<void> init_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) override;
  asio::awaitable<void> start_or_continue(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                          Json params) override;
  asio::awaitable<void> start_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) override;
  asio::awaitable<void> init_and_stop_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                               Json params) override;
  asio::awaitable<void> stop_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) override;
  asio::awaitable<void> close_exit_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> cancel_close_exit_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> pause_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> stop_check_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> add_assets_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> trigger_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> handler_other(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> reset_strategy(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> quick_close(ChannelPtr, Json, Json, Json) override;
  asio::awaitable<void> handler_other_or_init(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                              Json params) override;
  asio::awaitable<void> script_request(ChannelPtr conn_dao, Json params) override;
  asio::awaitable<void> strategy_close(std::string strategy_type, Json strategy_id,
                                       strategy::strategy_base::ChannelPtr conn_dao) override;
  // The process's state shared across runners (the pair configurations, the
  // candle and fee store, the exchanges' caches): one context per server,
  // which every runner it builds holds.
  lib::engine_context::EngineContextPtr engine_context() const override { return engine_context_; }

  // ---- all runners
  asio::awaitable<void> pause_all(ChannelPtr conn_dao) override;
  asio::awaitable<void> pause_all_by_exit();
  asio::awaitable<void> stop_all();

  // ---- funding report
  asio::awaitable<void> check_auto_quant();
  // One pass of the report loop at the wall clock's current time.
  asio::awaitable<void> auto_quant_pass();
  asio::awaitable<void> send_auto_quant(Json params, std::int64_t now_hour_time);

  // Stops the server loop and waits for its thread (not from that thread).
  void shutdown();

  // ---- fields
  const std::string ip;
  std::optional<std::int64_t> port;
  conf::loop_config::Loop loop;
  std::string check_key;
  std::atomic<bool> run_state{false};
  bool stopping = false;
  std::map<std::int64_t, std::shared_ptr<process::client::Client>> all_client;
  std::int64_t client_id = 1;
  std::map<std::string, RunnerPtr> all_strategy;
  // The server's single-instance watches ("check_exit" -> "on") while they run.
  lib::periodic::Registry all_process;
  int exit_time;
  Timing timing;

  // Replaceable for tests: the runner classes, the reading of the proof, the
  // announcement writer and the end of the process.
  const strategy::strategy_base::RunnerRegistry* runner_registry;
  std::function<std::optional<std::string>()> read_proof;
  std::function<void(const std::string&)> write_line;
  std::function<void()> stop_process;

  // Set on the server loop when the listener accepts; read by run.
  bool listening() const { return listening_.load(); }
  std::int64_t bound_port() const { return bound_port_.load(); }

 private:
  // A key whose runner one command is building; others wait or refuse.
  struct Reservation {
    explicit Reservation(const asio::any_io_executor& executor);
    asio::steady_timer released;
  };
  class KeyGuard;
  bool reserved(const std::string& key) const { return reserving_.count(key) != 0; }
  // Waits while another command sets the key up.
  asio::awaitable<void> wait_setup(const std::string& key);
  RunnerPtr find_runner(const std::string& key) const;
  // Runners are built only here, each on the host channel of its command, and
  // hand that channel back to strategy_close as a plain request channel; the
  // server finds the typed channel again by that identity.
  void remember_channel(const ChannelPtr& conn_dao);
  ChannelPtr runner_channel(const strategy::strategy_base::ChannelPtr& conn_dao) const;
  void refuse_while_stopping() const;
  asio::awaitable<RunnerPtr> build_runner(ChannelPtr conn_dao, const Json& strategy_id, const Json& strategy_type,
                                          const Json& params, bool is_continue);
  // The shape of the per-strategy commands: the registered runner, when the
  // channel serves its key.
  RunnerPtr command_runner(const ChannelPtr& conn_dao, const Json& strategy_id, const Json& strategy_type) const;
  static asio::awaitable<void> serve_connection(std::weak_ptr<Server> weak,
                                                std::shared_ptr<lib::websocket::Connection> connection);
  asio::awaitable<bool> open_listener();
  // The exit watch under its registry entry.
  asio::awaitable<void> exit_watch(lib::periodic::Entry entry);
  // The end the watch decided on: stopping, the orderly end within its limit, then stop_process.
  asio::awaitable<void> stop_by_exit();
  asio::awaitable<void> close_connections();
  // Closes the listener; false when there was none.
  bool close_listener();
  // Closes every host connection in turn, then requests the stop, if given.
  asio::awaitable<void> close_clients(std::optional<lib::periodic::StopSource> stop_after);
  bool host_connected() const;
  // Looks at `ready` every poll step for at most `polls` poll intervals.
  asio::awaitable<bool> poll_until(std::function<bool()> ready, std::int64_t polls);

  const lib::engine_context::EngineContextPtr engine_context_ = std::make_shared<lib::engine_context::EngineContext>();
  std::unique_ptr<lib::websocket::Server> server_;
  // Stops the server's loops at once when close(false) clears the run state.
  lib::periodic::StopSource stop_;
  std::atomic<bool> listening_{false};
  std::atomic<std::int64_t> bound_port_{0};
  std::atomic<std::int64_t> pid_{0};
  std::thread server_thread_;
  std::map<std::string, std::shared_ptr<Reservation>> reserving_;
  std::map<const lib::request_channel::RequestChannel*, std::weak_ptr<dao::connect_dao::ConnectServer>>
      runner_channels_;
};

}  // namespace process::server
