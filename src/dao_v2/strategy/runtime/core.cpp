#include "dao_v2/strategy/runtime/core.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::runtime::core {

namespace {

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

}  // namespace

RunState& RunState::operator=(bool value) {
  if (value) {
    if (source_.stop_requested()) source_ = lib::periodic::StopSource();
  } else {
    source_.request_stop();
  }
  value_ = value;
  return *this;
}

// ---- the clocks ----

Clocks::Clocks(const lib::engine_context::EngineContextPtr& context) { attach(context); }

void Clocks::attach(const lib::engine_context::EngineContextPtr& context) {
  slot_ = context ? &context->get<lib::clock::ClockSlot>() : nullptr;
}

lib::clock::Clock& Clocks::clock() const {
  lib::clock::Clock& real = lib::clock::real();
  if (slot_) {
    lib::clock::Clock& held = slot_->clock();
    if (&held != &real) return held;
  }
  // The slot holds the real clock: the process's, which a test may have
  // replaced through a context of its own.
  if (lib::clock::Clock* replaced = lib::clock::replaced()) return *replaced;
  return real;
}

bool Clocks::is_process_clock() const {
  const lib::clock::Clock* replaced = lib::clock::replaced();
  const lib::clock::Clock* process = replaced ? replaced : &lib::clock::real();
  return &clock() == process;
}

std::int64_t Clocks::wall_seconds() const { return static_cast<std::int64_t>(std::floor(wall())); }

std::int64_t Clocks::steady_ms() const { return std::llround(steady() * 1000); }

std::int64_t Clocks::steady_seconds() const { return static_cast<std::int64_t>(std::floor(steady())); }

std::int64_t Clocks::wall_ms() const { return static_cast<std::int64_t>(wall() * 1000); }

asio::awaitable<double> Clocks::exchange(std::shared_ptr<lib::time_util::ServerTimeHolder> one_dao) const {
  const double estimated = co_await lib::time_util::get_now_time(std::move(one_dao));
  if (is_process_clock()) co_return estimated;
  // The offset time_util keeps, laid on this clock.
  co_return estimated - lib::time_util::local_seconds() + wall();
}

asio::awaitable<std::int64_t> Clocks::exchange_seconds(
    std::shared_ptr<lib::time_util::ServerTimeHolder> one_dao) const {
  const double now = co_await exchange(std::move(one_dao));
  co_return static_cast<std::int64_t>(std::floor(now));
}

std::optional<double> Clocks::exchange_without_refresh(const lib::time_util::ServerTimeHolder* one_dao) const {
  const std::optional<double> estimated = lib::time_util::now_time_without_refresh(one_dao);
  if (!estimated || is_process_clock()) return estimated;
  return *estimated - lib::time_util::local_seconds() + wall();
}

asio::awaitable<void> Clocks::wait(std::chrono::milliseconds duration, asio::cancellation_slot slot) const {
  co_await clock().wait(duration, slot);
}

// ---- the sub-timers ----

Every::Every(const Clocks& clocks, std::string name, std::chrono::milliseconds period, lib::periodic::Pass work)
    : clocks_(&clocks), name_(std::move(name)), period_(period), work_(std::move(work)), last_ms_(clocks.steady_ms()) {}

bool Every::due() const { return due_after(period_); }

bool Every::due_after(std::chrono::milliseconds period) const {
  return clocks_->steady_ms() - last_ms_ >= period.count();
}

void Every::restart() { last_ms_ = clocks_->steady_ms(); }

void Every::restart(std::chrono::milliseconds ago) { last_ms_ = clocks_->steady_ms() - ago.count(); }

asio::awaitable<bool> Every::run_due() {
  if (!due()) co_return false;
  restart();
  co_await work_();
  co_return true;
}

// ---- the core ----

Core::Core(const lib::engine_context::EngineContextPtr& context, status_sender::Hooks hooks)
    : clocks(context), status_sender(std::move(hooks)) {}

asio::awaitable<bool> Core::sleep(double total, double step) {
  // A step that is not positive: the whole wait is one step.
  if (!(step > 0)) step = total;
  return sleep(millis(std::max(total, 0.0)), millis(std::max(step, 0.0)));
}

asio::awaitable<bool> Core::sleep(std::chrono::milliseconds total, std::chrono::milliseconds step) {
  if (!run_state) {
    // Already stopped: one step, as pacing for the exit work, and no more.
    const std::chrono::milliseconds once = std::min({total, step, EXIT_STEP});
    if (once.count() > 0) co_await clocks.wait(once);
    co_return false;
  }
  if (total.count() <= 0) co_return true;
  // The process's clock is time_util's, whose waits take the stop directly.
  lib::periodic::Wait wait;
  if (!clocks.is_process_clock()) {
    const Clocks* clocks_of = &clocks;
    wait = [clocks_of](std::chrono::milliseconds duration) { return clocks_of->wait(duration); };
  }
  const bool slept = co_await lib::periodic::sleep_for(total, run_state.token(), std::move(wait));
  co_return slept && static_cast<bool>(run_state);
}

Every Core::every(std::string name, std::chrono::milliseconds period, lib::periodic::Pass work) const {
  return Every(clocks, std::move(name), period, std::move(work));
}

loop_owner::Flag Core::flag() {
  loop_owner::Flag watched = loop_owner::watch(run_state);
  watched.sleep = [this](std::chrono::milliseconds pause) { return sleep(pause); };
  return watched;
}

asio::awaitable<void> Core::loop(loop_owner::Hold hold, loop_owner::Loop loop, lib::periodic::Pass pass) const {
  return loop_owner::run(std::move(hold), std::move(loop), loop_owner::watch(run_state), std::move(pass));
}

asio::awaitable<void> Core::guarded_loop(loop_owner::Loop loop, lib::periodic::Pass pass, Failed failed) const {
  const lib::periodic::Pass guarded = [&pass, &failed]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await pass();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    co_await failed(failure);
  };
  co_await this->loop(loop_owner::Hold([] {}), std::move(loop), guarded);
}

lib::task_group::TaskHandle Core::hand_off(asio::awaitable<void> work, std::string name) {
  return run_steps::hand_off(tasks, std::move(work), std::move(name));
}

namespace {

// The finish of one run's exit, shared by the steps that may stamp it.
struct RunFinish {
  std::string log_tag;
  std::function<bool()> finished;
  run_steps::Body stamp;
  // Stamped, or its stamp tried: once per run.
  bool stamped = false;

  // Stamps a run that ended for good and was not stamped yet.
  asio::awaitable<void> once() {
    if (stamped || !finished || !finished()) co_return;
    stamped = true;
    co_await stamp();
  }
};

}  // namespace

run_steps::Steps Core::exit_steps(Exit ending) {
  using run_steps::Step;
  auto finish =
      std::make_shared<RunFinish>(RunFinish{ending.log_tag, std::move(ending.finished), std::move(ending.stamp)});
  run_steps::Steps steps;
  steps.push_back(Step{"stamp the finish", [finish]() -> asio::awaitable<void> { co_await finish->once(); }});
  for (Step& step : ending.wind_down) steps.push_back(std::move(step));
  if (ending.hand_offs_first) steps.push_back(end_hand_offs_step(ending.log_tag));
  Core* core = this;
  steps.push_back(Step{"final info", [core, finish]() -> asio::awaitable<void> {
                         // A run that learnt of its end during the wind-down is stamped
                         // now; the record goes out whatever the stamp met.
                         std::exception_ptr error;
                         try {
                           co_await finish->once();
                         } catch (...) {
                           error = std::current_exception();
                         }
                         if (error) {
                           if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
                           lib::log_util::process_error(
                               lib::pyformat("%s %s", finish->log_tag, lib::exception_util::get_msg(error)));
                         }
                         co_await core->status_sender.send(true);
                       }});
  for (Step& step : ending.release) steps.push_back(std::move(step));
  // Nothing handed off (the last record's save, a host log) runs on behind the close report.
  if (!ending.hand_offs_first) steps.push_back(end_hand_offs_step(std::move(ending.log_tag)));
  for (Step& step : ending.report) steps.push_back(std::move(step));
  return steps;
}

run_steps::Step Core::end_hand_offs_step(std::string log_tag) {
  Core* core = this;
  return {"end the hand-offs", [core, log_tag = std::move(log_tag)]() -> asio::awaitable<void> {
            co_await run_steps::end_hand_offs(core->tasks, log_tag);
          }};
}

asio::awaitable<void> Core::run(bool& claimed, run_steps::Sequence& sequence) {
  return run_steps::run(claimed, sequence);
}

}  // namespace dao_v2::strategy::runtime::core
