#include "lib/periodic.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace lib::periodic {

namespace detail {

// One sleep in progress. Its signal and flag belong to its executor's thread.
struct Sleeper {
  explicit Sleeper(asio::any_io_executor ex) : executor(std::move(ex)) {}
  asio::any_io_executor executor;
  asio::cancellation_signal signal;
  bool done = false;
  // Its place in its token's list, kept under the token's lock.
  std::size_t place = 0;
};

struct StopState {
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<Sleeper>> sleepers;
};

// The sleeps' look at a token's shared state.
struct StopTokenAccess {
  static StopState* state(const StopToken& token) { return token.state_.get(); }
};

struct RegistryState {
  mutable std::mutex mutex;
  std::map<std::string, Json> entries;
  // Waiters for an empty registry, each a timer of its own executor that waits for ever.
  std::vector<std::shared_ptr<asio::steady_timer>> empty_waiters;

  void erase(const std::string& name) {
    std::vector<std::shared_ptr<asio::steady_timer>> woken;
    {
      std::lock_guard lock(mutex);
      entries.erase(name);
      if (entries.empty()) woken.swap(empty_waiters);
    }
    for (auto& timer : woken) {
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
  }
};

}  // namespace detail

namespace {

// Registers the sleeper unless the stop came first.
bool add_sleeper(detail::StopState& state, const std::shared_ptr<detail::Sleeper>& sleeper) {
  std::lock_guard lock(state.mutex);
  if (state.stopped.load()) return false;
  sleeper->place = state.sleepers.size();
  state.sleepers.push_back(sleeper);
  return true;
}

// In constant time: a token that many objects share (a channel's, a
// server's) keeps hundreds of sleepers, each leaving once per pause.
void remove_sleeper(detail::StopState& state, const std::shared_ptr<detail::Sleeper>& sleeper) {
  std::lock_guard lock(state.mutex);
  std::vector<std::shared_ptr<detail::Sleeper>>& list = state.sleepers;
  const std::size_t place = sleeper->place;
  // A stop took the whole list already.
  if (place >= list.size() || list[place] != sleeper) return;
  if (place + 1 != list.size()) {
    list[place] = std::move(list.back());
    list[place]->place = place;
  }
  list.pop_back();
}

}  // namespace

// ---- stop requests

bool StopToken::stop_requested() const { return state_ && state_->stopped.load(); }

StopSource::StopSource() : state_(std::make_shared<detail::StopState>()) {}

bool StopSource::request_stop() {
  std::vector<std::shared_ptr<detail::Sleeper>> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped.exchange(true)) return false;
    woken.swap(state_->sleepers);
  }
  for (auto& sleeper : woken) {
    asio::post(sleeper->executor, [sleeper] {
      if (!sleeper->done) sleeper->signal.emit(asio::cancellation_type::terminal);
    });
  }
  return true;
}

bool StopSource::stop_requested() const { return state_->stopped.load(); }

StopHook::StopHook(const StopToken& token, const asio::any_io_executor& executor, std::function<void()> on_stop)
    : state_(detail::StopTokenAccess::state(token)) {
  if (!state_) return;
  sleeper_ = std::make_shared<detail::Sleeper>(executor);
  sleeper_->signal.slot().assign([on_stop = std::move(on_stop)](asio::cancellation_type) { on_stop(); });
  if (!add_sleeper(*state_, sleeper_)) sleeper_.reset();
}

StopHook::~StopHook() {
  if (!sleeper_) return;
  sleeper_->done = true;
  sleeper_->signal.slot().clear();
  remove_sleeper(*state_, sleeper_);
}

namespace {

// Which clock grain a sleep with no wait of its own ends on.
enum class Grain { fine, coarse };

asio::awaitable<void> unstoppable_wait(const Wait& wait, Grain grain, std::chrono::milliseconds duration) {
  if (wait) {
    co_await wait(duration);
  } else if (grain == Grain::coarse) {
    co_await time_util::wait_coarse(duration);
  } else {
    co_await time_util::wait_for(duration);
  }
}

// A sleep's wait answering the sleeper's signal. The clock's own waits take
// the signal's slot directly; a wait given by the caller is a coroutine of
// its own, run as a child the slot reaches.
asio::awaitable<void> stoppable_wait(const Wait& wait, Grain grain, std::chrono::milliseconds duration,
                                     asio::cancellation_slot slot) {
  if (wait) {
    co_await asio::co_spawn(co_await asio::this_coro::executor, wait(duration),
                            asio::bind_cancellation_slot(slot, asio::use_awaitable));
  } else if (grain == Grain::coarse) {
    co_await time_util::wait_coarse(duration, slot);
  } else {
    co_await time_util::wait_for(duration, slot);
  }
}

asio::awaitable<bool> sleep_on(std::chrono::milliseconds duration, StopToken token, Wait wait, Grain grain) {
  if (token.stop_requested()) co_return false;
  detail::StopState* const state = detail::StopTokenAccess::state(token);
  if (!state) {
    co_await unstoppable_wait(wait, grain, duration);
    co_return true;
  }
  auto executor = co_await asio::this_coro::executor;
  auto sleeper = std::make_shared<detail::Sleeper>(executor);
  if (!add_sleeper(*state, sleeper)) co_return false;

  // Both the stop and a cancellation of the caller reach the wait through the sleeper's signal.
  asio::cancellation_state outer = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot outer_slot = outer.slot();
  if (outer_slot.is_connected()) {
    outer_slot.assign([sleeper](asio::cancellation_type type) {
      if (!sleeper->done) sleeper->signal.emit(type);
    });
  }
  std::exception_ptr error;
  try {
    co_await stoppable_wait(wait, grain, duration, sleeper->signal.slot());
  } catch (...) {
    error = std::current_exception();
  }
  sleeper->done = true;
  if (outer_slot.is_connected()) outer_slot.clear();
  remove_sleeper(*state, sleeper);

  if (outer.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (token.stop_requested()) co_return false;
  if (error) std::rethrow_exception(error);
  co_return true;
}

}  // namespace

asio::awaitable<bool> sleep_for(std::chrono::milliseconds duration, StopToken token, Wait wait) {
  const bool slept = co_await sleep_on(duration, std::move(token), std::move(wait), Grain::fine);
  co_return slept;
}

asio::awaitable<bool> sleep_coarse(std::chrono::milliseconds duration, StopToken token) {
  Wait own_grain;
  const bool slept = co_await sleep_on(duration, std::move(token), std::move(own_grain), Grain::coarse);
  co_return slept;
}

asio::awaitable<bool> wait_until(std::function<bool()> ready, std::chrono::milliseconds step, std::int64_t steps,
                                 StopToken token) {
  for (std::int64_t slept = 0;; ++slept) {
    if (ready()) co_return true;
    if (slept >= steps) co_return false;
    if (!co_await sleep_for(step, token)) co_return ready();
  }
}

namespace {

asio::awaitable<void> signal_end(asio::awaitable<void> work, StopSource done) {
  try {
    co_await std::move(work);
  } catch (...) {
  }
  done.request_stop();
}

// The task is made in a plain function (GCC 12 warns falsely inside a coroutine).
void hand_over(asio::awaitable<void> work, StopSource done, conf::loop_config::Loop loop) {
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(signal_end(std::move(work), std::move(done)),
                                                           std::move(loop));
}

}  // namespace

asio::awaitable<bool> run_within(asio::awaitable<void> work, std::chrono::milliseconds limit,
                                 conf::loop_config::Loop loop) {
  StopSource done;
  hand_over(std::move(work), done, std::move(loop));
  co_await sleep_for(limit, done.token());
  co_return done.stop_requested();
}

// ---- run-once registries

Entry::Entry(std::shared_ptr<detail::RegistryState> state, std::string name)
    : state_(std::move(state)), name_(std::move(name)) {}

Entry::Entry(Entry&& other) noexcept : state_(std::move(other.state_)), name_(std::move(other.name_)) {
  other.state_.reset();
}

Entry& Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    name_ = std::move(other.name_);
    other.state_.reset();
  }
  return *this;
}

Entry::~Entry() { release(); }

void Entry::release() {
  if (!state_) return;
  auto state = std::move(state_);
  state_.reset();
  state->erase(name_);
}

Registry::Registry() : state_(std::make_shared<detail::RegistryState>()) {}

Entry Registry::enter(const std::string& name, Json marker) {
  std::lock_guard lock(state_->mutex);
  if (!state_->entries.emplace(name, std::move(marker)).second) return Entry();
  return Entry(state_, name);
}

bool Registry::contains(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.count(name) != 0;
}

Json Registry::marker(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->entries.find(name);
  return found == state_->entries.end() ? Json(nullptr) : found->second;
}

bool Registry::empty() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.empty();
}

std::size_t Registry::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

std::map<std::string, Json> Registry::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries;
}

asio::awaitable<void> Registry::wait_empty() const {
  auto state = state_;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(state->mutex);
      if (state->entries.empty()) co_return;
      state->empty_waiters.push_back(timer);
    }
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(state->mutex);
    std::erase(state->empty_waiters, timer);
  }
}

Claim Claim::take(std::atomic<bool>& flag) {
  if (flag.exchange(true)) return Claim(nullptr);
  return Claim(&flag);
}

Claim::~Claim() {
  if (flag_) flag_->store(false);
}

// ---- periodic loops

void ignore_error(std::exception_ptr) {}

asio::awaitable<void> run_every(std::string name, std::chrono::milliseconds period, StopToken token, Pass pass,
                                Options options) {
  // Not a coroutine of its own: the loop's one frame is the general loop's,
  // with no second frame held around it for the loop's whole life.
  Period fixed = [period] { return period; };
  return run_every(std::move(name), std::move(fixed), std::move(token), std::move(pass), std::move(options));
}

namespace {

// A coarse loop's pauses on its event loop's beat: one seat, and one stop
// registration of the loop's token, for the loop's whole life instead of one
// of each per pause. A stop ends the pause in progress through the seat.
// (Stopped already: the loop sees it before its first pause.) A loop whose
// pauses end on a token of their own registers that one per pause instead.
struct SeatedPauses {
  SeatedPauses(const asio::any_io_executor& executor, const StopToken& token, bool own_pauses) : seat(executor) {
    if (!own_pauses) stop.emplace(token, executor, [this] { seat.cancel(); });
  }

  time_util::BeatSeat seat;
  std::optional<StopHook> stop;
};

}  // namespace

asio::awaitable<void> run_every(std::string name, Period period, StopToken token, Pass pass, Options options) {
  const auto running = [&token, &options] {
    return !token.stop_requested() && (!options.keep_running || options.keep_running());
  };
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::optional<SeatedPauses> seated;
  if (options.coarse && !options.wait && time_util::BeatSeat::usable(executor)) {
    seated.emplace(executor, token, static_cast<bool>(options.pause_token));
  }
  // Each quiet pass done where the pause ends counts as a whole pass and its
  // pause. A quiet pass only does a pass's work, which never ends the loop,
  // so the run is looked at once, before it.
  time_util::BeatSeat::Turn turn;
  if (options.quiet) {
    turn = [&running, &options, &period]() -> std::optional<std::chrono::milliseconds> {
      try {
        if (running() && options.quiet()) return period();
      } catch (...) {
      }
      return std::nullopt;
    };
  }
  bool pass_now = options.first_run;
  while (running()) {
    if (!pass_now) {
      bool slept = false;
      std::exception_ptr error;
      try {
        const std::chrono::milliseconds next = period();
        if (seated && options.pause_token) {
          // The pause's own stop only ends the pause; the loop's ends the loop.
          const StopToken pause = options.pause_token();
          bool ended_early = false;
          const StopHook hook(pause, executor, [&seated, &ended_early] {
            ended_early = true;
            seated->seat.cancel();
          });
          if (!pause.stop_requested()) {
            try {
              co_await seated->seat.wait(next);
            } catch (...) {
              // Ended by the pause's token; the caller's cancellation passes on.
              if (!ended_early) throw;
            }
          }
          slept = !token.stop_requested();
        } else if (seated) {
          // A stop during the pause ends it as cancelled, and the loop with it.
          if (!token.stop_requested()) {
            const time_util::BeatSeat::Turn* quiet = nullptr;
            if (turn) quiet = &turn;
            co_await seated->seat.wait(next, quiet);
            slept = true;
          }
        } else {
          Grain grain = Grain::fine;
          if (options.coarse) grain = Grain::coarse;
          // A stop of the pause's own token only ends the pause; the loop's ends the loop.
          const StopToken pause = options.pause_token ? options.pause_token() : token;
          const bool whole = co_await sleep_on(next, pause, options.wait, grain);
          slept = options.pause_token ? !token.stop_requested() : whole;
        }
      } catch (...) {
        error = std::current_exception();
      }
      // A cancelled loop would fail every sleep at once; it ends instead.
      if (exception_util::is_cancellation(error)) co_return;
      if (error) std::rethrow_exception(error);
      if (!slept || !running()) break;
    }
    pass_now = false;
    try {
      co_await pass();
    } catch (...) {
      if (options.on_error) {
        options.on_error(std::current_exception());
      } else {
        log_util::process_error(pyformat("%s: %s", name, exception_util::get_msg(std::current_exception())));
      }
    }
  }
}

}  // namespace lib::periodic
