// The main check and the periodic processes of a strategy, each registered by
// name in all_process while it runs, and their side of the pair-switch handshake.
#include <chrono>
#include <cmath>

#include "dao_v2/strategy/base_strategy.h"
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
                                                           bool first_run) {
  lib::periodic::Entry entry = all_process.enter(function_name, true);
  if (!entry) co_return;
  auto self = shared_from_this();
  double sleep_time = 0;
  if (first_run && run_state) co_await process_function();
  double sleep_duration = total_time;
  if (sleep_duration <= 0 || sleep_duration > MAX_STEP_SECONDS) sleep_duration = MAX_STEP_SECONDS;
  const auto step = to_millis(sleep_duration);
  while (run_state) {
    bool change = acknowledge(change_one_order, change_one_process_list, function_name);
    change = acknowledge(change_primary_order, change_primary_process_list, function_name) || change;
    change = acknowledge(change_secondary_order, change_secondary_process_list, function_name) || change;
    if (change) {
      // Held while a leg moves to another pair: no call until every flag is down.
      co_await lib::periodic::sleep_for(HOLD_STEP, run_state.token());
      sleep_time += 1;
      continue;
    }
    co_await lib::periodic::sleep_for(step, run_state.token());
    sleep_time += sleep_duration;
    if (!run_state) break;
    if (sleep_time >= total_time) {
      co_await process_function();
      sleep_time = 0;
    }
  }
}

}  // namespace dao_v2::strategy::base_strategy
