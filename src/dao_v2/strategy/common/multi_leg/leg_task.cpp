/*
 * Runs coroutines beside their caller and hands their results or errors back when the caller asks
 * for them. A started run writes its ending into a shared outcome, which finish_leg reads after
 * joining the task. A run that the group can no longer take is kept in the StartedLeg and executed
 * inside finish_leg instead. run_pair builds on both to start two runs together and book them in a
 * fixed order.
 */
#include "dao_v2/strategy/common/multi_leg/leg_task.h"

#include <utility>

#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::common::leg_task {

namespace {

// The outcome is held by shared_ptr in this coroutine, so the slot outlives a StartedLeg dropped
// early. Every exception, cancellation included, is stored for finish_leg to raise.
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
    // The slot is cleared before the await, because an awaitable can be run only once.
    leg.unstarted.reset();
    co_await run_into(leg.outcome, std::move(run));
  } else if (leg.handle) {
    co_await leg.handle.join();
  }
  if (leg.outcome->error) std::rethrow_exception(leg.outcome->error);
  co_return leg.outcome->result;
}

namespace {

// The leg awaited and booked; what either raised, else none.
asio::awaitable<std::exception_ptr> finish_and_book(StartedLeg& leg, const BookLeg& book) {
  std::exception_ptr failure;
  try {
    Json result = co_await finish_leg(leg);
    co_await book(std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

}  // namespace

asio::awaitable<void> run_pair(lib::task_group::TaskGroup& tasks, asio::awaitable<Json> first,
                               asio::awaitable<Json> second, BookLeg book_first, BookLeg book_second) {
  StartedLeg first_leg = start_leg(tasks, std::move(first), "first leg");
  StartedLeg second_leg = start_leg(tasks, std::move(second), "second leg");
  // The failure is returned as a value, so it cannot skip the second leg's await and booking.
  const std::exception_ptr first_failure = co_await finish_and_book(first_leg, book_first);
  const std::exception_ptr second_failure = co_await finish_and_book(second_leg, book_second);
  if (!first_failure) {
    if (second_failure) std::rethrow_exception(second_failure);
    co_return;
  }
  // A cancelled second leg is not logged as a failure.
  if (second_failure && !lib::exception_util::is_cancellation(second_failure)) {
    lib::log_util::process_error("the second leg failed beside the first: " +
                                 lib::exception_util::get_msg(second_failure));
  }
  std::rethrow_exception(first_failure);
}

}  // namespace dao_v2::strategy::common::leg_task
