// The two faces of a strategy toward its runner: what the runner drives
// (StrategyContract) and what the strategy calls back (StrategyMaster). The
// strategies (data access's grids and strategy base) and the runners (the
// server layer) both build on them, so they sit below both; they live in this
// package because an operation a strategy does not offer is refused with the
// package's own error, and nothing lower can raise it.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "lib/engine_context.h"
#include "lib/json.h"

namespace exceptions::strategy_contract {

namespace asio = boost::asio;
using lib::Json;

// What a strategy needs of its runner.
class StrategyMaster {
 public:
  virtual ~StrategyMaster() = default;
  // The strategy runs (or waits for its trigger): {"strategy_status": ...} or {}.
  virtual asio::awaitable<void> start_response(Json params) = 0;
  // The run has ended: stopped for good (`is_stop`) or paused, with the StopParams record.
  virtual asio::awaitable<void> close_response(bool is_stop, Json stop_params) = 0;
  // The run has ended on the runner's own command (its stop or its pause, which
  // reach the strategy alike): the runner's own stop flag tells which.
  // Without a flag of its own the end is a stop.
  virtual asio::awaitable<void> close_response_on_command(Json stop_params) {
    co_await close_response(true, std::move(stop_params));
  }
  // The context of the process the strategy runs in; the strategy takes it
  // once, when it is built, and hands it to the order objects it makes.
  virtual lib::engine_context::EngineContextPtr engine_context() const = 0;
};

// What a runner drives: the implementing strategy object. It is built by a
// runner class's init with (params, its master, strategy id), holds its
// master and its request channel weakly (and its master's engine context,
// which outlives the runner), and calls back the master's start_response
// when its run begins and close_response when it ends.
// The engine context of a strategy's master while the master is there; none
// otherwise. A strategy takes it when it is built.
inline lib::engine_context::EngineContextPtr master_context(const std::weak_ptr<StrategyMaster>& master) {
  std::shared_ptr<StrategyMaster> held = master.lock();
  return held ? held->engine_context() : nullptr;
}

class StrategyContract {
 public:
  virtual ~StrategyContract() = default;

  virtual asio::awaitable<void> init(bool is_continue) = 0;
  // The whole life of the strategy; queued by the runner, never awaited by it.
  virtual asio::awaitable<void> start(Json params) = 0;
  // Asks the strategy to stop and returns without waiting for its end.
  virtual asio::awaitable<void> close_process(Json params) = 0;
  // True from the moment start begins the strategy's work until it is asked
  // to stop or pause, or ends by itself.
  virtual bool run_state() const = 0;

  // Optional: a strategy that does not offer one refuses it ("不支持该操作", 10030).
  virtual asio::awaitable<void> pause(Json params);
  virtual asio::awaitable<void> trigger(Json params);
  virtual asio::awaitable<void> stop_check(Json params);
  virtual asio::awaitable<void> reset_conf(Json params);
  virtual asio::awaitable<void> handler_signal(Json params);
  // The two-leg hedges report their opened position here when they stop; others have nothing to say.
  virtual asio::awaitable<void> send_opened_warn();
};

}  // namespace exceptions::strategy_contract
