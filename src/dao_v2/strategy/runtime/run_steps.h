// The start and exit of a strategy's run as tables of named steps, and the
// rules a failure follows: the run ends as an error stop, the exit still runs
// (unsubscribes, releases the order object, answers the runner) and the close
// report, the exit's last step, is tried exactly once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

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
