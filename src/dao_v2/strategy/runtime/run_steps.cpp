#include "dao_v2/strategy/runtime/run_steps.h"

#include <exception>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::runtime::run_steps {

namespace {

void log_failure(const std::string& log_tag, const std::string& text) {
  lib::log_util::process_error(lib::pyformat("%s %s", log_tag, text));
}

// The run's ownership, cleared when the call that claimed it leaves.
class Claim {
 public:
  explicit Claim(bool& flag) : flag_(flag) {}
  ~Claim() {
    if (held) flag_ = false;
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  void take() {
    held = true;
    flag_ = true;
  }
  bool held = false;

 private:
  bool& flag_;
};

}  // namespace

asio::awaitable<void> run(const Steps& steps, std::size_t first, OnFailure mode, const std::string& log_tag,
                          int& failed) {
  for (std::size_t index = first; index < steps.size(); ++index) {
    std::exception_ptr error;
    try {
      co_await steps[index].body();
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) continue;
    if (mode == OnFailure::leave || lib::exception_util::is_cancellation(error)) {
      failed = static_cast<int>(index);
      std::rethrow_exception(error);
    }
    log_failure(log_tag, lib::exception_util::get_msg(error));
  }
}

asio::awaitable<void> run(bool& claimed, Sequence& sequence) {
  Claim claim(claimed);
  // Where the exit failed, when it did: the best-effort rest resumes after it.
  int exit_failed = -1;
  bool in_exit = false;
  std::exception_ptr failure;
  try {
    const bool admitted = co_await sequence.admit();
    if (!admitted) co_return;
    claim.take();
    int start_failed = -1;
    co_await run(sequence.start, 0, OnFailure::leave, sequence.log_tag, start_failed);
    in_exit = true;
    if (sequence.enter_exit) sequence.enter_exit(0);
    co_await run(sequence.exit, 0, OnFailure::leave, sequence.log_tag, exit_failed);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string text = lib::exception_util::get_msg(failure);
  log_failure(sequence.log_tag, text);
  // A call that found another run owning the strategy leaves that run alone.
  if (!claim.held && claimed) co_return;
  // Otherwise the runner must hear of the end, or the strategy stays
  // registered for good: a failed admission owns the wind-down as well.
  if (!claim.held) claim.take();
  sequence.fail(text);
  std::size_t first = 0;
  if (in_exit) {
    first = static_cast<std::size_t>(exit_failed + 1);
  } else if (sequence.settle) {
    co_await sequence.settle();
  }
  if (sequence.enter_exit) sequence.enter_exit(first);
  int ignored = -1;
  co_await run(sequence.exit, first, OnFailure::carry_on, sequence.log_tag, ignored);
}

lib::task_group::TaskHandle hand_off(lib::task_group::TaskGroup& tasks, asio::awaitable<void> work, std::string name) {
  lib::task_group::SpawnOptions options;
  options.name = std::move(name);
  options.on_stop = lib::task_group::OnStop::sleeps;
  return tasks.spawn(std::move(work), std::move(options));
}

asio::awaitable<void> end_hand_offs(lib::task_group::TaskGroup& tasks, const std::string& log_tag,
                                    std::chrono::milliseconds limit) {
  tasks.request_stop();
  if (tasks.size() == 0) co_return;
  asio::awaitable<void> all_ended = tasks.wait();
  const bool ended = co_await lib::periodic::run_within(std::move(all_ended), limit);
  if (ended) co_return;
  log_failure(log_tag, lib::pyformat("%s hand-offs still running at the close report", tasks.size()));
}

}  // namespace dao_v2::strategy::runtime::run_steps
