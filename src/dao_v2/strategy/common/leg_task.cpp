#include "dao_v2/strategy/common/leg_task.h"

#include <utility>

#include "dao_v2/strategy/runtime/run_steps.h"

namespace dao_v2::strategy::common::leg_task {

namespace {

asio::awaitable<void> run_into(std::shared_ptr<LegOutcome> outcome, asio::awaitable<Json> run) {
  try {
    outcome->result = co_await std::move(run);
  } catch (...) {
    outcome->error = std::current_exception();
  }
}

}  // namespace

StartedLeg start_leg(lib::task_group::TaskGroup& tasks, asio::awaitable<Json> run, const char* name) {
  StartedLeg leg;
  if (tasks.stop_requested()) {
    leg.unstarted.emplace(std::move(run));
    return leg;
  }
  asio::awaitable<void> work = run_into(leg.outcome, std::move(run));
  leg.handle = runtime::run_steps::hand_off(tasks, std::move(work), name);
  return leg;
}

asio::awaitable<Json> finish_leg(StartedLeg& leg) {
  if (leg.unstarted) {
    asio::awaitable<Json> run = std::move(*leg.unstarted);
    leg.unstarted.reset();
    co_await run_into(leg.outcome, std::move(run));
  } else if (leg.handle) {
    co_await leg.handle.join();
  }
  if (leg.outcome->error) std::rethrow_exception(leg.outcome->error);
  co_return leg.outcome->result;
}

}  // namespace dao_v2::strategy::common::leg_task
