// The main check and the periodic processes of a strategy, each registered by
// name in all_process while it runs, and their side of the pair-switch handshake.
#include <chrono>
#include <cmath>

#include "dao_v2/strategy/base_strategy_process.h"

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/periodic.h"

namespace dao_v2::strategy::base_strategy {

namespace {

using namespace std::chrono_literals;

// One step of a periodic process at most, and the wait while a switch holds it.
constexpr double MAX_STEP_SECONDS = 1.0;
constexpr std::chrono::milliseconds HOLD_STEP{1000};

std::chrono::milliseconds to_millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// Acknowledges a raised switch flag once; true when the flag is up.
bool acknowledge(bool flag, std::map<std::string, bool>& acks, const std::string& name) {
  if (!flag) return false;
  acks.try_emplace(name, true);
  return true;
}

}  // namespace

asio::awaitable<void> BaseStrategy::check_ratio() {
  lib::periodic::Entry entry = all_process.enter("check_ratio", "on");
  if (!entry) co_return;
  std::exception_ptr failure;
  try {
    co_await _check_ratio();
  } catch (...) {
    failure = std::current_exception();
  }
  entry.release();
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // A main check that dies leaves a strategy that looks alive and does nothing:
  // it is told and ends as a failure.
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
  co_await send_process_fail(failure);
}


asio::awaitable<void> BaseStrategy::run_continuous_process(ProcessFunction process_function,
                                                           std::string function_name, double total_time,
                                                           bool first_run, runtime::loop_owner::Grain grain) {
  co_await run_process(*this, std::move(process_function), std::move(function_name), total_time, first_run, grain,
                       nullptr);
}

asio::awaitable<void> run_process(BaseStrategy& s, BaseStrategy::ProcessFunction process_function,
                                  std::string function_name, double total_time, bool first_run,
                                  runtime::loop_owner::Grain grain, std::function<bool()> quiet) {
  runtime::loop_owner::Hold hold = runtime::loop_owner::enter(s.all_process, function_name, true);
  if (!hold) co_return;
  auto self = s.shared_from_this();
  double step_seconds = total_time;
  if (step_seconds <= 0 || step_seconds > MAX_STEP_SECONDS) step_seconds = MAX_STEP_SECONDS;
  const auto step = to_millis(step_seconds);
  // A hold lasts HOLD_STEP in all: the loop's own step and what it leaves.
  const std::chrono::milliseconds hold_rest = HOLD_STEP > step ? HOLD_STEP - step : 0ms;
  // When the last call was due from (steady milliseconds: slow steps do not
  // push the next call later), and whether the step under way is a hold.
  const std::int64_t period_ms = to_millis(total_time).count();
  std::int64_t since_ms = s.core.clocks.steady_ms();
  bool holding = false;
  // Each step begins by looking at the switch flags: while a leg moves to
  // another pair, the step is a hold and no call comes until every flag is down.
  // Whether the step under way is a hold; only a hold has more to wait for.
  const auto decide = [&s, &function_name, &holding, hold_rest]() {
    bool change = acknowledge(s.change_one_order, s.change_one_process_list, function_name);
    change = acknowledge(s.change_primary_order, s.change_primary_process_list, function_name) || change;
    change = acknowledge(s.change_secondary_order, s.change_secondary_process_list, function_name) || change;
    holding = change;
    return holding && hold_rest > 0ms;
  };
  bool opening = first_run;
  const lib::periodic::Pass tick = [&]() -> asio::awaitable<void> {
    if (opening) {
      opening = false;
      co_await process_function();
    } else if (!holding && s.core.clocks.steady_ms() - since_ms >= period_ms) {
      since_ms = s.core.clocks.steady_ms();
      co_await process_function();
    }
    if (decide()) co_await lib::periodic::sleep_for(hold_rest, s.core.run_state.token());
  };
  if (!first_run && s.core.run_state && decide()) co_await lib::periodic::sleep_for(hold_rest, s.core.run_state.token());
  runtime::loop_owner::Loop loop;
  loop.name = function_name;
  loop.period = step;
  loop.first_passes = first_run ? 1 : 0;
  loop.grain = grain;
  if (quiet) {
    // A tick with no hold to take or to leave, the call (when one is due)
    // only as `quiet` does it whole.
    loop.quiet = [&s, &opening, &holding, &since_ms, period_ms, quiet = std::move(quiet)] {
      if (opening || holding || s.change_one_order || s.change_primary_order || s.change_secondary_order) {
        return false;
      }
      const std::int64_t now_ms = s.core.clocks.steady_ms();
      const bool calls = now_ms - since_ms >= period_ms;
      if (calls && !quiet()) return false;
      if (calls) since_ms = now_ms;
      return true;
    };
  }
  // A failing call ends the process and reaches its caller.
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), runtime::loop_owner::watch(s.core.run_state), tick);
}

asio::awaitable<void> run_main_loop(BaseStrategy& s, std::string name, double period_seconds,
                                    std::function<asio::awaitable<void>()> pass) {
  const auto self = s.shared_from_this();
  runtime::loop_owner::Loop loop;
  loop.name = std::move(name);
  loop.period = std::chrono::milliseconds(std::llround(period_seconds * 1000));
  loop.grain = runtime::loop_owner::Grain::coarse;
  // check_ratio holds the loop's name in the registry already.
  co_await s.core.guarded_loop(std::move(loop), std::move(pass),
                               [&s](std::exception_ptr failure) -> asio::awaitable<void> {
                                 co_await s.send_process_fail(failure);
                               });
}

}  // namespace dao_v2::strategy::base_strategy
