#include "dao_v2/strategy/runtime/loop_owner.h"

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "lib/exception_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::runtime::loop_owner {

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

void Hold::release() {
  if (!release_) return;
  const std::function<void()> release_now = std::exchange(release_, nullptr);
  release_now();
}

Hold enter(std::set<std::string>& processes, const std::string& name) {
  if (!processes.insert(name).second) return Hold();
  return Hold([&processes, name] { processes.erase(name); });
}

Hold enter(lib::periodic::Registry& processes, const std::string& name, lib::Json marker) {
  auto entry = std::make_shared<lib::periodic::Entry>(processes.enter(name, std::move(marker)));
  if (!*entry) return Hold();
  return Hold([entry] { entry->release(); });
}

asio::awaitable<void> run(Hold hold, Loop loop, Flag flag, lib::periodic::Pass pass) {
  if (!hold) co_return;
  int ahead = loop.first_passes;
  // The opening passes run within the loop's first one, each only while the flag holds.
  const lib::periodic::Pass opening = [&ahead, &pass, &flag]() -> asio::awaitable<void> {
    do {
      co_await pass();
    } while (--ahead > 0 && flag.on());
    ahead = 0;
  };
  lib::periodic::Period period = loop.period_of;
  if (!period) period = [fixed = loop.period] { return fixed; };
  lib::periodic::Options options;
  options.keep_running = flag.on;
  options.coarse = loop.grain == Grain::coarse;
  options.quiet = loop.quiet;
  const std::function<void(std::exception_ptr)> on_error = loop.on_error;
  options.on_error = [on_error](std::exception_ptr error) {
    if (!on_error || lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
    on_error(error);
  };
  while (flag.on()) {
    options.first_run = ahead > 0;
    const lib::periodic::StopToken token = flag.token();
    const lib::periodic::Pass next = ahead > 0 ? opening : pass;
    co_await lib::periodic::run_every(loop.name, period, token, next, options);
    // run_every ends a cancelled loop quietly; the caller's cancellation passes on.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Ended by its own token: a flag that is back on came with a fresh one.
    if (!token.stop_requested()) break;
    ahead = 0;
  }
}

asio::awaitable<void> until_stopped(Flag flag, std::chrono::milliseconds step) {
  while (flag.on()) co_await lib::periodic::sleep_for(step, flag.token());
}

asio::awaitable<bool> poll_until(std::function<bool()> ended, std::chrono::milliseconds step, bool look_first,
                                 std::chrono::milliseconds limit) {
  std::chrono::milliseconds waited{0};
  if (look_first && ended()) co_return true;
  while (waited < limit) {
    co_await lib::time_util::wait_coarse(step);
    waited += step;
    if (ended()) co_return true;
  }
  co_return false;
}

asio::awaitable<Retried> retry(Flag flag, std::int64_t tries, std::chrono::milliseconds pause,
                               std::function<asio::awaitable<Try>()> attempt) {
  std::int64_t failed = 0;
  while (flag.on() && failed < tries) {
    const Try outcome = co_await attempt();
    if (outcome == Try::done) co_return Retried::done;
    if (outcome == Try::failed) ++failed;
    // Nothing follows the last try, nor a stop during a try: no pause either.
    if (failed >= tries || !flag.on()) break;
    if (pause.count() <= 0) continue;
    bool slept = false;
    if (flag.sleep) {
      slept = co_await flag.sleep(pause);
    } else {
      slept = co_await lib::periodic::sleep_for(pause, flag.token());
    }
    if (!slept) break;
  }
  co_return failed >= tries ? Retried::exhausted : Retried::stopped;
}

}  // namespace dao_v2::strategy::runtime::loop_owner
