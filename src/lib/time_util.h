// The exchange clock: the local wall clock plus one process-wide offset to the
// server clock of the host's relay, refreshed on demand and by one background
// loop that measures again whenever the local clock has jumped.
//
// Every reading and wait goes through the process's clock (lib::clock): the
// real one, or the one an engine context's clock slot holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "lib/json.h"

namespace asio = boost::asio;

namespace lib::time_util {

// Refresh periods of the on-demand entry points, in seconds.
inline constexpr std::int64_t DAO_REFRESH_PERIOD = 3600;
inline constexpr std::int64_t EXCHANGE_REFRESH_PERIOD = 600;
// One pass of the background loop waits this long ...
inline constexpr std::chrono::milliseconds UPDATE_WAIT{1000};
// ... and measures again when its pass took longer than this (milliseconds).
inline constexpr std::int64_t UPDATE_GAP = 2000;

// Answers the relay's server time: a map whose "time" is the server time in
// milliseconds (a number or a text of one). Raises when the request fails.
class ServerTimeSource {
 public:
  virtual ~ServerTimeSource() = default;
  virtual asio::awaitable<Json> get_server_time() = 0;
};

// A data-access object as far as the clock goes: it holds a request client
// (`exchange`) that may still be absent.
class ServerTimeHolder {
 public:
  virtual ~ServerTimeHolder() = default;
  virtual std::shared_ptr<ServerTimeSource> exchange_client() const = 0;
};

// The estimated exchange time in seconds, refreshing the offset through the
// data-access object's client when the last refresh is older than
// DAO_REFRESH_PERIOD. Absent object: the local time as it is.
asio::awaitable<double> get_now_time(std::shared_ptr<ServerTimeHolder> one_dao = nullptr);

// get_now_time(one_dao) in whole seconds, rounded down: the stamps and
// deadlines strategies keep in their records.
asio::awaitable<std::int64_t> get_now_whole_seconds(std::shared_ptr<ServerTimeHolder> one_dao = nullptr);

// What get_now_time(one_dao) gives now, where that needs no refresh and so
// no wait; none when a refresh is due (then nothing is claimed or changed).
std::optional<double> now_time_without_refresh(const ServerTimeHolder* one_dao);

// The same through a request client, with EXCHANGE_REFRESH_PERIOD.
asio::awaitable<double> get_now_time_by_exchange(std::shared_ptr<ServerTimeSource> exchange = nullptr);
// The time get_now_time_by_exchange(exchange) gives, without waiting: the
// offset as it stands. When a refresh is due it is claimed here, as the
// awaited form would claim it, and the caller runs
// refresh_claimed_by_exchange(exchange) beside its own work, so that a
// stream's updates never wait for the host's answer.
struct ExchangeNow {
  double time = 0;
  bool refresh_claimed = false;
};
ExchangeNow now_time_by_exchange_claiming(const ServerTimeSource* exchange);
// The refresh claimed by now_time_by_exchange_claiming; never raises.
asio::awaitable<void> refresh_claimed_by_exchange(std::shared_ptr<ServerTimeSource> exchange);

// The background loop, one at a time per process; runs while the process run
// state holds. Its entry goes when it ends, so a later refresh starts it again.
asio::awaitable<void> update_thread(std::shared_ptr<ServerTimeHolder> one_dao = nullptr,
                                    std::shared_ptr<ServerTimeSource> exchange = nullptr);

// Seconds since the Unix epoch, with sub-second resolution: the wall clock,
// read only for the times the host and the exchanges see.
double local_seconds();
// Local seconds times 1000, truncated.
std::int64_t local_milliseconds();
// Seconds on the steady clock, which no setting of the wall clock moves: every
// time-out, period and cache window is measured on it. Its zero means nothing.
double steady_seconds();
// Steady seconds times 1000, to the nearest millisecond: a deadline reached to
// within the rounding of the clock's seconds counts as reached.
std::int64_t steady_milliseconds();
// The two clocks in whole seconds, rounded down: the wall clock for stamps the
// host or an exchange reads, the steady clock for every period measured in seconds.
std::int64_t local_whole_seconds();
std::int64_t steady_whole_seconds();
// Suspends the calling coroutine for the given time on its own loop.
asio::awaitable<void> wait_for(std::chrono::milliseconds duration);
// The end of a coarse wait falls on a multiple of this on the steady clock.
inline constexpr std::chrono::milliseconds COARSE_GRAIN{10};
// Like wait_for, but ends at the first multiple of COARSE_GRAIN at or after
// the given time: the periodic waits of many objects on one loop then end
// together and wake the loop once, not once each.
asio::awaitable<void> wait_coarse(std::chrono::milliseconds duration);
// The same two waits answering `slot` instead of the caller's cancellation:
// a stoppable sleep reaches the timer itself, with no task of its own between.
asio::awaitable<void> wait_for(std::chrono::milliseconds duration, asio::cancellation_slot slot);
asio::awaitable<void> wait_coarse(std::chrono::milliseconds duration, asio::cancellation_slot slot);

// A loop's place on its event loop's coarse beat, kept from one pause to the
// next. Every seat of an event loop waits on the loop's one beat timer, which
// at each grain resumes the waits due there in turn: a pause costs a place in
// a list, not a timer wait, a stop registration and a task frame of its own.
// Made, waited on, cancelled and dropped on the event loop's own thread.
class BeatSeat {
 public:
  // False where a seat cannot stand in for wait_coarse: the process reads a
  // replaced clock, or `executor` is not an event loop's own (a strand, say).
  static bool usable(const asio::any_io_executor& executor);
  explicit BeatSeat(const asio::any_io_executor& executor);
  ~BeatSeat();
  BeatSeat(const BeatSeat&) = delete;
  BeatSeat& operator=(const BeatSeat&) = delete;

  // What a loop does where its pause ends without resuming its coroutine:
  // the time to wait on when it did its turn there, none to resume it.
  using Turn = std::function<std::optional<std::chrono::milliseconds>()>;

  // Ends on the grain wait_coarse(duration) ends on. The caller's
  // cancellation, or cancel(), ends it at once with operation_aborted.
  // With a turn (which must outlive the wait) the beat asks it first at each
  // grain the wait reaches, and the wait goes on for as long as it says.
  asio::awaitable<void> wait(std::chrono::milliseconds duration, const Turn* turn = nullptr);
  // Ends the wait in progress, if any, as cancelled.
  void cancel();

  struct Place;

 private:
  std::unique_ptr<Place> place_;
};

// The process-wide values, for inspection.
struct State {
  double time_diff = 0;                // milliseconds, server minus local
  std::int64_t last_time = 0;          // whole local seconds of the last on-demand refresh
  std::int64_t last_update_time = 0;   // local milliseconds at the end of the last pass
  bool update_thread_status = false;   // the background loop runs
};
State state();

// Initial values of the process-wide state. The background loop must have ended.
void reset_for_tests();

}  // namespace lib::time_util
