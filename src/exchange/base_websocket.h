// The reconnecting base of every market-data websocket client, the registry
// (a slot of the engine context) that shares one client per socket name and
// API key among its users, and the SOCKS5 connector for clients that go
// through a proxy.
//
// Everything of one instance runs on one event loop: the loop current in the
// thread that creates it. Fields are plain values shared by the coroutines of
// that loop; touch them from that loop only.
//
// Frame order: the receive loop hands each frame to receive and awaits what
// that leaves before it asks for the next one, so on one connection a frame's
// handler never starts before the handler of an earlier frame has finished.
// Frames that arrive meanwhile wait in the connection's receive queue. A
// handler that needs to run long should hand the work on and return.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "conf/loop_config.h"
#include "exchange/socket_dao.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/time_util.h"

namespace asio = boost::asio;

namespace lib::websocket {
class Connection;
}

namespace exchange::base_websocket {

// Periods and time-outs of one instance, fixed when it is built: the
// registry's (SocketRegistry::set_timing) for a shared instance, the default
// or a given one for an instance built directly. Tests shorten them.
struct Timing {
  std::chrono::milliseconds supervision{2000};   // one pass of the supervision loop
  std::chrono::milliseconds after_connect{1000}; // pause before on_connect is submitted
  std::chrono::milliseconds open_timeout{30000}; // network connection, TLS and upgrade
  std::chrono::milliseconds proxy_timeout{10000};// SOCKS5 negotiation, connect included
};
// Every silence or staleness check of a stream (last_update, reconnect_time)
// reads lib::time_util::steady_whole_seconds(), which setting the machine's
// clock does not move.

// The reconnect wait never grows beyond this many seconds.
inline constexpr std::int64_t MAX_RECONNECT_WAIT = 60;

// One received frame as it came: text, or bytes of a binary frame.
struct Frame {
  std::string data;
  bool binary = false;
};

class BaseWs : public std::enable_shared_from_this<BaseWs> {
 public:
  static constexpr std::string_view IDLE = "idle";
  static constexpr std::string_view GOING_TO_CONNECT = "going-to-connect";
  static constexpr std::string_view CONNECTING = "connecting";
  static constexpr std::string_view READY = "ready";
  static constexpr std::string_view GOING_TO_DISCONNECT = "going-to-disconnect";

  // Every subclass declares its own; create<T> takes it from T.
  static constexpr std::string_view socket_name = "";

  // Builds a T (a BaseWs subclass) and starts its supervision on the calling
  // thread's loop; the first pass runs at a later turn of that loop, so what
  // the caller sets right after create is in place by then. The supervision
  // loop holds the instance weakly between passes: an instance that nobody
  // holds any more ends like a closed one (a running attempt holds it until
  // its connection has ended, so close() is the way to end a connected one).
  // Its periods are the default ones; create_with gives others.
  template <class T, class... Args>
  static std::shared_ptr<T> create(Args&&... args) {
    return create_with<T>(Timing{}, std::forward<Args>(args)...);
  }
  // As create, with `timing` in place before the supervision starts, so that
  // no pass or attempt ever runs on other periods.
  template <class T, class... Args>
  static std::shared_ptr<T> create_with(const Timing& timing, Args&&... args) {
    auto self = std::make_shared<T>(std::forward<Args>(args)...);
    self->start(std::string(T::socket_name), timing);
    return self;
  }

  BaseWs();
  BaseWs(const BaseWs&) = delete;
  BaseWs& operator=(const BaseWs&) = delete;
  virtual ~BaseWs();

  // The name given by create (T::socket_name).
  const std::string& get_socket_name() const { return name_; }
  // The loop the instance runs on.
  const conf::loop_config::Loop& loop() const { return loop_; }
  // The periods it was built with.
  const Timing& ws_timing() const { return ws_timing_; }

  std::shared_ptr<lib::websocket::Connection> ws;
  std::string ws_state{IDLE};
  std::string url;
  bool is_new = true;
  std::int64_t id = 1;
  std::int64_t last_update = 0;  // steady whole seconds of the last sign of life
  bool can_use_proxy = true;
  std::int64_t reconnect_interval = 2;
  std::int64_t reconnect_time = 0;  // steady whole seconds of the latest attempt; 0: none yet
  std::int64_t reconnect_number = 0;
  // The one field set from other threads: the registry closes an instance
  // from whichever loop its last user leaves on, or where its context ends.
  std::atomic<bool> run_state{true};

  // A frame arrived: a sign of life. Only the first frame after each look of
  // the watchdog reads the clock (the hot path calls this per frame); the
  // look itself then stands for the time of any later ones.
  void mark_alive() {
    if (timed_frame_) {
      untimed_frames_ = true;
      return;
    }
    timed_frame_ = true;
    last_update = lib::time_util::steady_whole_seconds();
  }
  // The watchdog's look at last_update, taken on each of its ticks. Frames
  // marked since the last look without a time of their own count as now, so
  // last_update is never earlier than the latest frame, and late by at most
  // the time between two looks.
  std::int64_t last_sign_of_life();

  // Hook for new settings; nothing in the base.
  virtual void reset_conf(const lib::Json& params);
  // id + 1, which it returns (2 on the first call).
  std::int64_t get_now_id();
  // Asks for a connection.
  void reconnect();
  // The address to connect to; nullopt: none for now.
  virtual std::optional<std::string> get_url();
  // "<socket_name> <msg>" to the info log (printed with is_print) and the quote log.
  void log_data(std::string_view msg, bool is_print = true) const;
  // "<socket_name> <msg>" to the quote log only.
  void quote_data(std::string_view msg) const;
  // Ends the instance for good: the next supervision pass closes the
  // connection, sets IDLE and ends the loop. Only marks the instance, so it
  // may be called from any thread, and after the instance's loop is gone.
  virtual void close();

  // The supervision loop; create starts it. It holds the instance only
  // while a pass runs, and ends after close() or once nobody holds it.
  asio::awaitable<void> keep_connection();
  // (reconnect_number + 1) * reconnect_interval seconds, at most MAX_RECONNECT_WAIT.
  virtual asio::awaitable<std::int64_t> get_reconnect_interval();
  // One attempt and, when it succeeds, the whole life of that connection.
  virtual asio::awaitable<void> ws_connect();
  // Takes over a newly opened connection and runs its receive loop.
  virtual asio::awaitable<void> handler_connect(std::shared_ptr<lib::websocket::Connection> connection);
  // The receive loop on `ws`; see the frame order above.
  virtual asio::awaitable<void> ws_on_message();

  // Sends one frame: an object as its JSON text, a text value as it stands,
  // in a text frame. True once written; false (and a log line) when there is
  // no open connection, the value is neither, or the write fails. Never throws.
  asio::awaitable<bool> ws_send(lib::Json message);
  // A text frame as it stands.
  asio::awaitable<bool> ws_send_text(std::string text);
  // A binary frame.
  asio::awaitable<bool> ws_send_bytes(std::string bytes);
  // Closes the current connection, if any; never throws. Always leaves
  // GOING_TO_CONNECT and no connection.
  virtual asio::awaitable<void> ws_close();

  // Hooks, without effect in the base. time_task runs once per supervision
  // pass while READY (raising forces a reconnect); on_connect once per
  // connection, as its own task beside the receive loop; on_message once per
  // frame, in order (by way of receive, unless a socket serves frames there);
  // on_close when an attempt or a connection has ended.
  virtual asio::awaitable<void> time_task();
  virtual asio::awaitable<void> on_connect();
  virtual asio::awaitable<void> on_message(Frame frame);
  virtual asio::awaitable<void> on_close();
  // What the receive loop calls per frame. A socket that can serve a frame
  // without a coroutine of its own overrides it: what does not suspend is
  // done when it returns, and the rest is awaited before the next frame. By
  // default the Handover is on_message itself (the frame moved into it).
  virtual socket_dao::Handover receive(Frame& frame);

 protected:
  // Submits a member coroutine of this instance to its loop, keeping the
  // instance alive until it ends; an error it raises goes to the process log.
  void submit(asio::awaitable<void> (BaseWs::*member)());

 private:
  void start(std::string name, const Timing& timing);
  static asio::awaitable<void> supervise(std::weak_ptr<BaseWs> weak);
  // One pass; false once the loop is to end.
  asio::awaitable<bool> supervision_pass();
  asio::awaitable<bool> send_frame(std::string data, bool binary);

  std::string name_;
  conf::loop_config::Loop loop_;
  Timing ws_timing_;
  std::uint64_t attempt_ = 0;  // the latest attempt; an older one gives way
  bool timed_frame_ = false;     // a frame since the last look has set last_update
  bool untimed_frames_ = false;  // and more have come since
};

// What a registry builds its instances with: the periods of every instance,
// and those of particular socket classes beyond them, kept by their type (a
// class names its own as T::Periods), so this layer needs to know none of them.
struct BuildSettings {
  Timing timing;
  std::map<std::type_index, std::any> class_periods;

  // The periods of type P that were set; P's default when none were.
  template <class P>
  P periods_of() const {
    const auto found = class_periods.find(std::type_index(typeid(P)));
    if (found == class_periods.end()) return P{};
    return std::any_cast<P>(found->second);
  }
};

// The shared instances and their users, a slot of the engine context (so a
// test's fresh context starts with none, and a second server shares none of
// the first's). User identity is the object's address. get_socket and close
// hold the mutex for one join or one leave, since strategies on different
// loops join the same sockets; the maps themselves are for tests to read.
struct SocketRegistry {
  SocketRegistry() = default;
  SocketRegistry(const SocketRegistry&) = delete;
  SocketRegistry& operator=(const SocketRegistry&) = delete;
  // Closes every instance still held: the sockets end with the context whose
  // clients joined them. close() only marks the instance, whose own loop ends
  // it, so this is safe once that loop is gone too.
  ~SocketRegistry();

  // The periods of the instances built from then on (an instance keeps the
  // ones it was built with); a test sets them on its fresh context before
  // the first join.
  void set_timing(const Timing& timing);
  // The periods of the socket class whose T::Periods is P, likewise.
  template <class P>
  void set_periods(const P& periods) {
    std::lock_guard lock(mutex);
    settings.class_periods[std::type_index(typeid(P))] = periods;
  }

  // socket name -> API key -> instance
  std::map<std::string, std::map<std::string, std::shared_ptr<BaseWs>>> all_socket;
  // socket name -> API key -> user -> "on"
  std::map<std::string, std::map<std::string, std::map<const void*, std::string>>> all_class;
  // Read under the mutex; get_socket hands them to the factory.
  BuildSettings settings;
  std::mutex mutex;
};

// The registry of `context`; the std::logic_error of
// lib::engine_context::require naming `holder` when there is none.
SocketRegistry& registry_of(const lib::engine_context::EngineContextPtr& context, std::string_view holder);

// "api_key" of params; the empty text when absent or null.
std::string api_key_of(const lib::Json& params);

// Builds and starts an instance with the registry's settings.
using Factory = std::shared_ptr<BaseWs> (*)(const lib::Json& params, const BuildSettings& settings);
// Whether an instance already registered under the name serves the asker.
using Fits = bool (*)(const BaseWs& instance);

// The shared instance of (socket_name, API key) in `registry`, built by
// `factory` when there is none; `one_class` becomes one of its users. An
// instance that `fits` (when given) refuses is refused with std::logic_error
// before any user is recorded.
std::shared_ptr<BaseWs> get_socket(SocketRegistry& registry, std::string_view socket_name, Factory factory,
                                   const lib::Json& params, const void* one_class, Fits fits = nullptr);
// Removes the user; closes and forgets the instance once it has no user left.
void close(SocketRegistry& registry, std::string_view socket_name, const lib::Json& params, const void* one_class);

namespace detail {
template <class T>
std::shared_ptr<BaseWs> make_socket(const lib::Json& params, const BuildSettings& settings) {
  if constexpr (requires { typename T::Periods; }) {
    return BaseWs::create_with<T>(settings.timing, params, settings.periods_of<typename T::Periods>());
  } else {
    return BaseWs::create_with<T>(settings.timing, params);
  }
}
template <class T>
bool is_a(const BaseWs& instance) {
  return dynamic_cast<const T*>(&instance) != nullptr;
}
}  // namespace detail

// The typed forms: T is a BaseWs subclass constructed from the parameters
// (and, when it names T::Periods, the registry's periods of that type).
// An instance of another class under the same name that is not a T is
// refused with std::logic_error before any user is recorded.
template <class T>
std::shared_ptr<T> get_socket(SocketRegistry& registry, const lib::Json& params, const void* one_class) {
  return std::dynamic_pointer_cast<T>(
      get_socket(registry, T::socket_name, &detail::make_socket<T>, params, one_class, &detail::is_a<T>));
}
template <class T>
void close(SocketRegistry& registry, const lib::Json& params, const void* one_class) {
  close(registry, T::socket_name, params, one_class);
}

// A TCP socket on `executor` already connected through the configured SOCKS5
// proxy to the host and port of `url` (443 for wss, 80 for ws when the address
// has none); nullopt when no usable proxy is configured. Throws when the proxy
// cannot be reached, refuses, the destination fails or `timeout` (the
// negotiation, connect included) passes.
asio::awaitable<std::optional<asio::ip::tcp::socket>> get_sock(std::string url,
                                                               std::chrono::milliseconds timeout = Timing{}.proxy_timeout);

// Host and port that get_sock asks the proxy for.
struct Destination {
  std::string host;
  std::uint16_t port = 0;
  bool secure = false;
};
Destination destination_of(const std::string& url);

}  // namespace exchange::base_websocket
