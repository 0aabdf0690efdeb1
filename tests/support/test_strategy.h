// A small strategy kind on the strategy base, for the tests of the base and of
// what stands on it: every hook it passes through is recorded in order, and
// what its configuration step and its main check do is set by the test. With
// it a recording master (the runner as the strategy sees it) and an order
// object that records its closes and log lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/engine_context.h"
#include "lib/json.h"

namespace support::test_strategy {

namespace asio = boost::asio;
using dao_v2::strategy::base_strategy::BaseStrategy;
using dao_v2::strategy::base_strategy::StrategyMaster;
using lib::Json;

// The runner's two callbacks, in the order they came.
class RecordingMaster : public StrategyMaster {
 public:
  struct Close {
    bool is_stop;
    Json stop_params;
  };
  std::vector<Json> start_responses;
  std::vector<Close> closes;
  // "start" and "close" in arrival order, with the hooks of the strategy when one shares the list.
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  bool fail_close = false;

  asio::awaitable<void> start_response(Json params) override;
  asio::awaitable<void> close_response(bool is_stop, Json stop_params) override;
  // The master's context, a fresh one per master, as the server's would be.
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  lib::engine_context::EngineContextPtr engine_context() const override { return engine; }
};

class TestOrder : public dao_v2::common::order_base::OrderBase {
 public:
  struct Log {
    Json log_key;
    std::string log_type;
    Json params;
    std::optional<std::string> log_str;
    bool is_send;
  };
  TestOrder() : OrderBase({}, {}, "btcusdt:binance") {}
  int closes = 0;
  std::vector<Log> logs;
  void close() override {
    ++closes;
    OrderBase::close();
  }
  void send_log(const Json& log_key, const std::optional<std::string>& trading_name, const std::string& log_type,
                const Json& params, const std::optional<std::string>& log_str, const Json& op,
                bool is_send) override {
    logs.push_back({log_key, log_type, params, log_str, is_send});
  }
};

class TestStrategy : public BaseStrategy {
 public:
  TestStrategy(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // The hooks passed through: "init_conf", "sub", "start_async", "check_ratio",
  // "exit_sync", "unsub", "exit_async", sharing the master's list
  // when share_events was called.
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  void share_events(const RecordingMaster& master) { events = master.events; }

  // Run after the base configuration step (which needs the pair in the
  // configuration cache); may throw. Empty: the starting status is set.
  std::function<void(TestStrategy&)> on_init_conf;
  // The main check's work; may throw or stop the strategy.
  std::function<void(TestStrategy&)> on_check_ratio;
  // The hook of this event name ("sub", "start_async", "exit_sync", "unsub",
  // "exit_async") fails with a plain error.
  std::string fail_at;

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;
  asio::awaitable<void> run_exit_async_process_list() override;

 private:
  void record(const std::string& event);
};

// Parameters that pass the base configuration step for `identifier`, whose
// pair record is put into the process's configuration cache.
Json ready_params(const lib::engine_context::EngineContextPtr& engine,
                  const std::string& identifier = "btcusdt:binance");

}  // namespace support::test_strategy
