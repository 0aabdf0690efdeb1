// The request and report channel toward the host, one per connect id. It
// outlives the websocket of its host connection: while strategies use it, a
// reconnect with the same connect id binds the same channel again, so its
// request counter, waiting requests and cached replies carry on.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include "lib/json.h"
#include "lib/periodic.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace dao::connect_dao {

using lib::Json;
using lib::request_channel::ProcessPtr;

// The host connection as the channel uses it (the command server's accepted
// connection implements it).
class HostSocket {
 public:
  virtual ~HostSocket() = default;
  // The "private" payload of msg; absent without a key or when it cannot be written.
  virtual std::optional<std::string> get_encrypt_message(const Json& msg) = 0;
  // A text goes out unchanged as one text frame; false when it did not go out. Never throws.
  virtual asio::awaitable<bool> send_message(Json msg) = 0;
  // A text queued behind every frame before it, without waiting for its
  // write; only where queues_messages() holds. Never throws.
  virtual bool queues_messages() const { return false; }
  virtual void queue_message(std::string) {}
};
using HostSocketPtr = std::shared_ptr<HostSocket>;

// The steady clock of waiting requests and the sweeper. Tests switch it to a
// hand-moved time so that minutes of waiting pass at once and in order.
struct ChannelClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ChannelClock, duration>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;

  // Manual time starts where the real clock stands and moves only by advance.
  static void use_manual_for_tests(bool manual);
  static void advance_for_tests(duration step);
  static bool manual_for_tests();
};
// With the manual clock the loop looks again every millisecond, since the
// time it waits for moves by hand, not by itself.
struct ChannelWaitTraits {
  static ChannelClock::duration to_wait_duration(const ChannelClock::duration& d);
  static ChannelClock::duration to_wait_duration(const ChannelClock::time_point& t);
};
using ChannelTimer = asio::basic_waitable_timer<ChannelClock, ChannelWaitTraits>;

// The test build of the engine caps every period of the channels made from now
// on (empty: the periods as they are), as it caps the engine's other waits;
// the grace a stopped caller's request keeps (CALLER_CHECK_AFTER) is a
// time-out, not a period, and only the time scale shortens it.
void set_period_cap_for_tests(std::optional<ChannelClock::duration> cap);
// The test build of the engine runs the channel clock `scale` (at least 1)
// times as fast from now on, as it runs the engine's steady clock, so that the
// channels' re-asks and time-outs keep their place among the engine's periods.
// Set before any channel waits.
void set_time_scale_for_tests(double scale);

// Schedule of a waiting request: the first re-ask after REASK_AFTER, then
// gaps that start at SLEEP_TIME, double at each re-ask and stop growing at
// MAX_REASK_GAP (10, 12, 16, 24, 34, 44 ... s).
inline constexpr std::chrono::seconds REASK_AFTER{10};
inline constexpr std::chrono::seconds SLEEP_TIME{1};
inline constexpr std::chrono::seconds MAX_REASK_GAP{10};
// After this long a waiting request asks whether its caller still runs, and
// then again every CALLER_CHECK_INTERVAL: a stopping strategy's requests
// (its cancels and lookups) are answered within it or given up.
inline constexpr std::chrono::seconds CALLER_CHECK_AFTER{30};
inline constexpr std::chrono::seconds CALLER_CHECK_INTERVAL{1};
// Lifetime of a cached reply (seconds of the channel clock) and the sweeper's period.
inline constexpr std::int64_t CACHE_INTERVAL = 600;
inline constexpr std::chrono::seconds CLEAN_INTERVAL{10};

inline constexpr const char* SEND_FAILED_TEXT = "请求发送失败";
inline constexpr const char* TIMEOUT_TEXT = "请求超时 %s";

// A reply of the host not yet taken by its waiting request.
struct CachedReply {
  bool state = false;
  Json data = nullptr;
  std::int64_t code = 0;
  Json message = nullptr;  // text or null
  std::int64_t end_time = 0;  // whole seconds of the channel clock at which it expires
};

class ConnectServer : public lib::request_channel::RequestChannel,
                      public std::enable_shared_from_this<ConnectServer> {
 public:
  // A new channel, not registered by itself. Held by shared_ptr: its
  // coroutines keep it alive.
  ConnectServer(HostSocketPtr socket, std::optional<std::int64_t> socket_id, std::string connect_id);

  // The channel of connect_id, bound to socket: the registered one rebound, or a new one registered.
  static std::shared_ptr<ConnectServer> get_server(const std::string& connect_id, HostSocketPtr socket,
                                                   std::optional<std::int64_t> socket_id);
  // The registered channel of connect_id, if any.
  static std::shared_ptr<ConnectServer> find_server(const std::string& connect_id);
  static std::size_t connect_count();
  // Empties the registry.
  static void reset_for_tests();

  // Binds a new connection; counter, cached replies, waiting requests and use list stay.
  void change_socket(HostSocketPtr socket, std::optional<std::int64_t> socket_id);
  // The connection `closing` has ended. A channel that a newer connection has
  // bound meanwhile stays as it is; otherwise it is unbound and, when no
  // strategy uses it, closed.
  void socket_close(const HostSocket* closing);
  // Closes the channel when it is unbound and unused: out of the registry, run state false.
  void close_connect();

  void add_use(const std::string& key);
  bool has_use() const { return !use_list.empty(); }
  bool check_use(const std::string& key) const { return use_list.count(key) != 0; }
  void remove_use(const std::string& key);

  // A "response" frame of the host, as the host connection took it apart.
  asio::awaitable<void> receive_message(Json request_id, bool state, std::int64_t code, Json data, Json message);
  // The sweeper of expired cached replies; one runs per channel at a time.
  asio::awaitable<void> clean_data();

  bool run_state() const { return run_state_; }
  // False wakes every waiting request, which then ends with the time-out error,
  // and ends the sweeper at once.
  void set_run_state(bool state);
  // The sweeper runs.
  bool clear_state() const { return processes_.contains("clean_data"); }
  const std::string& connect_id() const { return connect_id_; }
  std::optional<std::int64_t> socket_id() const { return socket_id_; }
  HostSocketPtr socket() const { return socket_.lock(); }
  std::int64_t request_id() const { return request_id_; }
  const std::map<std::string, CachedReply>& cache_request() const { return cache_request_; }
  // Request ids whose replies the channel keeps: requests in flight, and those
  // sent without waiting until their cache lifetime has passed.
  std::size_t expected_count() const { return expected_.size(); }
  const std::map<std::string, std::string>& uses() const { return use_list; }
  std::size_t waiting_count() const { return waiting_.size(); }

  // Per-channel periods, from the constants above (within the test build's
  // cap); tests may shorten them.
  ChannelClock::duration reask_after;
  ChannelClock::duration sleep_time;
  ChannelClock::duration max_reask_gap;
  ChannelClock::duration caller_check_after;
  ChannelClock::duration caller_check_interval;
  ChannelClock::duration clean_interval;
  std::int64_t cache_interval = CACHE_INTERVAL;

 protected:
  asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                          bool is_need_response, ProcessPtr process) override;
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               ProcessPtr process) override;
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type, ProcessPtr process) override;
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                              ProcessPtr process) override;
  asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                ProcessPtr process) override;
  asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                        ProcessPtr process) override;
  bool queues_reports_impl() const override;
  void queue_send_log_impl(Json log, std::string log_type, bool is_log) override;

 private:
  std::string next_request_id();
  // Encrypts the payload and writes the frame through the bound connection;
  // absent when nothing is bound or the payload cannot be encrypted.
  std::optional<std::string> encrypted_frame(const HostSocketPtr& socket, const Json& payload,
                                             const std::string& type, const std::optional<std::string>& id);
  // Sends a report; the request id is taken only once the payload is encrypted.
  asio::awaitable<bool> send_report(Json payload, std::string frame_type);
  asio::awaitable<void> reask(const std::string& id);
  // Starts the sweeper on `executor` unless it runs.
  void start_sweeper(const asio::any_io_executor& executor);
  void wake(const std::string& id);
  void wake_all();

  std::weak_ptr<HostSocket> socket_;
  std::optional<std::int64_t> socket_id_;
  std::string connect_id_;
  std::map<std::string, CachedReply> cache_request_;
  // The ids a reply is kept for, each with the whole second of the channel
  // clock it stops being expected at (AWAITED: until its request ends). A
  // report's id is never here: the host acknowledges every report, and a
  // thousand hedges each reporting every second would otherwise hold ten
  // minutes of acknowledgements (some 90 MB) that nobody takes.
  std::map<std::string, std::int64_t> expected_;
  static constexpr std::int64_t AWAITED = INT64_MAX;
  std::int64_t request_id_ = 1;
  bool run_state_ = true;
  lib::periodic::Registry processes_;
  lib::periodic::StopSource stop_;
  std::map<std::string, std::string> use_list;
  // The timer of each waiting request, by request id: a reply or the closing cancels it.
  std::unordered_map<std::string, ChannelTimer*> waiting_;

  static std::mutex registry_mutex_;
  static std::map<std::string, std::shared_ptr<ConnectServer>> all_connect_;
};

using ConnectServerPtr = std::shared_ptr<ConnectServer>;

}  // namespace dao::connect_dao
