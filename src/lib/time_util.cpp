#include "lib/time_util.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "lib/clock.h"
#include "conf/process_config.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"

namespace lib::time_util {
namespace {

// The values are meant for the server loop alone; the lock only keeps a
// stray caller on another loop from tearing them.
std::mutex g_mutex;
State g_state;

// The background loop's entry while it runs.
constexpr const char* UPDATE_PROCESS = "update_thread";
periodic::Registry& processes() {
  static periodic::Registry registry;
  return registry;
}

double now_wall() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double time_diff() {
  std::lock_guard lock(g_mutex);
  return g_state.time_diff;
}

void set_last_update_time(std::int64_t value) {
  std::lock_guard lock(g_mutex);
  g_state.last_update_time = value;
}

// A value that reads as false: absent, false, zero, or an empty text, list or map.
bool is_empty(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
  return false;
}

std::shared_ptr<ServerTimeSource> client_of(const ServerTimeHolder& one_dao) {
  std::shared_ptr<ServerTimeSource> client = one_dao.exchange_client();
  if (!client) throw std::runtime_error("the data-access object has no request client");
  return client;
}

// The server's reading is taken to lie halfway between request and answer.
// `skip_empty`: an empty answer leaves the offset alone instead of failing.
// The client is held for the whole request.
asio::awaitable<void> measure(std::shared_ptr<ServerTimeSource> client, bool skip_empty) {
  const std::int64_t start_time = local_milliseconds();
  const Json response = co_await client->get_server_time();
  const std::int64_t end_time = local_milliseconds();
  if (skip_empty && is_empty(response)) co_return;
  if (!response.is_object()) throw std::runtime_error("the server time answer is no map");
  const auto time = response.find("time");
  if (time == response.end()) throw std::runtime_error("the server time answer has no time");
  const std::optional<double> check_time = number_util::get_number(*time);
  if (!check_time) co_return;
  const double server_time = *check_time + static_cast<double>(end_time - start_time) / 2;
  std::lock_guard lock(g_mutex);
  g_state.time_diff = server_time - static_cast<double>(end_time);
}

// Whether the offset is older than `period` at `now_check_time` (whole local
// seconds); the caller holds g_mutex.
bool refresh_due(std::int64_t now_check_time, std::int64_t period) {
  return std::llabs(g_state.last_time - now_check_time) > period;
}

// Tests and claims in one step, so one refresh at most is in flight; the
// caller holds g_mutex.
bool claim_refresh(std::int64_t now_check_time, std::int64_t period) {
  if (!refresh_due(now_check_time, period)) return false;
  g_state.last_time = now_check_time;
  return true;
}

// A claimed refresh: the measurement, then the background loop. False when
// the measurement failed.
asio::awaitable<bool> measure_claimed(std::shared_ptr<ServerTimeHolder> one_dao,
                                      std::shared_ptr<ServerTimeSource> exchange) {
  try {
    std::shared_ptr<ServerTimeSource> client = exchange;
    if (one_dao) client = client_of(*one_dao);
    co_await measure(std::move(client), false);
    conf::loop_config::LoopConfig::run_coroutine_thread_safe(update_thread(one_dao, exchange));
  } catch (...) {
    co_return false;
  }
  co_return true;
}

asio::awaitable<double> refresh(std::shared_ptr<ServerTimeHolder> one_dao,
                                std::shared_ptr<ServerTimeSource> exchange, std::int64_t period) {
  const auto now_check_time = local_whole_seconds();
  bool due = false;
  {
    std::lock_guard lock(g_mutex);
    due = claim_refresh(now_check_time, period);
  }
  if (due) {
    const bool measured = co_await measure_claimed(one_dao, exchange);
    if (!measured) co_return local_seconds();
  }
  co_return local_seconds() + time_diff() / 1000;
}

}  // namespace

double local_seconds() {
  if (const clock::Clock* replaced = clock::replaced()) return replaced->wall();
  return now_wall();
}

std::int64_t local_milliseconds() { return static_cast<std::int64_t>(local_seconds() * 1000); }

double steady_seconds() {
  if (const clock::Clock* replaced = clock::replaced()) return replaced->steady();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t steady_milliseconds() { return std::llround(steady_seconds() * 1000); }

std::int64_t local_whole_seconds() { return static_cast<std::int64_t>(std::floor(local_seconds())); }

std::int64_t steady_whole_seconds() { return static_cast<std::int64_t>(std::floor(steady_seconds())); }

asio::awaitable<void> wait_for(std::chrono::milliseconds duration) {
  if (clock::Clock* replaced = clock::replaced()) {
    asio::cancellation_slot own;
    co_await replaced->wait(duration, own);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {

using Steady = asio::steady_timer::clock_type;

// The timers of the coarse waits, one per loop and grain, shared by every
// wait that ends on it: a thousand waits then cost the loop's timer queue one
// entry, not a thousand. A loop is run by one thread, so each thread keeps
// the timers of the loops it runs; the waits hold them, the table only looks.
std::shared_ptr<asio::steady_timer> coarse_timer(const asio::any_io_executor& executor, Steady::time_point end) {
  using Key = std::pair<Steady::rep, const void*>;
  thread_local std::map<Key, std::weak_ptr<asio::steady_timer>> timers;
  const void* loop = &asio::query(executor, asio::execution::context);
  // Grains already past have no waits left to join.
  const Steady::rep now = Steady::now().time_since_epoch().count();
  while (!timers.empty() && timers.begin()->first.first < now) timers.erase(timers.begin());
  std::weak_ptr<asio::steady_timer>& slot = timers[Key{end.time_since_epoch().count(), loop}];
  std::shared_ptr<asio::steady_timer> timer = slot.lock();
  if (!timer) {
    timer = std::make_shared<asio::steady_timer>(executor, end);
    slot = timer;
  }
  return timer;
}

// The first grain at or after `duration` from now.
Steady::time_point coarse_end(std::chrono::milliseconds duration) {
  const Steady::duration grain = COARSE_GRAIN;
  const Steady::duration since = (Steady::now() + duration).time_since_epoch();
  return Steady::time_point((since + grain - Steady::duration(1)) / grain * grain);
}

}  // namespace

asio::awaitable<void> wait_coarse(std::chrono::milliseconds duration) {
  if (clock::Clock* replaced = clock::replaced()) {
    asio::cancellation_slot own;
    co_await replaced->wait(duration, own);
    co_return;
  }
  const std::shared_ptr<asio::steady_timer> timer =
      coarse_timer(co_await asio::this_coro::executor, coarse_end(duration));
  // A cancelled wait leaves the timer to the others.
  co_await timer->async_wait(asio::use_awaitable);
}


asio::awaitable<void> wait_for(std::chrono::milliseconds duration, asio::cancellation_slot slot) {
  if (clock::Clock* replaced = clock::replaced()) {
    co_await replaced->wait(duration, slot);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::bind_cancellation_slot(slot, asio::use_awaitable));
}

asio::awaitable<void> wait_coarse(std::chrono::milliseconds duration, asio::cancellation_slot slot) {
  if (clock::Clock* replaced = clock::replaced()) {
    co_await replaced->wait(duration, slot);
    co_return;
  }
  const std::shared_ptr<asio::steady_timer> timer =
      coarse_timer(co_await asio::this_coro::executor, coarse_end(duration));
  // A cancelled wait ends alone and leaves the timer to the others.
  co_await timer->async_wait(asio::bind_cancellation_slot(slot, asio::use_awaitable));
}

// ---- the coarse beat

using BeatHandler = asio::async_result<asio::use_awaitable_t<>, void(boost::system::error_code)>::handler_type;

namespace {
class Beat;
}  // namespace

struct BeatSeat::Place {
  Beat* beat = nullptr;
  const BeatSeat::Turn* turn = nullptr;
  Steady::rep due = 0;
  // Its index in its grain's row while it waits; NOT_SEATED otherwise.
  std::size_t index = 0;
  std::optional<BeatHandler> waiting;
  asio::any_io_executor executor;
};

namespace {

constexpr std::size_t NOT_SEATED = static_cast<std::size_t>(-1);

// An event loop's beat: its waiting seats by the grain they end on, and the
// one timer that is set for the earliest grain. It belongs to the loop (a
// service of it), so that a loop torn down with seats still waiting lets go
// of their coroutines before anything else of it goes.
class Beat : public asio::execution_context::service {
 public:
  using key_type = Beat;
  static asio::execution_context::id id;

  explicit Beat(asio::execution_context& context) : asio::execution_context::service(context) {}

  void seat(BeatSeat::Place& place, Steady::time_point end, BeatHandler handler) {
    if (!timer_) timer_.emplace(place.executor);
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    // The slot is the waiting coroutine's own; its resumption clears it.
    if (slot.is_connected()) {
      slot.assign([&place](asio::cancellation_type) { place.beat->cancel(place); });
    }
    take_row(place, end, std::move(handler));
  }

  // Ends the seat's wait as cancelled; the coroutine resumes from the loop.
  void cancel(BeatSeat::Place& place) {
    if (!place.waiting) return;
    unseat(place);
    BeatHandler handler = std::move(*place.waiting);
    place.waiting.reset();
    asio::post(place.executor, [handler = std::move(handler)]() mutable {
      std::move(handler)(boost::system::error_code(asio::error::operation_aborted));
    });
  }

  // A seat that goes while it waits (its loop torn down) leaves its row.
  void leave(BeatSeat::Place& place) {
    if (place.index == NOT_SEATED) return;
    unseat(place);
    place.waiting.reset();
  }

 private:
  void shutdown() override {
    // The waiting coroutines go with their handlers, seats and all; none is
    // in a row by then.
    std::vector<BeatHandler> dropped;
    for (auto& [key, row] : rows_) {
      for (BeatSeat::Place* place : row) {
        place->index = NOT_SEATED;
        if (place->waiting) dropped.push_back(std::move(*place->waiting));
        place->waiting.reset();
      }
    }
    rows_.clear();
    dropped.clear();
    timer_.reset();
  }

  void take_row(BeatSeat::Place& place, Steady::time_point end, BeatHandler handler) {
    place.waiting.emplace(std::move(handler));
    join_row(place, end);
  }

  // Seats a place whose handler is in it already.
  void join_row(BeatSeat::Place& place, Steady::time_point end) {
    const Steady::rep key = end.time_since_epoch().count();
    auto found = rows_.find(key);
    if (found == rows_.end()) {
      // A row that fired lends its node and storage to the new grain.
      if (spare_rows_.empty()) {
        found = rows_.try_emplace(key).first;
      } else {
        Rows::node_type node = std::move(spare_rows_.back());
        spare_rows_.pop_back();
        node.key() = key;
        found = rows_.insert(std::move(node)).position;
      }
    }
    std::vector<BeatSeat::Place*>& row = found->second;
    place.due = key;
    place.index = row.size();
    row.push_back(&place);
    if (!armed_ || key < armed_at_) arm(key);
  }

  void unseat(BeatSeat::Place& place) {
    auto row = rows_.find(place.due);
    const std::size_t index = place.index;
    place.index = NOT_SEATED;
    if (row == rows_.end() || index >= row->second.size() || row->second[index] != &place) return;
    std::vector<BeatSeat::Place*>& seats = row->second;
    if (index + 1 != seats.size()) {
      seats[index] = seats.back();
      seats[index]->index = index;
    }
    seats.pop_back();
    if (!seats.empty()) return;
    rows_.erase(row);
    // No seat waits: the beat holds no work on the loop.
    if (rows_.empty() && armed_) {
      armed_ = false;
      timer_->cancel();
    }
  }

  void arm(Steady::rep key) {
    armed_ = true;
    armed_at_ = key;
    timer_->expires_at(Steady::time_point(Steady::duration(key)));
    timer_->async_wait([this, key](boost::system::error_code ec) {
      // A wait moved to an earlier grain is cancelled and set again.
      if (ec || !armed_ || armed_at_ != key) return;
      fire();
    });
  }

  void fire() {
    armed_ = false;
    const Steady::rep now = Steady::now().time_since_epoch().count();
    // The scratch lists keep their storage from one beat to the next.
    std::vector<BeatSeat::Place*> reached = std::move(spare_reached_);
    reached.clear();
    while (!rows_.empty() && rows_.begin()->first <= now) {
      for (BeatSeat::Place* place : rows_.begin()->second) {
        place->index = NOT_SEATED;
        reached.push_back(place);
      }
      Rows::node_type node = rows_.extract(rows_.begin());
      node.mapped().clear();
      if (spare_rows_.size() < MAX_SPARE_ROWS) spare_rows_.push_back(std::move(node));
    }
    if (!rows_.empty()) arm(rows_.begin()->first);
    // The turns come first, before any coroutine resumes, so every place
    // reached is still there.
    std::vector<BeatHandler> due = std::move(spare_due_);
    due.clear();
    due.reserve(reached.size());
    for (BeatSeat::Place* place : reached) {
      // One cancelled in this beat (before its turn or during it) has its abort on the way.
      if (!place->waiting) continue;
      std::optional<std::chrono::milliseconds> more;
      if (place->turn) more = (*place->turn)();
      if (!place->waiting) continue;
      if (more) {
        // Waits on: its handler stays where it is.
        join_row(*place, coarse_end(*more));
      } else {
        due.push_back(std::move(*place->waiting));
        place->waiting.reset();
      }
    }
    spare_reached_ = std::move(reached);
    // Each resumes until its next pause, which may seat it again.
    for (BeatHandler& handler : due) std::move(handler)(boost::system::error_code());
    due.clear();
    spare_due_ = std::move(due);
  }

  using Rows = std::map<Steady::rep, std::vector<BeatSeat::Place*>>;
  // Enough for the grains of the longest pauses in use, not more.
  static constexpr std::size_t MAX_SPARE_ROWS = 64;

  Rows rows_;
  std::vector<Rows::node_type> spare_rows_;
  std::vector<BeatSeat::Place*> spare_reached_;
  std::vector<BeatHandler> spare_due_;
  std::optional<asio::steady_timer> timer_;
  bool armed_ = false;
  Steady::rep armed_at_ = 0;
};

asio::execution_context::id Beat::id;

}  // namespace

bool BeatSeat::usable(const asio::any_io_executor& executor) {
  return clock::replaced() == nullptr && executor.target<asio::io_context::executor_type>() != nullptr;
}

BeatSeat::BeatSeat(const asio::any_io_executor& executor) : place_(std::make_unique<Place>()) {
  place_->beat = &asio::use_service<Beat>(asio::query(executor, asio::execution::context));
  place_->index = NOT_SEATED;
  place_->executor = executor;
}

BeatSeat::~BeatSeat() { place_->beat->leave(*place_); }

asio::awaitable<void> BeatSeat::wait(std::chrono::milliseconds duration, const Turn* turn) {
  Place& place = *place_;
  place.turn = turn;
  const Steady::time_point end = coarse_end(duration);
  auto initiation = [&place, end](BeatHandler handler) { place.beat->seat(place, end, std::move(handler)); };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(std::move(initiation),
                                                                                               asio::use_awaitable);
}

void BeatSeat::cancel() { place_->beat->cancel(*place_); }

asio::awaitable<double> get_now_time(std::shared_ptr<ServerTimeHolder> one_dao) {
  if (!one_dao) co_return local_seconds();
  co_return co_await refresh(std::move(one_dao), nullptr, DAO_REFRESH_PERIOD);
}

asio::awaitable<std::int64_t> get_now_whole_seconds(std::shared_ptr<ServerTimeHolder> one_dao) {
  const double now = co_await get_now_time(std::move(one_dao));
  co_return static_cast<std::int64_t>(std::floor(now));
}

namespace {
std::optional<double> now_unless_due(std::int64_t period) {
  // One read of the wall clock for both the check and the time: this runs per
  // market-data frame.
  const double now = local_seconds();
  const auto now_check_time = static_cast<std::int64_t>(std::floor(now));
  std::lock_guard lock(g_mutex);
  if (refresh_due(now_check_time, period)) return std::nullopt;
  return now + g_state.time_diff / 1000;
}
}  // namespace

std::optional<double> now_time_without_refresh(const ServerTimeHolder* one_dao) {
  if (!one_dao) return local_seconds();
  return now_unless_due(DAO_REFRESH_PERIOD);
}

ExchangeNow now_time_by_exchange_claiming(const ServerTimeSource* exchange) {
  const double now = local_seconds();
  if (!exchange) return {now, false};
  const auto now_check_time = static_cast<std::int64_t>(std::floor(now));
  std::lock_guard lock(g_mutex);
  const bool due = claim_refresh(now_check_time, EXCHANGE_REFRESH_PERIOD);
  return {now + g_state.time_diff / 1000, due};
}

asio::awaitable<void> refresh_claimed_by_exchange(std::shared_ptr<ServerTimeSource> exchange) {
  co_await measure_claimed(nullptr, std::move(exchange));
}

asio::awaitable<double> get_now_time_by_exchange(std::shared_ptr<ServerTimeSource> exchange) {
  if (!exchange) co_return local_seconds();
  co_return co_await refresh(nullptr, std::move(exchange), EXCHANGE_REFRESH_PERIOD);
}

asio::awaitable<void> update_thread(std::shared_ptr<ServerTimeHolder> one_dao,
                                    std::shared_ptr<ServerTimeSource> exchange) {
  const periodic::Entry entry = processes().enter(UPDATE_PROCESS);
  if (!entry) co_return;
  log_util::info("启动同步");
  set_last_update_time(local_milliseconds());

  // The gap is read on the wall clock on purpose: the offset belongs to it, so
  // a move of the wall clock is exactly what calls for a new measurement.
  const auto pass = [&one_dao, &exchange]() -> asio::awaitable<void> {
    try {
      const std::int64_t now_time = local_milliseconds();
      if (std::llabs(now_time - state().last_update_time) > UPDATE_GAP) {
        log_util::info("数据同步");
        std::shared_ptr<ServerTimeSource> client = exchange;
        if (one_dao) client = client_of(*one_dao);
        if (client) co_await measure(std::move(client), true);
      }
    } catch (...) {
      // A failed pass is dropped quietly; the next one tries again.
    }
    set_last_update_time(local_milliseconds());
  };
  periodic::Options options;
  options.keep_running = [] { return conf::process_config::get().run_state.load(); };
  options.on_error = periodic::ignore_error;
  try {
    co_await periodic::run_every(UPDATE_PROCESS, UPDATE_WAIT, {}, pass, options);
  } catch (...) {
    // Only a broken wait ends the loop this way; the next refresh starts it again.
  }
}

State state() {
  State copy;
  {
    std::lock_guard lock(g_mutex);
    copy = g_state;
  }
  copy.update_thread_status = processes().contains(UPDATE_PROCESS);
  return copy;
}

void reset_for_tests() {
  {
    std::lock_guard lock(g_mutex);
    g_state = State{};
  }
}

}  // namespace lib::time_util
