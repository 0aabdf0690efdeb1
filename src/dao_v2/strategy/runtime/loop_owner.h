// The loops of a strategy: a strategy states a loop's period and its pass,
// the runtime runs it on the run flag's stop token, holds the loop's name in
// the strategy's registry of running processes for exactly the loop's life,
// and ends a pause at once when the run stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/periodic.h"

namespace dao_v2::strategy::runtime::loop_owner {

namespace asio = boost::asio;

// Which clock grain a loop's pauses end on.
enum class Grain {
  // On the dot: lib::time_util::wait_for.
  fine,
  // On the shared 10 ms grain (lib::time_util::wait_coarse), for pauses that
  // many strategies on one loop take at once.
  coarse,
};

struct Loop {
  // Its name in the registry, and in a logged failure.
  std::string name;
  std::chrono::milliseconds period{0};
  // Read before each pause in place of `period`: for a loop whose next pause
  // depends on what its last pass found.
  lib::periodic::Period period_of;
  // Passes that run back to back before the first pause.
  int first_passes = 0;
  Grain grain = Grain::fine;
  // Told of a pass's error; the loop goes on while the flag holds. Empty: the
  // error leaves the loop. A cancellation always leaves it.
  std::function<void(std::exception_ptr)> on_error;
  // On the coarse grain, a later pass that needs no wait, done where its pause
  // ends (lib::periodic::Options::quiet).
  std::function<bool()> quiet;
};

// The stoppable sleep a flag's owner waits on: true when the whole time passed,
// false when a stop ended it.
using Sleep = std::function<asio::awaitable<bool>(std::chrono::milliseconds)>;

// What a loop runs under: the run flag, looked at before each pause and after
// it, and the stop token that ends a pause at once.
struct Flag {
  std::function<bool()> on;
  std::function<lib::periodic::StopToken()> token;
  // The pause between a retry's tries (the strategy core's sleep, on its
  // clocks). Empty: lib::periodic::sleep_for on the token.
  Sleep sleep = nullptr;
};

// A run flag with a stop token (runtime::core::RunState), watched where it lives.
template <class RunFlag>
Flag watch(const RunFlag& flag) {
  return Flag{[&flag] { return static_cast<bool>(flag); }, [&flag] { return flag.token(); }};
}

// A loop's name in the registry of running processes, removed when the hold
// goes, on every way out. Empty when a process of that name runs already.
class Hold {
 public:
  Hold() = default;
  explicit Hold(std::function<void()> release) : release_(std::move(release)) {}
  Hold(Hold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release(); }
  explicit operator bool() const { return static_cast<bool>(release_); }
  void release();

 private:
  std::function<void()> release_;
};

// The grids' registry: a set of names.
Hold enter(std::set<std::string>& processes, const std::string& name);
// The strategy base's registry, with the marker others read.
Hold enter(lib::periodic::Registry& processes, const std::string& name, lib::Json marker);

// Runs `pass` by `loop` while the flag holds, and keeps `hold` until the loop
// ends. A flag set again under a fresh token (a start right after a pause)
// keeps the loop going, as the flag says.
asio::awaitable<void> run(Hold hold, Loop loop, Flag flag, lib::periodic::Pass pass);

// Resumes once the flag is down; a stop wakes it at once. It looks again
// every `step` as well, so a flag set again under a fresh token is followed.
asio::awaitable<void> until_stopped(Flag flag, std::chrono::milliseconds step);

// Looks at `ended` every `step` on the coarse grain (first after a step, or at
// once with `look_first`), at most `limit` long when one is given; true once
// it holds. For polls of state that no event announces.
asio::awaitable<bool> poll_until(std::function<bool()> ended, std::chrono::milliseconds step, bool look_first,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds::max());

// What one try of a retry came to.
enum class Try {
  // Nothing more to try: it succeeded, or gave up for reasons of its own.
  done,
  // It failed, and counts towards the bound.
  failed,
  // It waited for something to come (money, a price, an answer) and does not count.
  waited,
};

// How a retry ended.
enum class Retried {
  done,
  // The flag went down first.
  stopped,
  // The bound of failed tries was reached.
  exhausted,
};

// No bound on the tries: only a try that is done or the flag ends the retry.
inline constexpr std::int64_t UNBOUNDED = std::numeric_limits<std::int64_t>::max();

// Runs `attempt` while the flag holds, until a try is done or `tries` tries
// have failed, pausing `pause` on the flag's sleep between a try that is not
// done and the next one (none when zero). No pause follows the last failed
// try or a try during which the flag went down, and a stop ends a pause at
// once and the retry with it. A bound reached by the last try counts, even
// when the flag went down during it.
asio::awaitable<Retried> retry(Flag flag, std::int64_t tries, std::chrono::milliseconds pause,
                               std::function<asio::awaitable<Try>()> attempt);

}  // namespace dao_v2::strategy::runtime::loop_owner
