// The start and exit of a strategy's run as tables of named steps, and the
// rules a failure follows: the run ends as an error stop, the exit still runs
// (unsubscribes, releases the order object, answers the runner) and the close
// report, the exit's last step, is tried exactly once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/task_group.h"

namespace dao_v2::strategy::runtime::run_steps {

namespace asio = boost::asio;

using Body = std::function<asio::awaitable<void>()>;

struct Step {
  std::string_view name;
  Body body;
};
using Steps = std::vector<Step>;

// How a table meets a failing step.
enum class OnFailure {
  // The error leaves at once; `failed` names the step.
  leave,
  // The error is logged and the rest runs.
  carry_on,
};

// Runs steps[first..] in order. A cancellation always leaves at once. Under
// `leave`, `failed` is the index of the failing step (untouched otherwise).
asio::awaitable<void> run(const Steps& steps, std::size_t first, OnFailure mode, const std::string& log_tag,
                          int& failed);

// One run from the start command to the close report.
struct Sequence {
  // What a logged failure starts with (the strategy's log tag).
  std::string log_tag;
  // Decides whether this call runs the strategy: false when a run owns it
  // already (that run was answered) or the command was only a stop beside one.
  // Nothing is claimed while it runs.
  std::function<asio::awaitable<bool>()> admit;
  // Subscriptions, the start answer, the loops and the wait for their end.
  Steps start;
  // The wind-down; its last step is the close report.
  Steps exit;
  // The run becomes an error stop for the failure's text.
  std::function<void(const std::string&)> fail;
  // After a failure before the exit: the loops see the stop and end (bounded).
  Body settle;
  // Before each entry into the exit table, with the first step it runs.
  std::function<void(std::size_t first)> enter_exit;
};

// Hands `work` to `tasks` on the caller's loop, as one of a run's hand-offs.
// Each places, cancels, saves or sends, and a request in flight must come to
// its answer: a stop of the group ends only their sleeps on its token
// (OnStop::sleeps; their own pauses end on the run flag's stop). After the
// stop it does not start: the handle is empty.
lib::task_group::TaskHandle hand_off(lib::task_group::TaskGroup& tasks, asio::awaitable<void> work, std::string name);

// How long a run's exit waits for its hand-offs before its close report.
inline constexpr std::chrono::milliseconds HAND_OFF_LIMIT{60000};

// The end of a run's hand-offs, the exit's step before the close report: the
// group takes no more tasks (its stop, which ends their sleeps on its token
// and cancels those that only wait) and the run awaits the ones still
// running. The runner must still hear of the end, so the wait lasts at most
// `limit`; what runs on after it is logged.
asio::awaitable<void> end_hand_offs(lib::task_group::TaskGroup& tasks, const std::string& log_tag,
                                    std::chrono::milliseconds limit = HAND_OFF_LIMIT);

// Runs one sequence under the run's claim on `claimed` (the flag others read
// as "a run owns the strategy"), which is cleared on every way out of the run
// that set it.
//
// A failure that is no cancellation is logged and the run ends as an error
// stop: a failure in `start` (or in `admit`, when no other run owns the
// strategy) is followed by `settle` and the whole exit, a failure in the exit
// by the rest of the exit, each best effort. A failure in `admit` while
// another run owns the strategy leaves that run alone. A cancellation passes
// through with no report: nobody is left to report to.
asio::awaitable<void> run(bool& claimed, Sequence& sequence);

}  // namespace dao_v2::strategy::runtime::run_steps
