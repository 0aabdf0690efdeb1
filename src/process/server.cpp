/*
 * Starts the engine's command server, routes strategy commands to runners and ends the process
 * when no host stays connected. run() checks the host's proof, starts a second loop on its own
 * thread, waits until process_start() has opened a listener on it, and writes one line with port,
 * process id and public key. Connections become Clients in all_client; strategy commands find
 * their runner in all_strategy under a key of id and type. Commands that set up a runner reserve
 * that key meanwhile, because building suspends. exit_watch() and check_auto_quant() repeat on the
 * server loop until run_state or stop_ ends them.
 */
#include "process/server.h"

#include <openssl/crypto.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/log_code.h"
#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/process_util.h"
#include "lib/pyformat.h"
#include "lib/response_util.h"
#include "lib/rsa_util.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"

namespace process::server {

namespace {

using conf::loop_config::LoopConfig;
using exceptions::common_exception::CommonException;
using strategy::strategy_base::StrategyBase;
namespace log_util = lib::log_util;
namespace number_util = lib::number_util;

// The exit watch counts in these steps, whatever a test makes a step last.
constexpr int EXIT_STEP_SECONDS = 10;

std::string thread_text() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

// Keeps the server alive for as long as one of its coroutines runs on a loop,
// and logs what escapes it.
asio::awaitable<void> keep(std::shared_ptr<Server> self, asio::awaitable<void> work, const char* name) {
  try {
    co_await std::move(work);
  } catch (...) {
    log_util::process_error(lib::pyformat("%s: %s", name, lib::exception_util::get_msg(std::current_exception())));
  }
  (void)self;
}

CommonException strategy_miss() {
  return CommonException({.message = std::string(process::client::STRATEGY_MISS.msg),
                          .code = process::client::STRATEGY_MISS.code,
                          .log_key = std::string(process::client::STRATEGY_MISS.log_key)});
}

// A missing channel uses nothing, so the commands that ask this first return quietly for it
// instead of raising an error.
bool uses(const ChannelPtr& conn_dao, const std::string& key) { return conn_dao && conn_dao->check_use(key); }

void set_channel_running(const ChannelPtr& conn_dao) {
  if (conn_dao) conn_dao->set_run_state(true);
}

void record_use(const ChannelPtr& conn_dao, const std::string& key) {
  if (conn_dao) conn_dao->add_use(key);
}

}  // namespace

// Registry, reservations and channel uses share this one text form. A key built in any other way
// would miss its entry, which is why strategy_close() wraps its plain type text in Json first.
std::string strategy_key(const Json& strategy_id, const Json& strategy_type) {
  return lib::pyformat("%s:%s", strategy_id, strategy_type);
}

// The proof is a time in whole seconds followed directly by the key. The time is cut out by the
// digit count of the present time: at 1700000000 the first ten characters are parsed, and the rest
// must be the key. A trailing newline makes the sizes differ and the proof is refused.
bool proof_accepted(std::string_view input, std::int64_t now_time, std::string_view check_key) {
  const std::string now_text = std::to_string(now_time);
  const auto data_time = number_util::parse_int(Json(std::string(input.substr(0, now_text.size()))));
  if (!data_time) return false;
  if (*data_time - now_time > PROOF_TOLERANCE_SECONDS || now_time - *data_time > PROOF_TOLERANCE_SECONDS) return false;
  // Rebuilt from the parsed number, so a time written in another form, such as with leading zeros,
  // does not match even if it parses to a close value.
  const std::string expected = std::to_string(*data_time) + std::string(check_key);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its duration does not depend on where the bytes differ.
  return input.size() == expected.size() && CRYPTO_memcmp(input.data(), expected.data(), expected.size()) == 0;
}

// Collects standard input until the other end closes it or more than PROOF_LIMIT bytes have come.
// An empty optional means a read error or, outside Windows, a passed deadline; the Windows branch
// ignores the limit and blocks in _read().
std::optional<std::string> read_standard_input(std::chrono::milliseconds limit) {
  std::string input;
  // One byte more than the limit, so a single read can already show that the input is too long.
  // The text can grow to at most 2 * PROOF_LIMIT + 1 bytes before the loop ends.
  char buf[PROOF_LIMIT + 1];
#ifdef _WIN32
  (void)limit;
  while (input.size() <= PROOF_LIMIT) {
    const int n = _read(0, buf, sizeof(buf));
    if (n < 0) return std::nullopt;
    if (n == 0) return input;
    input.append(buf, static_cast<std::size_t>(n));
  }
#else
  // One deadline covers the whole input. Bytes that trickle in do not extend it, since each round
  // computes the time left afresh.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (input.size() <= PROOF_LIMIT) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A host that never closes its end has given no proof.
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{0, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    // Nothing came in the time left; the next round finds the deadline passed and returns without
    // a proof.
    if (ready == 0) continue;
    const ssize_t n = read(0, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // Zero bytes mean end of file: the host has closed its end and the text is complete.
    if (n == 0) return input;
    input.append(buf, static_cast<std::size_t>(n));
  }
#endif
  // Reached when the input exceeds PROOF_LIMIT; it is handed over as far as read, without waiting
  // for the end.
  return input;
}

bool port_acceptable(const Json& port) {
  const auto number = number_util::parse_int(port);
  if (!number) return false;
  const auto& config = conf::process_config::get();
  // A min_port of 0 switches the lower bound off. With min_port 2000, port 1999 is refused and
  // 2000 passes on to the filter list.
  if (config.min_port && *number < config.min_port) return false;
  for (const int filtered : config.filter_port) {
    if (*number == filtered) return false;
  }
  return true;
}

std::optional<std::string> announcement(std::int64_t port, std::int64_t pid, const std::string& public_key) {
  Json line = Json::object();
  line["port"] = port;
  line["pid"] = pid;
  line["public_key"] = public_key;
  return lib::json_util::encode(line);
}

// ---- reservations of keys being set up

Server::Reservation::Reservation(const asio::any_io_executor& executor) : released(executor) {
  // The timer is a pure signal: with the latest possible expiry it does not fire by itself, and
  // waiters wake when KeyGuard cancels it.
  released.expires_at(asio::steady_timer::time_point::max());
}

// Reserves a key for the length of a scope. Since the destructor gives it back, a setup that
// throws or returns early at any of its suspension points still frees the key and wakes the
// commands waiting in wait_setup().
class Server::KeyGuard {
 public:
  KeyGuard(Server& server, std::string key, const asio::any_io_executor& executor)
      : server_(server), key_(std::move(key)) {
    // Overwrites whatever entry stands there, so a caller must have found the key free first,
    // through reserved() or wait_setup().
    server_.reserving_[key_] = std::make_shared<Reservation>(executor);
  }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  ~KeyGuard() {
    auto it = server_.reserving_.find(key_);
    if (it == server_.reserving_.end()) return;
    it->second->released.cancel();
    // Waiters hold their own pointer to the reservation, so erasing the entry does not destroy the
    // timer under them.
    server_.reserving_.erase(it);
  }

 private:
  Server& server_;
  std::string key_;
};

asio::awaitable<void> Server::wait_setup(const std::string& key) {
  // The key is looked up again after each wake-up. When two commands wait, the first to resume may
  // reserve the key anew, and the second then has to wait for that setup as well.
  for (;;) {
    auto it = reserving_.find(key);
    if (it == reserving_.end()) co_return;
    auto reservation = it->second;
    boost::system::error_code ec;
    // The wait ends through cancel(), which is reported as an error; redirecting it into ec keeps
    // the normal release from throwing.
    co_await reservation->released.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// ---- construction

std::shared_ptr<Server> Server::create(std::string ip, std::optional<std::int64_t> port) {
  return std::make_shared<Server>(std::move(ip), port);
}

Server::Server(std::string ip_, std::optional<std::int64_t> port_)
    : ip(std::move(ip_)),
      port(port_),
      check_key(ENGINE_CHECK_KEY),
      exit_time(conf::process_config::get().exit_time),
      runner_registry(&strategy::strategy_base::runner_registry()),
      read_proof([] {
        // check_timeout is read when the proof is read, whereas exit_time above is copied once at
        // construction.
        return read_standard_input(std::chrono::seconds(conf::process_config::get().check_timeout));
      }),
      write_line([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      }),
      stop_process([] { lib::process_util::stop(); }) {}

Server::~Server() { shutdown(); }

// Ends the server loop's thread; a second call finds nothing to join and returns.
void Server::shutdown() {
  if (!server_thread_.joinable()) return;
  // The loop has to be stopped before the join, which would otherwise wait for a thread that is
  // still running its loop.
  if (loop) loop->stop();
  // The last reference to the server can be dropped by a coroutine on its own loop, so the
  // destructor may run on that very thread. A thread cannot join itself and is detached instead.
  if (server_thread_.get_id() == std::this_thread::get_id()) {
    server_thread_.detach();
  } else {
    server_thread_.join();
  }
}

// ---- start-up

asio::awaitable<std::optional<std::int64_t>> Server::run() {
  // Returns the announced port, or nothing when the proof was refused or did not come in time, or
  // when the listener did not open in time. The frame's own reference keeps the server alive
  // across the waits.
  auto self = shared_from_this();
  auto& config = conf::process_config::get();
  const bool local = lib::string_util::is_local();
  if (!local) {
    auto check = LoopConfig::new_thread_loop();
    // Reading the proof blocks its thread, so it gets a loop of its own and this coroutine can go
    // on polling for the verdict.
    LoopConfig::run_coroutine_thread_safe(keep(self, check_input(check.loop), "check_input"), check.loop);
    // The reader may block until the host closes its end; the process does not wait for it.
    check.t.detach();
  }
  // A pair already in the configuration is kept. If either half is missing, both are replaced,
  // because the two must belong together.
  if (!config.public_key.get() || !config.private_key.get()) {
    auto pair = lib::rsa_util::generate_key_pair();
    config.public_key.set(std::move(pair.public_pem));
    config.private_key.set(std::move(pair.private_pem));
  }
  if (!local) {
    // Without a positive timeout no proof can be awaited, so a start that is not local ends here.
    // A timeout of 10 allows nine poll intervals below, and a timeout of 1 allows none.
    if (config.check_timeout <= 0) co_return std::nullopt;
    // A refused proof ends the start-up at once; waiting on would change nothing.
    co_await poll_until([&config] { return config.check_state.load() || !config.run_state.load(); },
                        config.check_timeout - 1);
    // The poll also ends on a refusal or when its time is up, so the accepted state has to be
    // tested by itself.
    if (!config.check_state.load()) co_return std::nullopt;
  }

  auto thread_loop = LoopConfig::new_thread_loop();
  loop = thread_loop.loop;
  server_thread_ = std::move(thread_loop.t);
  LoopConfig::run_coroutine_thread_safe(keep(self, process_start(), "process_start"), loop);
  LoopConfig::run_coroutine_thread_safe(keep(self, check_auto_quant(), "check_auto_quant"), loop);

  // The listener is opened on the other thread. The port may be read only after listening_ is set,
  // since open_listener() stores bound_port_ before it.
  const bool ready = co_await poll_until(
      [this, &config] { return listening_.load() && config.public_key.get() && config.private_key.get(); },
      LISTENER_POLLS);
  if (!ready) co_return std::nullopt;

  pid_ = lib::process_util::own_pid();
  port = bound_port_.load();
  const auto line = announcement(*port, pid_.load(), config.public_key.get().value_or(""));
  if (!line) throw std::runtime_error("announcement cannot be written");
  // Line and newline go out in one call, so the host reading standard output gets the announcement
  // as one complete line.
  write_line(*line + "\n");
  log_util::info(lib::pyformat("数据发送成功, 端口 %s, 进程ID %s", *port, pid_.load()));
  co_return port;
}

asio::awaitable<bool> Server::poll_until(std::function<bool()> ready, std::int64_t polls) {
  // The step is at most one poll interval, and at least 1 ms so that the division below cannot be
  // by zero.
  const auto step = std::max(std::min(timing.poll_step, timing.poll_interval), std::chrono::milliseconds(1));
  // Finer steps notice the condition sooner without changing the total wait. With an interval of
  // 1000 ms, a step of 50 ms and 9 polls this gives 180 steps, still 9 seconds.
  const std::int64_t steps = polls * timing.poll_interval.count() / step.count();
  co_return co_await lib::periodic::wait_until(std::move(ready), step, steps);
}

asio::awaitable<void> Server::check_input(conf::loop_config::Loop check_loop) {
  log_util::info(lib::pyformat("check input thread %s", thread_text()));
  auto& config = conf::process_config::get();
  // Taken before the blocking read, so the proof is judged against the moment the reading began
  // and not the moment the input ended.
  const auto now_time = lib::time_util::local_whole_seconds();
  std::optional<std::string> input;
  try {
    input = read_proof();
  } catch (...) {
    // Unreadable input gives no verdict.
  }
  // There are three outcomes: an accepted proof sets check_state, a refused one clears run_state
  // so that run() stops waiting at once, and missing input changes neither, which leaves run() to
  // reach its timeout.
  if (input) {
    if (proof_accepted(*input, now_time, check_key)) {
      config.check_state = true;
    } else {
      config.run_state = false;
    }
  }
  // Lets the detached reader thread leave its loop once the verdict is in.
  if (check_loop) check_loop->stop();
  co_return;
}

asio::awaitable<std::optional<std::string>> Server::decrypt(std::string data) {
  const auto pem = conf::process_config::get().private_key.get();
  if (!pem) co_return std::nullopt;
  co_return process::client::decrypt_public(data, *pem);
}

// ---- the server loop

asio::awaitable<void> Server::serve_connection(std::weak_ptr<Server> weak,
                                               std::shared_ptr<lib::websocket::Connection> connection) {
  // The listener belongs to this server, so its callback holds just a weak pointer; a shared one
  // would form a cycle and keep both alive. A connection that arrives after the server is gone is
  // dropped here.
  auto self = weak.lock();
  if (!self) co_return;
  auto transport = process::client::make_transport(std::move(connection));
  co_await self->on_connect(std::move(transport));
}

// Makes one attempt to listen and returns whether it succeeded. The listener stays in a local
// until it is accepted, so a failed attempt leaves server_ empty and process_start() can try
// again.
asio::awaitable<bool> Server::open_listener() {
  std::unique_ptr<lib::websocket::Server> candidate;
  try {
    auto executor = co_await asio::this_coro::executor;
    std::weak_ptr<Server> weak = weak_from_this();
    candidate = std::make_unique<lib::websocket::Server>(
        executor, [weak](std::shared_ptr<lib::websocket::Connection> connection) {
          return serve_connection(weak, std::move(connection));
        });
    // Tested before the cast, which would otherwise wrap silently: 70000 would become port 4464.
    if (port && (*port < 0 || *port > std::numeric_limits<std::uint16_t>::max())) {
      throw std::out_of_range(lib::pyformat("port %s", *port));
    }
    // Port 0 asks the system to choose a free port; the number it chose comes back from listen().
    const std::uint16_t asked = port ? static_cast<std::uint16_t>(*port) : 0;
    const std::uint16_t bound = candidate->listen(ip, asked);
    // Only a port chosen by the system is held against min_port and the filter list. A port given
    // by the caller is used as it is.
    if (!port && !port_acceptable(Json(static_cast<std::int64_t>(bound)))) {
      try {
        candidate->close();
      } catch (...) {
      }
      co_return false;
    }
    // The port is stored before listening_ is set, because run() on the other thread reads it as
    // soon as it sees that flag.
    bound_port_ = bound;
    server_ = std::move(candidate);
    listening_ = true;
    co_return true;
  } catch (...) {
    if (candidate) {
      try {
        candidate->close();
      } catch (...) {
      }
    }
    log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  co_return false;
}

asio::awaitable<void> Server::process_start() {
  auto self = shared_from_this();
  log_util::info(lib::pyformat("process start thread %s", thread_text()));
  // Sets run_state and replaces a stop source that has already been used. The token below has to
  // be taken after this, or it could belong to the old source and end the retries at once.
  co_await close(true);
  const lib::periodic::StopToken stop = stop_.token();
  int attempts = 0;
  // Bounded by LISTEN_ATTEMPTS. The pause follows a successful attempt too, so the exit watch
  // starts only after it.
  while (!server_ && attempts < LISTEN_ATTEMPTS) {
    ++attempts;
    co_await open_listener();
    const bool retry = co_await lib::periodic::sleep_for(timing.listen_retry, stop);
    if (!retry) break;
  }
  // Registered before it is handed over, so the registry is never seen empty
  // before the watch has run.
  lib::periodic::Entry watch = all_process.enter("check_exit");
  // The watch starts even if no listener could be opened, so a process that no host can reach
  // still ends after exit_time.
  if (watch) LoopConfig::run_coroutine_thread_safe(keep(self, exit_watch(std::move(watch)), "check_exit"), loop);
  // Holds this coroutine until all_process has no entry left; the event loop is stopped only after
  // that.
  co_await all_process.wait_empty();
  conf::loop_config::get_event_loop()->stop();
  log_util::info("websocket 服务器退出");
}

asio::awaitable<void> Server::check_exit() {
  lib::periodic::Entry entry = all_process.enter("check_exit");
  if (!entry) co_return;
  co_await exit_watch(std::move(entry));
}

bool Server::host_connected() const {
  std::vector<std::shared_ptr<process::client::Client>> clients;
  for (const auto& [id, client] : all_client) clients.push_back(client);
  for (const auto& client : clients) {
    // The engine's own self-check connection does not count, or it would keep the process alive
    // with no host present.
    if (client && !client->is_check()) return true;
  }
  return false;
}

asio::awaitable<void> Server::exit_watch(lib::periodic::Entry entry) {
  auto self = shared_from_this();
  // Seconds without a host connection, in whole steps of the watch.
  int count = 0;
  lib::periodic::Options options;
  options.keep_running = [this] { return run_state.load(); };
  // A failed pass starts the count again, so an error delays the exit and does not bring it
  // nearer.
  options.on_error = [&count](std::exception_ptr error) {
    log_util::process_error(lib::exception_util::get_msg(error));
    count = 0;
  };
  co_await lib::periodic::run_every(
      "check_exit", timing.exit_step, stop_.token(),
      [this, &count]() -> asio::awaitable<void> {
        // With exit_time 25 the passes count 10, 20 and 30, and the third one ends the process. A
        // host connection seen in any pass puts the count back to 0.
        count += EXIT_STEP_SECONDS;
        if (host_connected()) count = 0;
        if (count < exit_time || !run_state.load()) co_return;
        count = 0;
        co_await stop_by_exit();
      },
      options);
  // Given back only after the loop has ended, since process_start() waits for the registry to
  // empty before it stops the event loop.
  entry.release();
}

asio::awaitable<void> Server::stop_by_exit() {
  auto self = shared_from_this();
  try {
    // Set before the first suspension, so setup commands arriving during the wind-down are refused
    // and add no runner behind the pausing pass.
    stopping = true;
    log_util::info("程序检查到没有pc连接，进程退出");
  } catch (...) {
  }
  // A runner or a connection that never finishes does not keep the process alive.
  co_await lib::periodic::run_within(wind_down(), timing.end_limit);
  stop_process();
}

asio::awaitable<void> Server::wind_down(bool wait_without_runners) {
  auto self = shared_from_this();
  try {
    // With no runners and no wait asked for, the pause is skipped together with the fixed wait at
    // its end. A failure in it does not keep the connections from being closed.
    if (wait_without_runners || !all_strategy.empty()) co_await pause_all_by_exit();
  } catch (...) {
  }
  // The lines that tell why the engine ends reach their files before the host loses sight of it.
  log_util::flush_for(timing.log_drain_wait);
  try {
    co_await close_connections();
  } catch (...) {
    log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

asio::awaitable<void> Server::close_connections() {
  auto self = shared_from_this();
  // The listener goes first, so that no new connection is accepted while the existing ones are
  // being closed.
  close_listener();
  co_await close_clients(std::nullopt);
}

// Returns whether there was a listener to close; close() relies on this to decide whether
// connections have to be closed too.
bool Server::close_listener() {
  if (!server_) return false;
  try {
    server_->close();
  } catch (...) {
    log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  // Dropped even when its close() has thrown, so process_start() can open a new one.
  server_.reset();
  return true;
}

asio::awaitable<void> Server::close_clients(std::optional<lib::periodic::StopSource> stop_after) {
  auto self = shared_from_this();
  // Works on a copy because closing suspends, and on_close() may erase entries from all_client in
  // the meantime.
  std::vector<std::shared_ptr<process::client::Client>> clients;
  for (const auto& [id, client] : all_client) clients.push_back(client);
  for (const auto& client : clients) {
    if (!client) continue;
    try {
      co_await client->close();
    } catch (...) {
      log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
  }
  if (stop_after) stop_after->request_stop();
}

// True prepares the server for running, false takes it down. The connections are closed by a task
// on the server loop, so this can return before they are closed.
asio::awaitable<void> Server::close(bool state) {
  run_state = state;
  // A stop request cannot be taken back, so a restart needs a fresh source; otherwise the periodic
  // loops would end as soon as they began.
  if (state && stop_.stop_requested()) stop_ = lib::periodic::StopSource();
  std::optional<lib::periodic::StopSource> stop_after;
  if (!state) stop_after = stop_;
  if (!close_listener()) {
    // With no listener no closing task is started, so the loops are told to stop right here.
    if (stop_after) stop_after->request_stop();
    co_return;
  }
  // The listener leaves accepted connections open; closing the server ends
  // them too, and only then are the server's loops stopped (the last of them
  // stops the loop the closings run on).
  auto self = shared_from_this();
  LoopConfig::run_coroutine_thread_safe(keep(self, close_clients(std::move(stop_after)), "close client"), loop);
}

asio::awaitable<void> Server::on_connect(std::shared_ptr<process::client::Transport> websocket) {
  auto self = shared_from_this();
  // Number taken and counter raised without a suspension in between, so two connections on the
  // loop cannot get the same id.
  const std::int64_t id = client_id;
  ++client_id;
  auto client = std::make_shared<process::client::Client>(id, std::move(websocket), *this, loop);
  all_client[id] = client;
  // The client is handed a plain reference to this server; self in this frame keeps the server
  // alive while start() runs.
  co_await client->start();
  log_util::info(lib::pyformat("Velqor客户端 %s 退出", id));
}

asio::awaitable<void> Server::on_close(std::shared_ptr<process::client::Client> client) {
  if (client) all_client.erase(client->id());
  co_return;
}

// ---- strategy commands

RunnerPtr Server::find_runner(const std::string& key) const {
  // Hands out a shared pointer, so a command that is suspended inside a runner keeps it alive even
  // when its entry is erased meanwhile.
  auto it = all_strategy.find(key);
  return it == all_strategy.end() ? nullptr : it->second;
}

// Called by the commands that set up or start a runner. Stopping, pausing and the other commands
// for a running strategy do not call it and still work during the wind-down.
void Server::refuse_while_stopping() const {
  if (stopping) throw CommonException(std::string(STOPPING_MSG));
}

asio::awaitable<RunnerPtr> Server::build_runner(ChannelPtr conn_dao, const Json& strategy_id,
                                                const Json& strategy_type, const Json& params, bool is_continue) {
  std::shared_ptr<strategy::strategy_base::RunnerMaster> master = shared_from_this();
  // Has to precede the building: the runner knows its channel by the base type, and
  // strategy_close() finds the server's own pointer through this record.
  remember_channel(conn_dao);
  const std::string type = lib::value_text::str(strategy_type);
  // The arguments are passed on by reference. They stay valid because each caller awaits this at
  // once and holds them in its own frame, as type is held in this one.
  auto building =
      strategy::strategy_base::get_strategy(*runner_registry, strategy_id, type, conn_dao, params, master, is_continue);
  co_return co_await std::move(building);
}

asio::awaitable<void> Server::init_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  refuse_while_stopping();
  // Every type, the one-off maker order pair included, is registered: an
  // unregistered runner could be neither paused nor stopped, and a repeated
  // command would place its orders a second time.
  const std::string key = strategy_key(strategy_id, strategy_type);
  // A key another command is still setting up counts as taken.
  if (find_runner(key) || reserved(key)) throw CommonException(std::string(STRATEGY_EXIST_MSG));
  const auto executor = co_await asio::this_coro::executor;
  KeyGuard guard(*this, key, executor);
  set_channel_running(conn_dao);
  RunnerPtr runner = co_await build_runner(conn_dao, strategy_id, strategy_type, params, false);
  // Building has suspended, so the registry is looked at again before anything is locked or
  // started.
  if (find_runner(key)) throw CommonException(std::string(STRATEGY_EXIST_MSG));
  co_await runner->lock_strategy();
  co_await runner->start();
  // Registered only after start() has returned, so a failed start leaves no entry. Until then a
  // stop command for this key gets the strategy-miss error.
  all_strategy[key] = runner;
  record_use(conn_dao, key);
}

asio::awaitable<void> Server::start_or_continue(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                Json params) {
  auto self = shared_from_this();
  refuse_while_stopping();
  const std::string key = strategy_key(strategy_id, strategy_type);
  co_await wait_setup(key);
  // Asked a second time because the wind-down may have begun while this command was waiting for
  // the other setup.
  refuse_while_stopping();
  set_channel_running(conn_dao);
  RunnerPtr runner = find_runner(key);
  if (!runner) {
    const auto executor = co_await asio::this_coro::executor;
    KeyGuard guard(*this, key, executor);
    RunnerPtr built = co_await build_runner(conn_dao, strategy_id, strategy_type, params, true);
    // A runner that appeared during the building wins: the new one is dropped unstarted and the
    // command goes on with the registered one below.
    runner = find_runner(key);
    if (!runner) {
      log_util::info("策略不存在，初始化策略");
      co_await built->lock_strategy();
      co_await built->start(params);
      all_strategy[key] = built;
      record_use(conn_dao, key);
      co_return;
    }
  }
  // An existing runner is started again only for a channel that uses its key; for another channel
  // the command ends without an error.
  if (!uses(conn_dao, key)) co_return;
  log_util::info("策略存在，继续运行");
  co_await runner->lock_strategy();
  co_await runner->start(params);
}

asio::awaitable<void> Server::start_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  refuse_while_stopping();
  const std::string key = strategy_key(strategy_id, strategy_type);
  RunnerPtr runner = find_runner(key);
  // Builds nothing and does not wait for a setup in progress, so an unregistered key is an error
  // here.
  if (!runner) throw strategy_miss();
  if (!uses(conn_dao, key)) co_return;
  co_await runner->lock_strategy();
  co_await runner->start(params);
}

asio::awaitable<void> Server::init_and_stop_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                     Json params) {
  auto self = shared_from_this();
  refuse_while_stopping();
  const std::string key = strategy_key(strategy_id, strategy_type);
  co_await wait_setup(key);
  refuse_while_stopping();
  set_channel_running(conn_dao);
  RunnerPtr runner = find_runner(key);
  if (!runner) {
    {
      const auto executor = co_await asio::this_coro::executor;
    KeyGuard guard(*this, key, executor);
      RunnerPtr built = co_await build_runner(conn_dao, strategy_id, strategy_type, params, true);
      runner = find_runner(key);
      if (!runner) runner = built;
      // Unlike start_or_continue(), this registers the runner before it starts and does not call
      // lock_strategy(). Other commands can reach the runner during start(), and it stays
      // registered if start() throws.
      all_strategy[key] = runner;
      record_use(conn_dao, key);
    }
    // Outside the guard's scope: the key is already free again, and commands waiting for it find
    // the runner in the registry.
    co_await runner->start(params);
    co_return;
  }
  if (!uses(conn_dao, key)) co_return;
  co_await runner->start(params);
}

asio::awaitable<void> Server::stop_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  const std::string key = strategy_key(strategy_id, strategy_type);
  RunnerPtr runner = find_runner(key);
  if (!runner) throw strategy_miss();
  if (!uses(conn_dao, key)) co_return;
  // The entry is not erased here; that happens in strategy_close(), which also takes the key from
  // the channel's uses.
  co_await runner->close(params);
}

// Has three results: an unknown key throws, a channel that does not use the key gets null, and
// otherwise the runner is returned. The forwarding commands below turn null into a quiet return.
RunnerPtr Server::command_runner(const ChannelPtr& conn_dao, const Json& strategy_id,
                                 const Json& strategy_type) const {
  const std::string key = strategy_key(strategy_id, strategy_type);
  RunnerPtr runner = find_runner(key);
  if (!runner) throw strategy_miss();
  return uses(conn_dao, key) ? runner : nullptr;
}

asio::awaitable<void> Server::close_exit_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                  Json params) {
  auto self = shared_from_this();
  // The pointer declared in the condition lives until the awaited call has finished, so the runner
  // cannot vanish under it. The forwarding commands that follow work the same way.
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->close_exit(params);
}

asio::awaitable<void> Server::cancel_close_exit_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                         Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->cancel_close_exit(params);
}

asio::awaitable<void> Server::pause_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->pause(params);
}

asio::awaitable<void> Server::stop_check_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                  Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->stop_check(params);
}

asio::awaitable<void> Server::add_assets_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                  Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->add_assets(params);
}

asio::awaitable<void> Server::trigger_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                               Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->trigger(params);
}

asio::awaitable<void> Server::handler_other(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->handler_other(params);
}

asio::awaitable<void> Server::reset_strategy(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->reset_strategy_conf(params);
}

asio::awaitable<void> Server::quick_close(ChannelPtr conn_dao, Json strategy_id, Json strategy_type, Json params) {
  auto self = shared_from_this();
  if (auto runner = command_runner(conn_dao, strategy_id, strategy_type)) co_await runner->quick_close(params);
}

asio::awaitable<void> Server::handler_other_or_init(ChannelPtr conn_dao, Json strategy_id, Json strategy_type,
                                                    Json params) {
  auto self = shared_from_this();
  refuse_while_stopping();
  const std::string key = strategy_key(strategy_id, strategy_type);
  co_await wait_setup(key);
  refuse_while_stopping();
  RunnerPtr runner = find_runner(key);
  set_channel_running(conn_dao);
  if (!runner) {
    const auto executor = co_await asio::this_coro::executor;
    KeyGuard guard(*this, key, executor);
    RunnerPtr built = co_await build_runner(conn_dao, strategy_id, strategy_type, params, true);
    runner = find_runner(key);
    if (!runner) {
      log_util::info("策略不存在，初始化策略并启动");
      co_await built->lock_strategy();
      // contains() is asked first because operator[] on a mutable object would insert a null entry
      // for a missing method.
      if (params.is_object() && params.contains("method") && params["method"] == Json(RESUME_ACCOUNT)) {
        // Changes only this command's own copy of the parameters. The runner sees the mark in
        // start(), since a newly built runner gets no handler_other() call for this command.
        params["_resume_single_account"] = true;
      }
      co_await built->start(params);
      all_strategy[key] = built;
      record_use(conn_dao, key);
      co_return;
    }
  }
  if (!uses(conn_dao, key)) co_return;
  // Reached when the runner was there already or appeared during the building; only then does the
  // command go to it as such.
  co_await runner->handler_other(params);
}

asio::awaitable<void> Server::script_request(ChannelPtr conn_dao, Json params) {
  auto self = shared_from_this();
  if (!conn_dao) co_return;
  // Stays false when the script is unknown, the id is unusable or the handler throws, so all of
  // these end in the one error answer below.
  bool answered = false;
  try {
    if (params.is_object() && params.contains("script_id")) {
      const Json script_id = params["script_id"];
      // Only a text or a number names a script; anything else gets the error answer.
      if (script_id.is_string() || script_id.is_number()) {
        auto& customize_list = conf::process_config::get().customize_list;
        auto it = customize_list.find(lib::value_text::str(script_id));
        if (it != customize_list.end() && it->second) {
          // The list holds pointers without their type and the cast is not checked, so entries
          // must really be StrategyBase objects.
          auto runner = std::static_pointer_cast<StrategyBase>(it->second);
          co_await runner->handler_script_request(conn_dao, params);
          answered = true;
        }
      }
    }
  } catch (...) {
  }
  // The error answer is sent from here and not from the catch block, because co_await is not
  // allowed inside a handler.
  if (answered) co_return;
  try {
    co_await lib::response_util::send_script_response(conn_dao, params, conf::log_code::SCRIPT_REQUEST_ERROR,
                                                      Json::object());
  } catch (...) {
    log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

void Server::remember_channel(const ChannelPtr& conn_dao) {
  if (!conn_dao) return;
  // Ended channels are cleared out on each call, which bounds the map and removes addresses that a
  // later channel might be given again.
  std::erase_if(runner_channels_, [](const auto& entry) { return entry.second.expired(); });
  // The conversion to the base type matters: runner_channel() looks up that address, which may
  // differ from the address of the derived object. The map holds weak pointers and does not
  // prolong a channel's life.
  const lib::request_channel::RequestChannel* handed = conn_dao.get();
  runner_channels_[handed] = conn_dao;
}

ChannelPtr Server::runner_channel(const strategy::strategy_base::ChannelPtr& conn_dao) const {
  if (!conn_dao) return nullptr;
  const auto found = runner_channels_.find(conn_dao.get());
  if (found == runner_channels_.end()) return nullptr;
  return found->second.lock();
}

asio::awaitable<void> Server::strategy_close(std::string strategy_type, Json strategy_id,
                                             strategy::strategy_base::ChannelPtr conn_dao) {
  auto self = shared_from_this();
  // The type comes as plain text here and goes through Json to give the same key the commands have
  // built.
  const std::string key = strategy_key(strategy_id, Json(strategy_type));
  const ChannelPtr channel = runner_channel(conn_dao);
  // Nothing is unlocked or erased when the channel is unknown, has ended or does not use this key.
  if (!uses(channel, key)) co_return;
  RunnerPtr runner = find_runner(key);
  // Unlocked before the entry is erased; if this throws, the runner stays registered and can still
  // be reached.
  if (runner) co_await runner->unlock_strategy();
  all_strategy.erase(key);
  channel->remove_use(key);
}

// ---- all runners

asio::awaitable<void> Server::pause_all(ChannelPtr conn_dao) {
  auto self = shared_from_this();
  std::vector<std::string> all_keys;
  // Only the keys are copied, and each is looked up again before use, because runners may leave
  // the registry while another one is being paused.
  for (const auto& [key, runner] : all_strategy) all_keys.push_back(key);
  std::exception_ptr first_error;
  for (const auto& one : all_keys) {
    RunnerPtr runner = find_runner(one);
    if (!runner) continue;
    // Without a channel this pauses every registered runner; with one, just those whose keys the
    // channel uses.
    if (conn_dao && !conn_dao->check_use(one)) continue;
    try {
      co_await runner->pause(nullptr, false);
    } catch (...) {
      // One runner that fails must not keep the others running.
      log_util::process_error(
          lib::pyformat("暂停策略 %s 失败: %s", lib::string_util::clip_text(one),
                        lib::exception_util::get_msg(std::current_exception())));
      if (!first_error) first_error = std::current_exception();
    }
  }
  // The first failure reaches the caller only after all runners have had their turn; later ones
  // are only logged.
  if (first_error) std::rethrow_exception(first_error);
}

asio::awaitable<void> Server::pause_all_by_exit() {
  auto self = shared_from_this();
  // Cleared for the whole process before the first runner is paused. In contrast to pause_all(),
  // failures are only logged here, so the exit goes on.
  conf::process_config::get().all_strategy_state = false;
  std::vector<std::string> all_keys;
  for (const auto& [key, runner] : all_strategy) all_keys.push_back(key);
  for (const auto& one : all_keys) {
    RunnerPtr runner = find_runner(one);
    if (!runner) continue;
    try {
      co_await runner->pause(nullptr, false);
    } catch (...) {
      log_util::process_error(
          lib::pyformat("暂停策略 %s 失败: %s", lib::string_util::clip_text(one),
                        lib::exception_util::get_msg(std::current_exception())));
    }
  }
  // Waited out even when there was no runner to pause, which is why wind_down() decides beforehand
  // whether to come here.
  co_await lib::time_util::wait_for(timing.pause_exit_wait);
}

asio::awaitable<void> Server::stop_all() {
  auto self = shared_from_this();
  conf::process_config::get().all_strategy_state = false;
  // Closing need not empty the registry at once, so passes repeat with a wait after each. The pass
  // limit keeps a runner that stays registered from holding this forever.
  for (int pass = 0; !all_strategy.empty() && pass < timing.stop_all_max_passes; ++pass) {
    std::vector<std::string> all_keys;
    for (const auto& [key, runner] : all_strategy) all_keys.push_back(key);
    for (const auto& one : all_keys) {
      RunnerPtr runner = find_runner(one);
      if (!runner) continue;
      // An error is not caught here: it ends the whole call and reaches the caller.
      co_await runner->close(nullptr, false);
    }
    co_await lib::time_util::wait_for(timing.stop_all_wait);
  }
}

// ---- funding report

asio::awaitable<void> Server::check_auto_quant() {
  auto self = shared_from_this();
  auto& config = conf::process_config::get();
  // The claim is on a process-wide flag and lives as long as this coroutine, so a second report
  // loop returns at once.
  const lib::periodic::Claim claim = lib::periodic::Claim::take(config.auto_quant_process);
  if (!claim) co_return;
  if (!config.last_send_time) config.last_send_time = 0;
  lib::periodic::Options options;
  options.first_run = true;
  options.keep_running = [this] { return run_state.load(); };
  // A pass that fails is built again from scratch at the next one.
  options.on_error = lib::periodic::ignore_error;
  co_await lib::periodic::run_every(
      "check_auto_quant", timing.auto_quant_period, stop_.token(),
      [this]() -> asio::awaitable<void> { co_await auto_quant_pass(); }, options);
}

asio::awaitable<void> Server::auto_quant_pass() {
  auto& config = conf::process_config::get();
  const std::int64_t now_time = lib::time_util::local_milliseconds();
  // Taking away the remainder rounds down to the start of the period: with a period of 100, a time
  // of 250 gives 200.
  const std::int64_t now_hour_time = now_time - now_time % HOUR_MS;
  const std::int64_t now_fund_time = now_time - now_time % FUND_PERIOD_MS;
  // The two starts are equal only in the first hour of a funding period, so passes in its later
  // hours end here.
  if (now_hour_time != now_fund_time) co_return;
  // The hour of the last report that went out is remembered, which limits a period to one report
  // however many passes fall into the window.
  if (config.last_send_time && *config.last_send_time == now_hour_time) co_return;
  if (now_time - now_hour_time > REPORT_WINDOW_MS) co_return;

  Json now_fund = 0;
  Json total_fund = 0;
  Json total_net_income = 0;
  Json year_income = 0;
  Json total_use_trade = 0;
  std::int64_t total_number = 0;
  // Cleared by any missing figure. The pass still adds up what it has, for the late report further
  // down.
  bool is_send = true;
  const Json places = 8;

  // The awaits below may let the list change, so the keys are copied and each one is looked up
  // again.
  std::vector<std::string> keys;
  for (const auto& [key, hedge] : config.auto_quant_list) keys.push_back(key);
  for (const auto& key : keys) {
    auto it = config.auto_quant_list.find(key);
    if (it == config.auto_quant_list.end() || !it->second) continue;
    auto hedge = std::static_pointer_cast<FundingHedge>(it->second);
    if (!hedge->run_state()) continue;

    // Three cases follow: funding booked for this period is added up; no successful request since
    // the period's start plus the grace makes the report incomplete; otherwise the hedge counts as
    // running without funding this time.
    if (hedge->now_hour_fund_time() == now_fund_time) {
      const Json fee = hedge->now_hour_fund();
      const Json one_now_fund = co_await hedge->get_fund(fee);
      if (one_now_fund.is_null()) {
        is_send = false;
      } else {
        ++total_number;
        now_fund = number_util::add(now_fund, one_now_fund, places);
        const Json one_year = co_await hedge->get_fund_year_income(one_now_fund);
        // A figure that is missing fails the pass, which the next one builds again.
        if (!one_year.is_number()) throw std::runtime_error("year income missing");
        year_income = number_util::add(year_income, one_year, places);
        Json one_use_trade = co_await hedge->get_total_use();
        const auto use_number = number_util::get_number(one_use_trade);
        // A used amount that is missing, zero or negative is replaced by the open trade total, so
        // that the divisor of the yearly rate stays meaningful.
        if (!use_number || !(*use_number > 0)) one_use_trade = hedge->total_open_trade();
        total_use_trade = number_util::add(total_use_trade, one_use_trade, places);
      }
    } else if (hedge->success_request_fund_time() < now_fund_time + FUND_REQUEST_GRACE_MS) {
      is_send = false;
    } else {
      ++total_number;
    }

    const Json one_total_fund = co_await hedge->get_total_income();
    if (one_total_fund.is_null()) {
      is_send = false;
    } else {
      total_fund = number_util::add(total_fund, one_total_fund, places);
    }
    const auto currency_and_net = co_await hedge->get_now_currency_and_net_income();
    if (currency_and_net.second.is_null()) {
      is_send = false;
    } else {
      total_net_income = number_util::add(total_net_income, currency_and_net.second, places);
    }
  }

  const Json send_now_fund = number_util::format_number_v2(now_fund);
  const Json send_total_fund = number_util::format_number_v2(total_fund);
  const Json send_total_net_income = number_util::format_number_v2(total_net_income);
  Json apy = 0;
  const auto use_total = number_util::get_number(total_use_trade);
  // Guards the division: with nothing in use the rate stays 0. A yearly income of 120 on 1000 in
  // use gives 0.12.
  if (use_total && *use_total != 0) apy = number_util::div_not_none(year_income, total_use_trade, 6);

  Json params = Json::object();
  params["now_fund"] = lib::value_text::str(send_now_fund);
  params["total_fund"] = lib::value_text::str(send_total_fund);
  params["net_income"] = lib::value_text::str(send_total_net_income);
  params["run_number"] = std::to_string(total_number);
  params["currency"] = "USD";
  params["apy"] = lib::value_text::str(apy);
  params["strategy_type"] = "auto_one";

  // With no hedge counted there is nothing to report, even if no figure was missing.
  if (total_number <= 0) co_return;
  if (is_send) {
    log_util::info("发送资金费结算");
    co_await send_auto_quant(std::move(params), now_hour_time);
  } else if (now_time - now_fund_time >= REPORT_LATE_MS) {
    log_util::info("达到9分钟，发送资金费");
    co_await send_auto_quant(std::move(params), now_hour_time);
  }
}

asio::awaitable<void> Server::send_auto_quant(Json params, std::int64_t now_hour_time) {
  auto& config = conf::process_config::get();
  // Without a channel last_send_time stays as it is, so a later pass in the window can still send
  // the report.
  if (!config.auto_quant_dao) co_return;
  auto channel = std::static_pointer_cast<lib::request_channel::RequestChannel>(config.auto_quant_dao);
  params["method"] = "autoTotalFund";
  const bool sent = co_await channel->send_data_and_not_response(std::move(params), "warning");
  // A report that did not go out is tried again at the next pass of the window.
  if (sent) config.last_send_time = now_hour_time;
}

}  // namespace process::server
