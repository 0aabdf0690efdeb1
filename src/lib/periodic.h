// Periodic work: stop requests that wake a sleeping coroutine at once, the
// registries that let each named process run once, and the loop "every
// period do X until stopped" that survives the failures of its passes.
//
// Every sleep goes through lib::time_util::wait_for or wait_coarse (or a wait
// the caller names), so tests that replace waits keep moving time by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/loop_config.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace lib::periodic {

namespace detail {
struct Sleeper;
struct StopState;
struct RegistryState;
struct StopTokenAccess;
}  // namespace detail

// A wait of the given length; a stop cancels it through its cancellation slot.
using Wait = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

// What a sleep or a loop looks at. A default token never stops.
class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const;

 private:
  friend class StopSource;
  friend struct detail::StopTokenAccess;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StopState> state_;
};

// One stop request, shared with its tokens. A stop is never taken back; work
// that runs again takes a fresh source.
class StopSource {
 public:
  StopSource();
  // From any thread. Every sleep of a token of this source ends at once, each
  // on its own executor. True for the call that made the request.
  bool request_stop();
  bool stop_requested() const;
  StopToken token() const { return StopToken(state_); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

// A call that a token's stop makes on the executor's thread, for waits of
// other kinds that a stop must end too (an event's). Registered while the hook
// lives; made and dropped on that thread.
class StopHook {
 public:
  StopHook(const StopToken& token, const asio::any_io_executor& executor, std::function<void()> on_stop);
  ~StopHook();
  StopHook(const StopHook&) = delete;
  StopHook& operator=(const StopHook&) = delete;
  // False when the token had stopped already: nothing was registered and
  // on_stop will not be called.
  bool armed() const { return sleeper_ != nullptr; }

 private:
  detail::StopState* state_ = nullptr;
  std::shared_ptr<detail::Sleeper> sleeper_;
};

// Sleeps `duration` through `wait` (empty: lib::time_util::wait_for). True when
// the whole time passed, false when the token stopped the sleep, before or
// during it. A cancellation of the calling coroutine passes through as the
// operation_aborted error, as a plain wait would give it.
asio::awaitable<bool> sleep_for(std::chrono::milliseconds duration, StopToken token, Wait wait = nullptr);

// The coarse pause: sleep_for through lib::time_util::wait_coarse, so it ends
// on the first COARSE_GRAIN of the steady clock at or after `duration`, on the
// one timer that every coarse wait of the loop ending there shares, and at once
// on a stop (which leaves that timer to the others).
asio::awaitable<bool> sleep_coarse(std::chrono::milliseconds duration, StopToken token);

// Looks at `ready` now and after each `step`, at most `steps` sleeps; true as
// soon as it holds, false when the steps ran out or the token stopped.
asio::awaitable<bool> wait_until(std::function<bool()> ready, std::chrono::milliseconds step, std::int64_t steps,
                                 StopToken token = {});

// Hands `work` to `loop` (empty: the caller's own) as a task of its own and
// waits at most `limit` for its end; true when it ended in time. Work that
// overruns goes on by itself; it catches its own errors.
asio::awaitable<bool> run_within(asio::awaitable<void> work, std::chrono::milliseconds limit,
                                 conf::loop_config::Loop loop = nullptr);

class Registry;

// The entry of one running process: removed from its registry when the entry
// goes, on every way out of the process. Moves, never copies.
class Entry {
 public:
  Entry() = default;
  Entry(Entry&& other) noexcept;
  Entry& operator=(Entry&& other) noexcept;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& name() const { return name_; }
  // Removes the entry now.
  void release();

 private:
  friend class Registry;
  Entry(std::shared_ptr<detail::RegistryState> state, std::string name);
  std::shared_ptr<detail::RegistryState> state_;
  std::string name_;
};

// The processes that run now, by name, each with its marker ("on", true ...).
// Each name runs once: a second enter of a running name gets no entry. Safe
// from any thread; an entry may outlive its registry object.
class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The entry of `name`, or an empty one when a process of that name runs.
  Entry enter(const std::string& name, Json marker = "on");
  bool contains(const std::string& name) const;
  // The marker of a running process, null when none runs under the name.
  Json marker(const std::string& name) const;
  bool empty() const;
  std::size_t size() const;
  // The running processes at this moment.
  std::map<std::string, Json> snapshot() const;
  // Resumes once no process is registered (at once when none is), on the
  // caller's executor.
  asio::awaitable<void> wait_empty() const;

 private:
  std::shared_ptr<detail::RegistryState> state_;
};

// A run-once guard over a flag that others read ("a loop runs"): held while the
// flag is true, and it clears the flag on every way out.
class Claim {
 public:
  // Sets the flag; an empty claim when it was set already.
  static Claim take(std::atomic<bool>& flag);
  Claim(Claim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  ~Claim();
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  explicit Claim(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

using Pass = std::function<asio::awaitable<void>()>;
using ErrorHandler = std::function<void(std::exception_ptr)>;

struct Options {
  // The first pass runs before the first sleep instead of after it.
  bool first_run = false;
  // Looked at before every sleep and after it: false ends the loop.
  std::function<bool()> keep_running;
  // Told of the error of a pass; the loop goes on. Empty: the error is logged
  // through lib::log_util::process_error with `name` before it.
  ErrorHandler on_error;
  // The sleep between passes (empty: lib::time_util::wait_for, or
  // lib::time_util::wait_coarse with `coarse`).
  Wait wait;
  // Pauses with no wait of their own end on the shared coarse grain, as
  // sleep_coarse's do: for loops that many objects on one loop run at once.
  bool coarse = false;
  // The token each pause ends on, taken as the pause starts (empty: the
  // loop's own): its stop ends that pause early and the loop goes on as
  // keep_running says, for loops that outlive one run of their owner. The
  // loop's own token is then looked at between the pauses only.
  std::function<StopToken()> pause_token;
  // A pass that needs no wait, done right where a coarse pause ends without
  // resuming the loop: true when it did the whole pass there, false (having
  // changed nothing) for the full pass. Asked only while the loop runs; an
  // error in it counts as false.
  std::function<bool()> quiet;
};

// Runs `pass` every `period` until the token stops or keep_running says no.
// A pass's error goes to on_error and the next pass comes all the same. A
// cancellation of the loop itself ends it quietly.
asio::awaitable<void> run_every(std::string name, std::chrono::milliseconds period, StopToken token, Pass pass,
                                Options options = {});
// The same with a period read before each sleep, for work whose next pass
// depends on what the last one found.
using Period = std::function<std::chrono::milliseconds()>;
asio::awaitable<void> run_every(std::string name, Period period, StopToken token, Pass pass, Options options = {});

// Swallows a pass's error without a line, for loops whose failures are
// expected and retried.
void ignore_error(std::exception_ptr);

}  // namespace lib::periodic
