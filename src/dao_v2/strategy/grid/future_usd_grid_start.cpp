// One run of the futures grid, from the runner's start command until the
// grid has paused or stopped and the runner has its answer: the market-data
// subscriptions, the two periodic processes, the wait for their end, and the
// exit steps (cancel, close out, final reports, unsubscribe, release the
// order object, answer the runner).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "conf/loop_config.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

using conf::loop_config::LoopConfig;
using dao::exchange::socket_base::TradeHandler;

// Seconds: the settle after subscribing, the poll for the loops' end, the
// settle before the close response.
constexpr double SUBSCRIBE_SETTLE_SECONDS = 1;
constexpr double EXIT_POLL_SECONDS = 2;
constexpr double CLOSE_SETTLE_SECONDS = 2;
// After a failure of the run itself, how long the exit waits for the loops to end.
constexpr double FAILED_EXIT_WAIT_SECONDS = 60;

// The exit steps, in order.
enum ExitStep : int {
  CANCEL_ALL = 0,
  CLOSE_ALL,
  FINAL_PROFIT,
  FINAL_INFO,
  CLOSE_WARN,
  UNCACHE_TICKER,
  UNCACHE_TRADES,
  CLOSE_ORDER,
  CLOSE_SETTLE,
  CLOSE_RESPONSE,
  EXIT_STEPS
};

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

asio::awaitable<void> pause_for(double seconds) {
  co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000))));
}

TradeHandler trade_subscriber(const std::shared_ptr<FutureUsdGrid>& grid) {
  return TradeHandler::of<&FutureUsdGrid::trade_handler>(grid);
}

using grid_common::hand_off_order_thread;
using grid_common::RunClaim;

}  // namespace

asio::awaitable<void> FutureUsdGrid::start(Json params_) {
  auto self = shared_from_this();
  RunClaim run(process_is_running);
  bool stop = false;
  ExitProgress progress;
  std::exception_ptr failure;
  try {
    Json method = nullptr;
    if (params_.is_object() && params_.contains("method")) method = params_["method"];
    if (method.is_string() && method.get<std::string>() == conf::constant_config::COMMAND_INIT_AND_STOP) {
      last_method = method.get<std::string>();
      co_await close_process(params_);
      // The run that owns the grid carries out the exit itself.
      if (process_is_running) co_return;
      stop = true;
    } else {
      is_check_state = true;
      if (process_is_running) {
        if (!master.expired()) co_await send_start_response();
        co_return;
      }
      run_state = true;
    }
    run.claim();
    if (one_order) one_order->restart();
    if (one_dao) {
      co_await one_dao->cache_ticker();
      co_await one_dao->cache_trades(trade_subscriber(self));
    }
    co_await pause_for(SUBSCRIBE_SETTLE_SECONDS);
    if (!stop) {
      if (!master.expired()) co_await send_start_response();
      hand_off_order_thread(self);
    }
    co_await check_ratio();
    while (true) {
      co_await grid_common::pass_pause(EXIT_POLL_SECONDS);
      if (all_process.empty() && !run_state) break;
    }
    co_await run_exit_steps(0, false, progress);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string fail_error = lib::exception_util::get_msg(failure);
  lib::log_util::process_error(lib::pyformat("%s %s", log_data(), fail_error));
  // Nothing of a run was taken: a repeated start, or an init-and-stop beside a run.
  if (!run.claimed) co_return;
  // The run ends as an error stop all the same: the rest of the exit still
  // unsubscribes, releases the order object and answers the runner.
  report_process_error(fail_error);
  if (progress.failed_step < 0) {
    for (double waited = 0; !all_process.empty() && waited < FAILED_EXIT_WAIT_SECONDS; waited += EXIT_POLL_SECONDS) {
      co_await grid_common::pass_pause(EXIT_POLL_SECONDS);
    }
  }
  co_await run_exit_steps(progress.failed_step + 1, true, progress);
}

asio::awaitable<void> FutureUsdGrid::run_exit_steps(int first_step, bool best_effort, ExitProgress& progress) {
  auto self = shared_from_this();
  if (first_step <= 0) {
    lib::log_util::info(lib::pyformat("程序退出 %s %s", is_exit, is_cancel_all));
  }
  // A stop decided by a failing exit step is stamped too.
  if (is_exit && !progress.stamped) {
    stop_time = now_seconds();
    progress.stamped = true;
  }
  for (int step = std::max(first_step, 0); step < EXIT_STEPS; ++step) {
    std::exception_ptr error;
    try {
      switch (static_cast<ExitStep>(step)) {
        case CANCEL_ALL:
          co_await cancel_all();
          break;
        case CLOSE_ALL:
          co_await close_all();
          break;
        case FINAL_PROFIT:
          co_await send_profit_info(std::nullopt, true, true);
          break;
        case FINAL_INFO:
          co_await send_info(true, true);
          break;
        case CLOSE_WARN:
          if (is_exit) co_await send_close_warn();
          break;
        case UNCACHE_TICKER:
          if (one_dao) co_await one_dao->uncache_ticker();
          break;
        case UNCACHE_TRADES:
          if (one_dao) co_await one_dao->uncache_trades(trade_subscriber(self));
          break;
        case CLOSE_ORDER:
          if (one_order) one_order->close();
          break;
        case CLOSE_SETTLE:
          co_await pause_for(CLOSE_SETTLE_SECONDS);
          break;
        case CLOSE_RESPONSE:
          if (const auto runner = master.lock()) {
            const bool is_stop = check_stop();
            // check_stop may name the reason of the stop, so the answer is built after it.
            Json stop_report = {{"strategy_status", strategy_status}};
            if (stop_msg_key) {
              stop_report = {{"error", true}, {"strategy_status", *stop_msg_key}, {"params", stop_params}};
            }
            co_await runner->close_response(is_stop, std::move(stop_report));
          }
          break;
        case EXIT_STEPS:
          break;
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) continue;
    if (!best_effort || lib::exception_util::is_cancellation(error)) {
      progress.failed_step = step;
      std::rethrow_exception(error);
    }
    lib::log_util::process_error(lib::pyformat("%s %s", log_data(), lib::exception_util::get_msg(error)));
  }
  end = true;
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
