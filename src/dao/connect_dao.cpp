/*
 * Carries requests and reports to the host, with one channel for each connect id, kept in a
 * registry so that it can outlive the socket it is bound to. A request is numbered, encrypted,
 * framed and sent; it then sleeps on a timer until receive_message stores the reply under the same
 * number and cancels that timer. While it sleeps, it asks the host again at growing gaps and gives
 * up at its deadline, on closing or when its caller has stopped. A sweeper drops stored replies
 * that have aged out. The mutex guards just the registry, so calls on one channel must not run in
 * parallel.
 */
#include "dao/connect_dao.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao::connect_dao {

using exceptions::common_exception::CommonException;
namespace log_util = lib::log_util;

// ---- clock --------------------------------------------------------------------

namespace {

std::atomic<bool> manual_clock{false};
// Counted in ticks of ChannelClock, and read by now() while manual_clock is set.
std::atomic<ChannelClock::rep> manual_now{0};

// The raw count is taken as ChannelClock ticks without conversion, so both clocks must count in
// the same period.
ChannelClock::rep steady_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The test build's scale of the channel clock: 1 runs it at real speed.
std::atomic<double> time_scale{1};
// The steady tick at which the scale was last set. Scaled time is stretched from this point, so
// leaving real speed causes no jump.
std::atomic<ChannelClock::rep> scale_origin{0};

ChannelClock::rep real_now() {
  const double scale = time_scale.load();
  const ChannelClock::rep now = steady_now();
  if (scale == 1) return now;
  const ChannelClock::rep origin = scale_origin.load();
  // With origin 1000, a steady now of 1500 and scale 10, this gives 1000 + 500 * 10 = 6000.
  return origin + static_cast<ChannelClock::rep>(static_cast<double>(now - origin) * scale);
}

// Longest real sleep of a timer under the manual clock. Moving that clock wakes no timer, so each
// has to look again by itself.
constexpr auto MANUAL_POLL = std::chrono::milliseconds(1);

std::atomic<ChannelClock::rep> period_cap{0};  // 0: no cap

// Shortens a period to the test cap and never lengthens it: under a cap of 50 ms, 200 ms becomes
// 50 ms and 20 ms stays.
ChannelClock::duration capped(ChannelClock::duration period) {
  const ChannelClock::duration cap(period_cap.load());
  if (cap.count() > 0 && period > cap) return cap;
  return period;
}

}  // namespace

ChannelClock::time_point ChannelClock::now() noexcept {
  return time_point(duration(manual_clock.load() ? manual_now.load() : real_now()));
}

void ChannelClock::use_manual_for_tests(bool manual) {
  // The start value goes in before the switch, so a reader that sees the manual clock on finds the
  // current time and not a stale one. Calling this again with true restarts from real time.
  if (manual) manual_now.store(real_now());
  manual_clock.store(manual);
}

// Shows in now() just while the manual clock is on; switching that clock on later overwrites the
// moved value.
void ChannelClock::advance_for_tests(duration step) { manual_now.fetch_add(step.count()); }

bool ChannelClock::manual_for_tests() { return manual_clock.load(); }

// A missing, zero or negative cap removes it. The cap is read when a channel is constructed, so it
// has to be set before the channel is made.
void set_period_cap_for_tests(std::optional<ChannelClock::duration> cap) {
  period_cap.store(cap && cap->count() > 0 ? cap->count() : 0);
}

void set_time_scale_for_tests(double scale) {
  // The origin is stored before the scale because real_now() reads them the other way round:
  // whoever sees the new scale also sees its origin.
  scale_origin.store(steady_now());
  time_scale.store(std::max(scale, 1.0));
}

// Turns a span of channel time into the real time a timer should sleep. The timer compares its
// expiry with the channel clock on waking, so a sleep that is too short merely leads to another
// one.
ChannelClock::duration ChannelWaitTraits::to_wait_duration(const ChannelClock::duration& d) {
  if (manual_clock.load()) return std::min<ChannelClock::duration>(d, MANUAL_POLL);
  const double scale = time_scale.load();
  if (scale == 1 || d.count() <= 0) return d;
  // Rounded up so that the sleep does not end a tick early: 10 ticks at scale 4 are 2.5, slept as
  // 3.
  return ChannelClock::duration(static_cast<ChannelClock::rep>(std::ceil(static_cast<double>(d.count()) / scale)));
}

ChannelClock::duration ChannelWaitTraits::to_wait_duration(const ChannelClock::time_point& t) {
  // A time point already past gives a negative span, which passes through unchanged and lets the
  // timer fire at once.
  return to_wait_duration(t - ChannelClock::now());
}

// ---- helpers ------------------------------------------------------------------

namespace {

// Carries the same code as the time-out error, so callers can tell the two apart by the message
// alone.
CommonException send_failed() {
  return CommonException({.message = SEND_FAILED_TEXT,
                          .code = conf::constant_config::LOCAL_NET_ERROR_CODE,
                          .request_code = conf::constant_config::LOCAL_NET_ERROR_CODE});
}

// The time-out as the caller gave it: a whole number of seconds shows as one.
Json timeout_value(double seconds) {
  // Below 9e15 a double still holds whole numbers exactly and the cast cannot overflow. So 10.0
  // shows as 10, while 2.5, infinities and NaN stay as they are.
  if (std::isfinite(seconds) && std::floor(seconds) == seconds && std::fabs(seconds) < 9e15) {
    return Json(static_cast<std::int64_t>(seconds));
  }
  return Json(seconds);
}

// The connection number in log lines, None while no connection is bound.
Json id_json(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// Values that carry the host's texts (connect ids, strategy ids, parameters) go
// into log lines cut to a bounded length; what is sent keeps them whole.
constexpr std::size_t DATA_LOG_LIMIT = 4 * lib::string_util::LOG_TEXT_LIMIT;
std::string outside_text(const std::string& text) { return lib::string_util::clip_text(text, DATA_LOG_LIMIT); }
std::string outside_text(const Json& value) { return outside_text(lib::value_text::str(value)); }

// The line "send <connection> - <id> <payload>" of every request, put together
// in one buffer: it is written for each request the channel sends.
std::string send_line(const std::optional<std::int64_t>& socket_id, const std::string& id, const Json& data) {
  // The whole payload is rendered before any cut, which is why the caller checks info_enabled()
  // first.
  const std::string payload = lib::value_text::str(data);
  std::string line;
  // The first 32 covers "send ", " - ", the space and a connection number of up to 20 characters,
  // 29 in all.
  line.reserve(32 + id.size() + std::min(payload.size(), DATA_LOG_LIMIT + 32));
  line += "send ";
  line += socket_id ? std::to_string(*socket_id) : std::string("None");
  line += " - ";
  line += id;
  line += ' ';
  if (payload.size() <= DATA_LOG_LIMIT) {
    line += payload;
  } else {
    line += outside_text(payload);
  }
  return line;
}

// How long a request may wait: nothing for a time-out that is not positive,
// and no more than the clock can hold.
ChannelClock::duration wait_span(double seconds) {
  // In nanoseconds this is 1e18, well below the 9.2e18 that a signed 64-bit count holds, which
  // leaves room to add it to the clock's now.
  constexpr double LONGEST = 1e9;  // about 31 years
  // Written as a negation so that NaN also counts as no wait.
  if (!(seconds > 0)) return ChannelClock::duration::zero();
  return std::chrono::duration_cast<ChannelClock::duration>(std::chrono::duration<double>(std::min(seconds, LONGEST)));
}

// Cached replies expire on the channel's steady clock: no move of the wall clock ages them.
std::int64_t whole_seconds() {
  // Fractions are cut off, so 12.9 seconds counts as 12.
  return std::chrono::duration_cast<std::chrono::seconds>(ChannelClock::now().time_since_epoch()).count();
}

// A sweeper's sleep on the channel clock, which tests move by hand.
asio::awaitable<void> channel_wait(std::chrono::milliseconds duration) {
  ChannelTimer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// ---- registry and binding -------------------------------------------------------

std::mutex ConnectServer::registry_mutex_;
// Holds owning references: a channel without a socket stays here while something still uses it,
// until close_connect() takes it out.
std::map<std::string, std::shared_ptr<ConnectServer>> ConnectServer::all_connect_;

// The periods are fixed here for the channel's life. The socket is held weakly and locked again
// for each use, so the channel does not keep a dead connection alive.
ConnectServer::ConnectServer(HostSocketPtr socket, std::optional<std::int64_t> socket_id, std::string connect_id)
    : reask_after(capped(REASK_AFTER)),
      sleep_time(capped(SLEEP_TIME)),
      max_reask_gap(capped(MAX_REASK_GAP)),
      // Uncut: cut to the cap, a stopping strategy's cancels would be given
      // up before a busy host could answer them, and asked again for ever.
      caller_check_after(CALLER_CHECK_AFTER),
      caller_check_interval(capped(CALLER_CHECK_INTERVAL)),
      clean_interval(capped(CLEAN_INTERVAL)),
      socket_(socket),
      socket_id_(socket_id),
      connect_id_(std::move(connect_id)) {
  log_util::info(lib::pyformat("客户端 连接 %s, 连接 id %s", id_json(socket_id_), outside_text(connect_id_)));
}

std::shared_ptr<ConnectServer> ConnectServer::get_server(const std::string& connect_id, HostSocketPtr socket,
                                                         std::optional<std::int64_t> socket_id) {
  std::shared_ptr<ConnectServer> channel;
  {
    std::lock_guard lock(registry_mutex_);
    auto found = all_connect_.find(connect_id);
    if (found != all_connect_.end()) {
      channel = found->second;
    } else {
      channel = std::make_shared<ConnectServer>(std::move(socket), socket_id, connect_id);
      all_connect_.emplace(connect_id, channel);
      // The constructor has already bound the socket, so a new channel skips change_socket().
      return channel;
    }
  }
  // Rebinding touches the channel's own fields and not the map, so the registry lock is already
  // released.
  channel->change_socket(std::move(socket), socket_id);
  return channel;
}

std::shared_ptr<ConnectServer> ConnectServer::find_server(const std::string& connect_id) {
  std::lock_guard lock(registry_mutex_);
  auto found = all_connect_.find(connect_id);
  return found == all_connect_.end() ? nullptr : found->second;
}

std::size_t ConnectServer::connect_count() {
  std::lock_guard lock(registry_mutex_);
  return all_connect_.size();
}

void ConnectServer::reset_for_tests() {
  // Declared before the lock and therefore destroyed after it: the channels' last references go
  // once the mutex is free.
  std::map<std::string, std::shared_ptr<ConnectServer>> dropped;
  std::lock_guard lock(registry_mutex_);
  dropped.swap(all_connect_);
}

// Leaves the request maps alone, so a request waiting through a reconnect stays registered and its
// next reask goes out on the new socket.
void ConnectServer::change_socket(HostSocketPtr socket, std::optional<std::int64_t> socket_id) {
  log_util::info(lib::pyformat("客户端 连接 %s, 连接 id %s", id_json(socket_id), outside_text(connect_id_)));
  socket_ = socket;
  socket_id_ = socket_id;
  run_state_ = true;
}

void ConnectServer::socket_close(const HostSocket* closing) {
  HostSocketPtr bound = socket_.lock();
  // A newer connection of the same connect id has taken the channel over.
  if (bound && bound.get() != closing) return;
  log_util::info(lib::pyformat("客户端 连接断开 %s, 连接 id %s", id_json(socket_id_), outside_text(connect_id_)));
  // Must come before close_connect(), which does nothing while a socket can still be locked.
  socket_.reset();
  socket_id_ = std::nullopt;
  close_connect();
}

// Retires the channel once it has neither a use nor a live socket. Both remove_use() and
// socket_close() end here, so whichever comes last does the work.
void ConnectServer::close_connect() {
  if (!use_list.empty() || connect_id_.empty() || socket_.lock()) return;
  std::shared_ptr<ConnectServer> keep;  // the registry may hold the last reference
  {
    std::lock_guard lock(registry_mutex_);
    auto found = all_connect_.find(connect_id_);
    // The id may be registered to another channel by now, and that one must stay.
    if (found != all_connect_.end() && found->second.get() == this) {
      keep = std::move(found->second);
      all_connect_.erase(found);
    }
  }
  set_run_state(false);
}

void ConnectServer::add_use(const std::string& key) {
  // Keyed by the use itself, so adding the same key twice counts once and a single remove_use()
  // drops it.
  use_list[key] = key;
  run_state_ = true;
}

void ConnectServer::remove_use(const std::string& key) {
  use_list.erase(key);
  close_connect();
}

void ConnectServer::set_run_state(bool state) {
  // Set before the waiters are woken, since they read it to learn that the channel has closed.
  run_state_ = state;
  if (!state) {
    stop_.request_stop();
    wake_all();
  } else if (stop_.stop_requested()) {
    // A stop request cannot be taken back, so running again needs a new source.
    stop_ = lib::periodic::StopSource();
  }
}

void ConnectServer::wake(const std::string& id) {
  auto found = waiting_.find(id);
  // Cancelling ends the sleep early and the request then looks into the cache. It does nothing for
  // a request that is not sleeping at that moment, which is why the reply is stored first.
  if (found != waiting_.end()) found->second->cancel();
}

void ConnectServer::wake_all() {
  // Cancelling queues the waiting coroutines and does not resume them here, so waiting_ does not
  // change during the loop.
  for (auto& [id, timer] : waiting_) timer->cancel();
}

// ---- sending --------------------------------------------------------------------

std::string ConnectServer::next_request_id() { return std::to_string(request_id_++); }

// Null when there is no socket, when encryption fails or when a text cannot be written as JSON. A
// given id is reused, as reask() needs; otherwise a new number is taken, and only after encryption
// has succeeded.
std::optional<std::string> ConnectServer::encrypted_frame(const HostSocketPtr& socket, const Json& payload,
                                                          const std::string& type,
                                                          const std::optional<std::string>& id) {
  if (!socket) return std::nullopt;
  std::optional<std::string> encrypted = socket->get_encrypt_message(payload);
  if (!encrypted) return std::nullopt;
  const std::string frame_id = id ? *id : next_request_id();
  // The frame {"type", "id", "attribute": "private", "data"} written as the JSON writer writes it.
  std::string text;
  // The fixed text is 52 characters and the three pairs of quotes add 6, so 64 spares a second
  // allocation unless something has to be escaped.
  text.reserve(encrypted->size() + type.size() + frame_id.size() + 64);
  text += "{\"type\": ";
  if (!lib::json_util::append_string(text, type)) return std::nullopt;
  text += ", \"id\": ";
  if (!lib::json_util::append_string(text, frame_id)) return std::nullopt;
  text += ", \"attribute\": \"private\", \"data\": ";
  if (!lib::json_util::append_string(text, *encrypted)) return std::nullopt;
  text += '}';
  return text;
}

asio::awaitable<Json> ConnectServer::send_request_impl(Json data, std::string data_type,
                                                       std::optional<double> timeout, bool is_need_response,
                                                       ProcessPtr process) {
  // Keeps the channel alive across suspensions, as the registry may drop it meanwhile. Declared
  // first, so it outlives the guards below, which hold plain pointers.
  auto self = shared_from_this();
  const double timeout_seconds = timeout ? *timeout : conf::process_config::get().request_timeout;

  const std::string id = next_request_id();
  // Expected from before its frame goes out: the reply may come while the send is suspended.
  expected_[id] = AWAITED;
  // Forgets the id on every way out, thrown or returned, unless keep is set. From then on
  // receive_message() discards a late reply.
  struct Expected {
    ConnectServer* channel;
    const std::string& id;
    bool keep = false;
    ~Expected() {
      if (!keep) channel->expected_.erase(id);
    }
  } expected{this, id};
  bool failed = false;
  try {
    // The payload's text is built only for a log that writes it.
    if (log_util::info_enabled()) log_util::info(send_line(socket_id_, id, data));
    HostSocketPtr socket = socket_.lock();
    if (!socket) throw std::runtime_error("no host connection is bound to connect id " + connect_id_);
    std::optional<std::string> frame = encrypted_frame(socket, data, data_type, id);
    if (!frame) throw send_failed();
    co_await socket->send_message(Json(std::move(*frame)));
  } catch (const CommonException&) {
    throw;
  } catch (const std::exception& e) {
    log_util::process_error(lib::exception_util::get_msg(e));
    failed = true;
  }
  if (failed) throw send_failed();
  if (!is_need_response) {
    // A reply the host sends anyway is still kept, for the cache lifetime.
    expected_[id] = whole_seconds() + cache_interval;
    // The entry must outlast this call. The sweeper removes it when its second comes, so the
    // sweeper is started here even if no reply ever arrives.
    expected.keep = true;
    start_sweeper(co_await asio::this_coro::executor);
    co_return nullptr;
  }

  // Waiting: a timer per request, cancelled by its reply or by the closing.
  const auto start = ChannelClock::now();
  const auto deadline = start + wait_span(timeout_seconds);
  const auto caller_check_at = start + caller_check_after;
  auto next_reask = start + reask_after;
  // Doubled before its first use: with a sleep_time of 1 s and a max_reask_gap of 8 s, the gaps
  // after the first reask are 2, 4, 8 and 8 s.
  auto gap = sleep_time;

  ChannelTimer timer(co_await asio::this_coro::executor);
  waiting_[id] = &timer;
  // Declared after the timer, so the pointer leaves waiting_ before the timer is destroyed.
  struct Unregister {
    ConnectServer* channel;
    const std::string& id;
    ~Unregister() {
      channel->waiting_.erase(id);
      channel->cache_request_.erase(id);
    }
  } unregister{this, id};

  for (;;) {
    // Looked at before anything that gives up, so a reply that came during the send, or just
    // before closing or the deadline, is still delivered.
    auto found = cache_request_.find(id);
    if (found != cache_request_.end()) {
      CachedReply reply = std::move(found->second);
      cache_request_.erase(found);
      if (reply.state) co_return std::move(reply.data);
      // The host answered with a failure: its code and data go to the caller, and a message that
      // is not text becomes empty.
      throw CommonException({.message = reply.message.is_string() ? reply.message.get<std::string>() : "",
                             .code = reply.code,
                             .data = std::move(reply.data),
                             .request_code = reply.code});
    }
    if (!run_state_) break;
    auto now = ChannelClock::now();
    if (now > next_reask) {
      gap = std::min<ChannelClock::duration>(gap * 2, max_reask_gap);
      next_reask = now + gap;
      co_await reask(id);
      // The reask suspended, and a wake during it found no sleeping timer, so the state is checked
      // again before any of the tests below can give up.
      if (cache_request_.count(id) || !run_state_) continue;
      now = ChannelClock::now();
    }
    if (process && now > caller_check_at && !process->running()) break;
    if (now >= deadline) break;

    // The reask test is a strict "later than", so waking exactly on next_reask would do nothing;
    // one tick more makes it pass. The deadline test accepts equality and needs no extra tick.
    auto wake_at = std::min(deadline, next_reask + ChannelClock::duration(1));
    if (process) {
      wake_at = std::min(wake_at, now > caller_check_at ? now + caller_check_interval
                                                        : caller_check_at + ChannelClock::duration(1));
    }
    timer.expires_at(wake_at);
    boost::system::error_code ec;
    // A cancelled wait is the normal sign of a reply or a closing, so its error is caught in ec
    // instead of thrown, and the loop finds the cause from the state.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // No answer. A reply cannot slip in unseen: the cache is looked at after every suspension.
  const std::string message = lib::pyformat(TIMEOUT_TEXT, timeout_value(timeout_seconds));
  // Closing, a stopped caller and the deadline all end here with the same time-out error.
  throw CommonException({.message = message,
                         .code = conf::constant_config::LOCAL_NET_ERROR_CODE,
                         .request_code = conf::constant_config::LOCAL_NET_ERROR_CODE});
}

// Sends a short frame under the original number, so that an answer finds the waiting request.
// Failures are logged and not raised: the request goes on waiting and may try again.
asio::awaitable<void> ConnectServer::reask(const std::string& id) {
  try {
    HostSocketPtr socket = socket_.lock();
    if (!socket) throw std::runtime_error("no host connection is bound to connect id " + connect_id_);
    std::optional<std::string> frame = encrypted_frame(socket, Json{{"method", "request"}}, "data", id);
    if (!frame) throw send_failed();
    co_await socket->send_message(Json(std::move(*frame)));
  } catch (const std::exception& e) {
    log_util::process_error(lib::exception_util::get_msg(e));
  }
}

asio::awaitable<Json> ConnectServer::connect_send_info_impl(Json info, std::string info_type,
                                                            std::optional<double> timeout, ProcessPtr process) {
  info["method"] = std::move(info_type);
  std::string frame_type = "info";
  co_return co_await send_request_impl(std::move(info), std::move(frame_type), timeout, true, std::move(process));
}

// Sends without registering the frame's number, so an acknowledgement is discarded on arrival.
// Standard exceptions turn into false: a failed report does not disturb its sender.
asio::awaitable<bool> ConnectServer::send_report(Json payload, std::string frame_type) {
  auto self = shared_from_this();
  try {
    HostSocketPtr socket = socket_.lock();
    std::optional<std::string> frame = encrypted_frame(socket, payload, frame_type, std::nullopt);
    if (!frame) co_return false;
    co_return co_await socket->send_message(Json(std::move(*frame)));
  } catch (const std::exception&) {
  }
  co_return false;
}

asio::awaitable<bool> ConnectServer::connect_send_warning_impl(Json info, std::string info_type, ProcessPtr) {
  try {
    info["method"] = std::move(info_type);
    if (log_util::info_enabled()) log_util::info(lib::pyformat("send %s - warning %s", id_json(socket_id_), outside_text(info)));
  } catch (const std::exception&) {
    co_return false;
  }
  std::string frame_type = "warning";
  co_return co_await send_report(std::move(info), std::move(frame_type));
}

namespace {

// The log record's method and, when absent, its time, and its log line;
// false when the record cannot take them.
bool prepare_log(Json& log, std::string log_type, bool is_log, const char* text,
                 const std::optional<std::int64_t>& socket_id) {
  try {
    log["method"] = std::move(log_type);
    // A time set by the caller is kept; a missing or null one is filled in. The record is changed
    // in place, so the log line and the frame sent show the same values.
    if (!log.contains("time") || log["time"].is_null()) log["time"] = lib::time_util::local_milliseconds();
    if (is_log && log_util::info_enabled()) log_util::info(lib::pyformat(text, id_json(socket_id), outside_text(log)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

asio::awaitable<bool> ConnectServer::connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                                           ProcessPtr) {
  if (!prepare_log(log, std::move(log_type), is_log, "send log %s - %s", socket_id_)) co_return false;
  std::string frame_type = "log";
  co_return co_await send_report(std::move(log), std::move(frame_type));
}

bool ConnectServer::queues_reports_impl() const {
  const HostSocketPtr socket = socket_.lock();
  return socket && socket->queues_messages();
}

void ConnectServer::queue_send_log_impl(Json log, std::string log_type, bool is_log) {
  if (!prepare_log(log, std::move(log_type), is_log, "send log %s - %s", socket_id_)) return;
  try {
    const HostSocketPtr socket = socket_.lock();
    std::optional<std::string> frame = encrypted_frame(socket, log, "log", std::nullopt);
    // A frame exists only if the socket did, so the pointer needs no check of its own.
    if (frame) socket->queue_message(std::move(*frame));
  } catch (const std::exception&) {
  }
}

asio::awaitable<bool> ConnectServer::connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                             ProcessPtr) {
  if (!prepare_log(log, std::move(log_type), is_log, "send info %s - %s", socket_id_)) co_return false;
  // Uses the same frame type as connect_send_info_impl(), but waits for no reply.
  std::string frame_type = "info";
  co_return co_await send_report(std::move(log), std::move(frame_type));
}

asio::awaitable<bool> ConnectServer::send_data_and_not_response_impl(Json data, std::string data_type,
                                                                     ProcessPtr) {
  auto self = shared_from_this();
  try {
    HostSocketPtr socket = socket_.lock();
    if (!socket) co_return false;
    std::optional<std::string> encrypted = socket->get_encrypt_message(data);
    if (!encrypted) co_return false;
    // Taken after encryption, so a failed attempt uses up no number. It is not entered in
    // expected_, so any reply to it is dropped.
    const std::string id = next_request_id();
    Json frame = Json::object();
    frame["type"] = data_type;
    frame["id"] = id;
    frame["attribute"] = "private";
    frame["data"] = std::move(*encrypted);
    std::optional<std::string> text = lib::json_util::encode(frame);
    if (!text) co_return false;
    if (log_util::info_enabled()) log_util::info(lib::pyformat("send %s %s %s", id, data_type, outside_text(data)));
    co_return co_await socket->send_message(Json(std::move(*text)));
  } catch (const std::exception&) {
  }
  co_return false;
}

// ---- replies ------------------------------------------------------------------

asio::awaitable<void> ConnectServer::receive_message(Json request_id, bool state, std::int64_t code, Json data,
                                                     Json message) {
  // Requests are keyed by text, so a numeric id 7 has to become "7" to match.
  const std::string id = request_id.is_string() ? request_id.get<std::string>() : lib::value_text::str(request_id);
  // Counted in whole seconds: with an interval of 60, a reply stored at 100.9 ends at 160, after
  // 59.1 s.
  const std::int64_t end_time = whole_seconds() + cache_interval;
  start_sweeper(co_await asio::this_coro::executor);
  // A report's acknowledgement, or a reply after its request gave up: nobody takes it.
  if (!expected_.contains(id)) co_return;
  // Stored before the wake, so the request finds it on resuming. A second reply to a reasked
  // request replaces one not yet taken.
  cache_request_[id] = CachedReply{state, std::move(data), code, std::move(message), end_time};
  wake(id);
}

void ConnectServer::start_sweeper(const asio::any_io_executor& executor) {
  if (clear_state()) return;
  // The channel is passed as a parameter because the coroutine keeps its parameters; a capture
  // would vanish with the temporary lambda.
  asio::co_spawn(
      executor,
      [](std::shared_ptr<ConnectServer> self) -> asio::awaitable<void> { co_await self->clean_data(); }(
          shared_from_this()),
      asio::detached);
}

asio::awaitable<void> ConnectServer::clean_data() {
  const lib::periodic::Entry entry = processes_.enter("clean_data");
  if (!entry) co_return;
  auto self = shared_from_this();
  lib::periodic::Options options;
  options.keep_running = [this] { return run_state_; };
  options.on_error = [](std::exception_ptr error) { log_util::process_error(lib::exception_util::get_msg(error)); };
  options.wait = channel_wait;
  // A period below a millisecond sweeps every millisecond.
  const auto period = std::max(std::chrono::ceil<std::chrono::milliseconds>(clean_interval), std::chrono::milliseconds(1));
  co_await lib::periodic::run_every(
      "clean_data", period, stop_.token(),
      [this]() -> asio::awaitable<void> {
        const std::int64_t now = whole_seconds();
        std::vector<std::string> expired;
        // The ids are gathered first, as erasing inside this loop would invalidate its iterator.
        for (const auto& [id, reply] : cache_request_) {
          if (reply.end_time <= now) expired.push_back(id);
        }
        for (const auto& id : expired) cache_request_.erase(id);
        // Removes the numbers of requests that wanted no response. Those still waited for hold
        // AWAITED, which must therefore be greater than any current second.
        std::erase_if(expected_, [now](const auto& entry) { return entry.second <= now; });
        co_return;
      },
      options);
}

}  // namespace dao::connect_dao
