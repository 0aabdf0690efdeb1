// The core every strategy root composes: the run flag, the task group a stop
// ends and the exit awaits, the throttled status sender, the loops on the run
// flag, the run's start and exit tables, the one stoppable sleep, the
// sub-timers of a loop's pass and the clocks. The clocks are those of the
// engine context's clock slot (a test's manual clock there is what the core
// reads), and the process's own while the slot holds the real one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "lib/clock.h"
#include "lib/engine_context.h"
#include "lib/periodic.h"
#include "lib/task_group.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::runtime::core {

namespace asio = boost::asio;

// The run flag. Clearing it is the stop request: every sleep of the strategy
// ends at once, instead of at its next look at the flag.
class RunState {
 public:
  RunState& operator=(bool value);
  operator bool() const { return value_; }
  // What the strategy's sleeps watch; a later start hands out a fresh one.
  lib::periodic::StopToken token() const { return source_.token(); }

 private:
  bool value_ = false;
  lib::periodic::StopSource source_;
};

// The longest wait that a sleep begun after the stop takes: the pacing of
// the exit work, one step.
inline constexpr std::chrono::milliseconds EXIT_STEP{1000};

// The clocks a strategy reads.
class Clocks {
 public:
  // `context` may be none: the process's clock then.
  explicit Clocks(const lib::engine_context::EngineContextPtr& context = nullptr);
  // Takes the clock slot of `context` (a holder that learns its context late).
  void attach(const lib::engine_context::EngineContextPtr& context);

  lib::clock::Clock& clock() const;
  // The clock is the one lib::time_util reads.
  bool is_process_clock() const;
  // Seconds since the Unix epoch, and the same in whole seconds rounded down:
  // the stamps the host and the exchanges see.
  double wall() const { return clock().wall(); }
  std::int64_t wall_seconds() const;
  // Seconds on the steady clock, and steady milliseconds to the nearest one:
  // every period and time-out is measured on it.
  double steady() const { return clock().steady(); }
  std::int64_t steady_ms() const;
  // Steady seconds rounded down, for periods kept in whole seconds.
  std::int64_t steady_seconds() const;
  // Wall milliseconds, truncated: the stamps kept in milliseconds.
  std::int64_t wall_ms() const;
  // The exchange's time as the data-access object's clock offset estimates it
  // (refreshing the offset when it is due, as lib::time_util does), read on
  // these clocks; no object: the wall clock as it is.
  asio::awaitable<double> exchange(std::shared_ptr<lib::time_util::ServerTimeHolder> one_dao) const;
  // The same in whole seconds, rounded down: the stamps and deadlines of records.
  asio::awaitable<std::int64_t> exchange_seconds(std::shared_ptr<lib::time_util::ServerTimeHolder> one_dao) const;
  // The exchange's time where that needs no refresh of the offset; none when
  // a refresh is due.
  std::optional<double> exchange_without_refresh(const lib::time_util::ServerTimeHolder* one_dao) const;
  // A plain wait on the caller's loop; a connected `slot` ends it early with
  // operation_aborted.
  asio::awaitable<void> wait(std::chrono::milliseconds duration, asio::cancellation_slot slot = {}) const;

 private:
  lib::clock::ClockSlot* slot_ = nullptr;
};

// A sub-timer of a loop's pass: its work runs from the pass once `period` of
// steady time has gone by since it last ran (since the timer was made before
// that), however long the passes between took. The period restarts as the
// work begins; an error of the work reaches the pass.
class Every {
 public:
  Every(const Clocks& clocks, std::string name, std::chrono::milliseconds period, lib::periodic::Pass work);
  // True once the period has gone by.
  bool due() const;
  // Runs the work when due; true when it ran.
  asio::awaitable<bool> run_due();
  // True once `period`, in place of the timer's own, has gone by: for a
  // period the strategy's settings may change between passes.
  bool due_after(std::chrono::milliseconds period) const;
  // Counts the period from now on, the work not run.
  void restart();
  // Counts it from `ago` before now: a loop whose first pass stands for a
  // whole pause before it.
  void restart(std::chrono::milliseconds ago);
  const std::string& name() const { return name_; }
  std::chrono::milliseconds period() const { return period_; }

 private:
  const Clocks* clocks_;
  std::string name_;
  std::chrono::milliseconds period_;
  lib::periodic::Pass work_;
  std::int64_t last_ms_;
};

// The exit of a run, the one path whatever ended it (a stop, a pause, a
// finish, the strategy's own exit, a failure). In order: the finish stamped
// when the run ended for good or by itself, the root's wind-down (its drain
// and exit work), the last status record, forced, the root's release (its
// unsubscriptions and settles), the end of the hand-offs, and the close report
// with what follows it. A run that learns it ended for good only during the
// wind-down (an exit handed off, a failing exit step) is stamped right before
// its last record, so that record always carries the finish.
struct Exit {
  std::string log_tag;
  // The run ended for good or by itself: it has a finish to stamp. None: the
  // root keeps no finish in its records, and nothing is stamped.
  std::function<bool()> finished;
  // Stamps the finish on the root's clock; run at most once per run.
  run_steps::Body stamp;
  run_steps::Steps wind_down;
  // The hand-offs end right after the wind-down instead of after the
  // release: for a root whose last record counts what its hand-offs did and
  // whose release must not pull the books from under a placement in flight.
  bool hand_offs_first = false;
  run_steps::Steps release;
  run_steps::Steps report;
};

class Core {
 public:
  // The status sender takes `hooks`; the clocks, `context`'s slot.
  Core(const lib::engine_context::EngineContextPtr& context, status_sender::Hooks hooks);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  RunState run_state;
  // Every task the strategy hands off; the run stops it and awaits it before
  // its close report, and the next run opens it again.
  lib::task_group::TaskGroup tasks;
  Clocks clocks;
  status_sender::StatusSender status_sender;

  // Sleeps `total` seconds. While the run flag holds, a stop ends the sleep
  // at once (false then); a sleep begun after the stop waits one step, `step`
  // seconds or less (never more than EXIT_STEP), as pacing for the exit work.
  asio::awaitable<bool> sleep(double total, double step = 1);
  // The same in milliseconds.
  asio::awaitable<bool> sleep(std::chrono::milliseconds total,
                              std::chrono::milliseconds step = EXIT_STEP);

  // A sub-timer on this core's clocks.
  Every every(std::string name, std::chrono::milliseconds period, lib::periodic::Pass work) const;

  // The run flag as loops watch it, its pauses on this core's sleep.
  loop_owner::Flag flag();
  // Runs `pass` by `loop` on the run flag, holding `hold` for the loop's life.
  asio::awaitable<void> loop(loop_owner::Hold hold, loop_owner::Loop loop, lib::periodic::Pass pass) const;
  // A strategy's check loop: `pass` by `loop` on the run flag, a pass that
  // fails handed to `failed` (awaited) while the loop goes on; a cancellation
  // passes through.
  using Failed = std::function<asio::awaitable<void>(std::exception_ptr)>;
  asio::awaitable<void> guarded_loop(loop_owner::Loop loop, lib::periodic::Pass pass, Failed failed) const;
  // Hands `work` to the task group (run_steps::hand_off).
  lib::task_group::TaskHandle hand_off(asio::awaitable<void> work, std::string name);
  // The exit table of a run (Exit above), the last record sent through this
  // core's status sender and the hand-offs ended on its task group.
  run_steps::Steps exit_steps(Exit ending);
  // The exit's end of the hand-offs (run_steps::end_hand_offs) on this core's group.
  run_steps::Step end_hand_offs_step(std::string log_tag);
  // Runs one start-to-close sequence under the claim on `claimed` (run_steps::run).
  static asio::awaitable<void> run(bool& claimed, run_steps::Sequence& sequence);
};

}  // namespace dao_v2::strategy::runtime::core
