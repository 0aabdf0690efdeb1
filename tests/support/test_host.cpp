#include "support/test_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <set>
#include <tuple>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/rand.h>

#include "lib/aes_util.h"
#include "lib/base64.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/rsa_util.h"
#include "lib/value_text.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "support/engine_test_clock.h"
#include "support/host_keys.h"

extern char** environ;

namespace support {

namespace {

using conf::loop_config::LoopConfig;
using lib::websocket::Connection;
using Clock = std::chrono::steady_clock;

constexpr std::string_view PONG_TEXT = R"({"type":"pong"})";

std::string encode(const Json& value) {
  const auto text = lib::json_util::encode(value);
  if (!text) throw std::runtime_error("value cannot be written as JSON");
  return *text;
}

using support::random_bytes;
using support::to_hex;

std::string aes_encrypt(const std::string& plain, const std::string& key, const std::string& iv) {
  return lib::base64::encode(lib::aes_util::encrypt(plain, key, iv));
}

std::string aes_decrypt(const std::string& cipher_base64, const std::string& key, const std::string& iv) {
  const auto bytes = lib::base64::decode(cipher_base64);
  if (!bytes) throw std::runtime_error("payload is not base64");
  return lib::aes_util::decrypt(*bytes, key, iv);
}

bool is_report(const std::string& type) { return type == "info" || type == "warning" || type == "log"; }

// Closes a connection on the host's loop and waits up to `wait` for the close
// to end; the handle is let go on the loop.
void close_on_loop(std::shared_ptr<Connection> connection, const conf::loop_config::Loop& loop,
                   std::chrono::seconds wait) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  LoopConfig::run_coroutine_thread_safe(
      [](std::shared_ptr<Connection> c, std::shared_ptr<std::promise<void>> d) -> asio::awaitable<void> {
        try {
          co_await c->close();
        } catch (...) {
        }
        c.reset();
        d->set_value();
      }(std::move(connection), done),
      loop);
  future.wait_for(wait);
}

}  // namespace

// State shared with the coroutines on the host's loop; they outlive no
// TestHost, which stops and joins the loop before it goes.
struct TestHost::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  FrameList::Items frames;
  // Per strategy id, the host indexes of its frames and the frames, in arrival order.
  std::map<std::string, std::pair<std::vector<std::size_t>, FrameList::Items>, std::less<>> by_strategy;
  std::shared_ptr<Connection> connection;
  bool closed = true;
  std::string secret;
  std::string iv;
  bool silent = false;
  bool acknowledge_reports = true;
  std::vector<std::pair<std::string, RequestHandler>> path_handlers;
  std::vector<std::pair<std::string, RequestHandler>> method_handlers;
  RequestHandler default_handler;
  // Re-asks that came, by request id.
  std::map<std::string, int> reasks;
  // Connections opened so far; a reader tags its frames with its own number.
  int connections = 0;
  // The last answer per request id, sent again when the engine re-asks.
  std::map<std::string, std::string> replies;
  // Frame type and payload of every numbered frame, by id.
  std::map<std::string, std::pair<std::string, Json>> requests;
  std::function<void(const ReceivedFrame&)> observer;
  // Refusals and delays of reports, by payload method, and what they did.
  std::map<std::string, ReportFault> report_faults;
  std::map<std::string, int> refused;
  std::map<std::string, int> delayed;
  // Request ids whose answer is on its way late: their re-asks get none.
  std::set<std::string> deferred;

  // One answer to a frame, sent `delay` late when that is above 0.
  struct Answer {
    std::string text;
    std::chrono::milliseconds delay{0};
  };

  std::shared_ptr<Connection> current() const {
    std::lock_guard lock(mutex);
    return connection;
  }

  // The private key and vector in force.
  std::pair<std::string, std::string> keys() const {
    std::lock_guard lock(mutex);
    return {secret, iv};
  }

  RequestHandler find_handler(const Json& payload, bool report) {
    std::lock_guard lock(mutex);
    const Json method = payload.is_object() ? payload.value("method", Json(nullptr)) : Json(nullptr);
    if (method == "forward" && payload.contains("url") && payload["url"].is_string()) {
      for (const auto& [url, handler] : path_handlers) {
        if (payload["url"] == url) return handler;
      }
    }
    if (method.is_string()) {
      for (const auto& [name, handler] : method_handlers) {
        if (method == name) return handler;
      }
    }
    if (report) {
      if (!acknowledge_reports) return {};
      return [](const Request&) -> std::optional<Reply> { return Reply::ok(); };
    }
    return default_handler;
  }

  std::string response_text(const Json& id, const Reply& reply) {
    Json frame = Json::object();
    frame["type"] = "response";
    frame["id"] = id;
    frame["success"] = reply.success;
    if (!reply.status.is_null()) frame["status"] = reply.status;
    frame["attribute"] = "private";
    const auto [key, vector] = keys();
    frame["data"] = reply.data.is_null() ? std::string() : aes_encrypt(encode(reply.data), key, vector);
    if (reply.message) frame["message"] = *reply.message;
    return encode(frame);
  }

  // A report's first ask meets the fault of its method, if one is left:
  // the refusal, or the delay its answer takes; the caller holds the mutex.
  std::pair<std::optional<Reply>, std::chrono::milliseconds> report_fault(const Json& payload) {
    const Json method = payload.is_object() ? payload.value("method", Json(nullptr)) : Json(nullptr);
    if (!method.is_string()) return {std::nullopt, std::chrono::milliseconds(0)};
    const std::string name = method.get<std::string>();
    const auto found = report_faults.find(name);
    if (found == report_faults.end()) return {std::nullopt, std::chrono::milliseconds(0)};
    ReportFault& fault = found->second;
    if (fault.refuse > 0) {
      --fault.refuse;
      ++refused[name];
      return {fault.refusal, std::chrono::milliseconds(0)};
    }
    if (fault.delayed > 0 && fault.delay.count() > 0) {
      --fault.delayed;
      ++delayed[name];
      return {std::nullopt, fault.delay};
    }
    return {std::nullopt, std::chrono::milliseconds(0)};
  }

  // What the host sends back for one frame, if anything.
  std::optional<Answer> answer(const ReceivedFrame& received) {
    {
      std::lock_guard lock(mutex);
      if (received.is_reask()) ++reasks[received.id()];
      if (silent) return std::nullopt;
    }
    const std::string type = received.type();
    if (type == "ping") return Answer{std::string(PONG_TEXT)};
    if (type != "data" && !is_report(type)) return std::nullopt;
    if (!received.frame.contains("id")) return std::nullopt;
    const Json id = received.frame["id"];
    const std::string id_text = lib::value_text::str(id);
    Json payload = received.payload;
    std::string request_type = type;
    int asked = 1;
    if (received.is_reask()) {
      // A re-ask: the answer already given, else the request is answered now
      // (the host may have been silent or away when it first came).
      std::lock_guard lock(mutex);
      if (deferred.count(id_text)) return std::nullopt;
      const auto found = replies.find(id_text);
      if (found != replies.end()) return Answer{found->second};
      const auto first = requests.find(id_text);
      if (first == requests.end()) return std::nullopt;
      request_type = first->second.first;
      payload = first->second.second;
      asked = 1 + reasks[id_text];
    } else {
      std::lock_guard lock(mutex);
      // A channel made anew numbers from 1 again: an old answer under the id is stale.
      replies.erase(id_text);
      reasks.erase(id_text);
      deferred.erase(id_text);
      requests[id_text] = {type, payload};
    }
    std::optional<Reply> reply;
    std::chrono::milliseconds delay{0};
    if (is_report(request_type) && asked == 1) {
      std::lock_guard lock(mutex);
      std::tie(reply, delay) = report_fault(payload);
    }
    if (!reply) {
      const RequestHandler handler = find_handler(payload, is_report(request_type));
      if (!handler) return std::nullopt;
      reply = handler(Request{id_text, request_type, payload, asked});
    }
    if (!reply) return std::nullopt;
    delay = std::max(delay, reply->delay);
    std::string text = response_text(reply->id.is_null() ? id : reply->id, *reply);
    std::lock_guard lock(mutex);
    if (delay.count() > 0) {
      deferred.insert(id_text);
      return Answer{std::move(text), delay};
    }
    replies[id_text] = text;
    return Answer{std::move(text)};
  }

  // Sends a delayed answer once its time has come; re-asks get it from then on.
  static asio::awaitable<void> answer_late(std::shared_ptr<Shared> self, std::shared_ptr<Connection> connection,
                                           std::string id, Answer late) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(late.delay);
    try {
      co_await timer.async_wait(asio::use_awaitable);
      {
        std::lock_guard lock(self->mutex);
        if (!self->deferred.erase(id)) co_return;
        self->replies[id] = late.text;
      }
      co_await connection->send(std::move(late.text));
    } catch (...) {
    }
  }

  void record(ReceivedFrame frame) {
    std::function<void(const ReceivedFrame&)> watcher;
    {
      std::lock_guard lock(mutex);
      auto shared = std::make_shared<const ReceivedFrame>(frame);
      if (!shared->strategy_id.empty()) {
        auto& [at, items] = by_strategy[shared->strategy_id];
        at.push_back(frames.size());
        items.push_back(shared);
      }
      frames.push_back(std::move(shared));
      watcher = observer;
    }
    changed.notify_all();
    if (watcher) watcher(frame);
  }

  ReceivedFrame parse(std::string text) {
    ReceivedFrame received;
    received.frame = lib::json_util::decode(text);
    received.text = std::move(text);
    const Json& frame = received.frame;
    if (frame.is_object() && frame.value("attribute", Json(nullptr)) == "private" && frame.contains("data") &&
        frame["data"].is_string() && !frame["data"].get_ref<const std::string&>().empty()) {
      const auto [key, vector] = keys();
      try {
        received.payload = lib::json_util::decode(aes_decrypt(frame["data"].get<std::string>(), key, vector));
      } catch (const std::exception&) {
        // A payload the host cannot read stays null; the test sees the frame.
      }
    }
    if (frame.is_object() && frame.contains("type") && frame["type"].is_string()) {
      received.kind = frame["type"].get<std::string>();
    }
    const Json& payload = received.payload;
    if (payload.is_object() && payload.contains("strategy_id") && payload["strategy_id"].is_string()) {
      received.strategy_id = payload["strategy_id"].get<std::string>();
    }
    return received;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Shared> self, std::shared_ptr<Connection> connection,
                                         int number) {
    try {
      for (;;) {
        std::optional<std::string> text = co_await connection->read();
        if (!text) break;
        ReceivedFrame received = self->parse(std::move(*text));
        received.connection = number;
        received.at = Clock::now();
        self->record(received);
        std::optional<Answer> reply;
        try {
          reply = self->answer(received);
        } catch (const std::exception&) {
          // A handler's fault must not end the connection.
        }
        if (reply && reply->delay.count() > 0) {
          asio::co_spawn(co_await asio::this_coro::executor,
                         answer_late(self, connection, received.id(), std::move(*reply)), asio::detached);
        } else if (reply) {
          co_await connection->send(std::move(reply->text));
        }
      }
    } catch (...) {
    }
    {
      std::lock_guard lock(self->mutex);
      if (self->connection == connection) self->closed = true;
    }
    self->changed.notify_all();
  }
};

std::string ReceivedFrame::id() const {
  if (!frame.is_object() || !frame.contains("id") || frame["id"].is_null()) return {};
  return lib::value_text::str(frame["id"]);
}

bool ReceivedFrame::is_reask() const {
  return type() == "data" && payload.is_object() && payload.size() == 1 &&
         payload.value("method", Json(nullptr)) == "request";
}

Reply Reply::ok(Json data) {
  Reply reply;
  reply.data = std::move(data);
  return reply;
}

Reply Reply::fail(int status, std::string message) {
  Reply reply;
  reply.success = false;
  reply.status = status;
  reply.message = std::move(message);
  return reply;
}

TestHost::TestHost() : TestHost(Options{}) {}

TestHost::TestHost(Options options)
    : options_(std::move(options)), loop_(LoopConfig::new_thread_loop()), shared_(std::make_shared<Shared>()) {
  shared_->acknowledge_reports = options_.acknowledge_reports;
  shared_->default_handler = [](const Request&) -> std::optional<Reply> {
    return Reply::fail(304, "no handler in the test host");
  };
}

TestHost::~TestHost() {
  // The engine goes first, so that the connection ends at once instead of
  // waiting for a closing handshake.
  kill_engine();
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(shared_->mutex);
    connection = std::move(shared_->connection);
  }
  if (connection) {
    close_on_loop(std::move(connection), loop_.loop, std::chrono::seconds(12));
    // The reader holds a handle too; it must let go before the loop closes.
    wait_closed(std::chrono::seconds(2));
  }
  if (loop_.loop) loop_.loop->stop();
  if (loop_.t.joinable()) loop_.t.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
  close_input();
}

std::chrono::milliseconds TestHost::wait_or_default(std::optional<std::chrono::milliseconds> wait) const {
  return wait.value_or(options_.wait);
}

// ---- the engine process

std::string TestHost::valid_proof(std::int64_t offset_seconds) const {
  return std::to_string(static_cast<std::int64_t>(std::time(nullptr)) + offset_seconds) + options_.check_key;
}

bool TestHost::launch(const std::string& proof, bool close_input_after) {
  if (pid_ > 0) return false;
  // A write to an engine that already ended must fail, not end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!options_.show_engine_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The engine must not hold the test's own sockets open (another host's
  // connection would then outlive its close).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Shortened and scaled waits exist only in the test build of the binary.
  const bool test_clock = options_.engine_wait_cap || options_.engine_time_scale;
  std::string binary = test_clock && options_.binary == ENGINE_BINARY ? std::string(ENGINE_TEST_HOOKS_BINARY)
                                                                      : options_.binary;
  char* argv[] = {binary.data(), nullptr};
  // The test clock's settings are the host's own, never inherited.
  const std::string cap_set = std::string(engine_test_clock::WAIT_CAP_VARIABLE) + "=";
  const std::string scale_set = std::string(engine_test_clock::TIME_SCALE_VARIABLE) + "=";
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (entry.starts_with(cap_set) || entry.starts_with(scale_set)) continue;
    variables.emplace_back(*variable);
  }
  if (options_.engine_wait_cap) variables.push_back(cap_set + std::to_string(options_.engine_wait_cap->count()));
  if (options_.engine_time_scale) {
    variables.push_back(scale_set + lib::json_util::encode(lib::Json(*options_.engine_time_scale), "1"));
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(in[1]);
    close(out[0]);
    return false;
  }
  stdout_fd_ = out[0];
  std::size_t written = 0;
  while (written < proof.size()) {
    const ssize_t n = write(in[1], proof.data() + written, proof.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  stdin_fd_ = in[1];
  if (close_input_after) close_input();
  return true;
}

void TestHost::close_input() {
  if (stdin_fd_ < 0) return;
  close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<LaunchLine> TestHost::read_launch_line(std::optional<std::chrono::milliseconds> wait) {
  if (stdout_fd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + wait_or_default(wait);
  for (;;) {
    const auto end = stdout_buffer_.find('\n');
    if (end != std::string::npos) {
      LaunchLine line;
      line.text = stdout_buffer_.substr(0, end);
      stdout_buffer_.erase(0, end + 1);
      const Json parsed = lib::json_util::decode(line.text);
      if (!parsed.is_object()) return std::nullopt;
      const auto port = lib::number_util::get_int(parsed.value("port", Json(nullptr)));
      const auto pid = lib::number_util::get_int(parsed.value("pid", Json(nullptr)));
      const Json key = parsed.value("public_key", Json(nullptr));
      if (!port || !pid || !key.is_string()) return std::nullopt;
      line.port = *port;
      line.pid = *pid;
      line.public_key = key.get<std::string>();
      launch_line_ = line;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd pfd{stdout_fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(stdout_fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    stdout_buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string TestHost::read_stdout(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (stdout_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{stdout_fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = read(stdout_fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stdout_buffer_.append(buf, static_cast<std::size_t>(n));
  }
  return std::exchange(stdout_buffer_, std::string());
}

std::optional<ExitStatus> TestHost::wait_exit(std::chrono::milliseconds wait) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ExitStatus result;
      result.exited = WIFEXITED(status);
      if (result.exited) result.exit_code = WEXITSTATUS(status);
      result.signalled = WIFSIGNALED(status);
      if (result.signalled) result.signal = WTERMSIG(status);
      exit_status_ = result;
      return result;
    }
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TestHost::running() { return pid_ > 0 && !wait_exit(std::chrono::milliseconds(0)); }

void TestHost::kill_engine() {
  if (pid_ <= 0 || exit_status_) return;
  kill(pid_, SIGKILL);
  wait_exit(std::chrono::seconds(10));
}

bool TestHost::start(const std::string& connect_id) {
  if (!launch()) return false;
  if (!read_launch_line()) return false;
  if (!connect()) return false;
  const auto answer = key_exchange(connect_id);
  return answer && answer->value("success", false) == true;
}

// ---- the connection

bool TestHost::connect(std::optional<std::int64_t> port) {
  if (!port && launch_line_) port = launch_line_->port;
  if (!port || *port <= 0 || *port > 65535) return false;
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  LoopConfig::run_coroutine_thread_safe(
      [](std::shared_ptr<Shared> shared, std::uint16_t to,
         std::shared_ptr<std::promise<bool>> result) -> asio::awaitable<void> {
        std::shared_ptr<Connection> connection;
        try {
          connection = co_await lib::websocket::Client{}.connect("127.0.0.1", to);
        } catch (...) {
          result->set_value(false);
          co_return;
        }
        std::shared_ptr<Connection> previous;
        int number = 0;
        {
          std::lock_guard lock(shared->mutex);
          previous = std::exchange(shared->connection, connection);
          shared->closed = false;
          number = ++shared->connections;
        }
        result->set_value(true);
        // An older connection still open is left to end with its reader.
        previous.reset();
        co_await Shared::read_loop(shared, connection, number);
      }(shared_, static_cast<std::uint16_t>(*port), done),
      loop_.loop);
  // The websocket's own open time-out bounds the attempt; this bound only
  // guards against a loop that never runs it.
  if (future.wait_for(lib::websocket::OPEN_TIMEOUT + std::chrono::seconds(5)) != std::future_status::ready) {
    return false;
  }
  return future.get();
}

void TestHost::disconnect() {
  std::shared_ptr<Connection> connection = shared_->current();
  if (!connection) return;
  close_on_loop(std::move(connection), loop_.loop, lib::websocket::CLOSE_TIMEOUT + std::chrono::seconds(5));
  wait_closed();
}

bool TestHost::connected() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connection && !shared_->closed;
}

bool TestHost::send_raw(const std::string& text) {
  std::shared_ptr<Connection> connection = shared_->current();
  if (!connection) return false;
  auto done = std::make_shared<std::promise<bool>>();
  auto future = done->get_future();
  LoopConfig::run_coroutine_thread_safe(
      [](std::shared_ptr<Connection> c, std::string message,
         std::shared_ptr<std::promise<bool>> d) -> asio::awaitable<void> {
        bool sent = false;
        try {
          sent = co_await c->send(std::move(message));
        } catch (...) {
        }
        d->set_value(sent);
      }(connection, text, done),
      loop_.loop);
  if (future.wait_for(options_.wait) != std::future_status::ready) return false;
  return future.get();
}

std::optional<Json> TestHost::key_exchange(const std::string& connect_id) {
  if (!launch_line_) return std::nullopt;
  const std::string secret = random_bytes(16);
  const std::string iv = random_bytes(16);
  Json payload = Json::object();
  payload["method"] = "secret";
  payload["secret"] = to_hex(secret);
  payload["iv"] = to_hex(iv);
  {
    // The engine's frames after the exchange come under the new key.
    std::lock_guard lock(shared_->mutex);
    shared_->secret = secret;
    shared_->iv = iv;
  }
  secret_ = secret;
  iv_ = iv;
  connect_id_ = connect_id;
  const Json id = next_id_++;
  Json frame = Json::object();
  frame["type"] = "data";
  frame["id"] = id;
  frame["attribute"] = "public";
  frame["data"] = encrypt_public(encode(payload));
  if (!connect_id.empty()) frame["connect_id"] = encrypt_private(connect_id);
  const std::size_t from = frame_count();
  if (!send_raw(encode(frame))) return std::nullopt;
  const auto response = wait_frame(
      [&id](const ReceivedFrame& f) { return f.type() == "response" && f.frame.value("id", Json(nullptr)) == id; },
      from);
  if (!response) return std::nullopt;
  return response->frame;
}

std::optional<Json> TestHost::reconnect(bool close_first) {
  if (close_first) {
    if (connected()) disconnect();
    if (!connect()) return std::nullopt;
    return key_exchange(connect_id_);
  }
  std::shared_ptr<Connection> old = shared_->current();
  if (!connect()) return std::nullopt;
  auto answer = key_exchange(connect_id_);
  if (old) close_on_loop(std::move(old), loop_.loop, lib::websocket::CLOSE_TIMEOUT + std::chrono::seconds(5));
  return answer;
}

Json TestHost::send_command_nowait(const Json& payload, const std::string& attribute) {
  const Json id = next_id_++;
  const std::string plain = encode(payload);
  Json frame = Json::object();
  frame["type"] = "data";
  frame["id"] = id;
  frame["attribute"] = attribute;
  if (attribute == "private") {
    frame["data"] = encrypt_private(plain);
  } else if (attribute == "public") {
    frame["data"] = encrypt_public(plain);
  } else {
    frame["data"] = plain;
  }
  send_raw(encode(frame));
  return id;
}

std::optional<Json> TestHost::send_command(const Json& payload, const std::string& attribute) {
  const std::size_t from = frame_count();
  const Json id = send_command_nowait(payload, attribute);
  const auto response = wait_frame(
      [&id](const ReceivedFrame& f) { return f.type() == "response" && f.frame.value("id", Json(nullptr)) == id; },
      from);
  if (!response) return std::nullopt;
  return response->frame;
}

std::optional<Json> TestHost::wait_response(const Json& id, std::optional<std::chrono::milliseconds> wait) {
  const auto response = wait_frame(
      [&id](const ReceivedFrame& f) { return f.type() == "response" && f.frame.value("id", Json(nullptr)) == id; },
      0, wait);
  if (!response) return std::nullopt;
  return response->frame;
}

// ---- payload encodings

std::string TestHost::encrypt_private(const std::string& plain) const { return aes_encrypt(plain, secret_, iv_); }

std::string TestHost::decrypt_private(const std::string& cipher_base64) const {
  return aes_decrypt(cipher_base64, secret_, iv_);
}

std::string TestHost::encrypt_public(const std::string& plain) const {
  if (!launch_line_) throw std::logic_error("no public key announced");
  return lib::base64::encode(lib::rsa_util::encrypt(plain, launch_line_->public_key));
}

// ---- answering the engine

namespace {

RequestHandler by_payload(Handler handler) {
  return [handler = std::move(handler)](const Request& request) { return handler(request.payload); };
}

}  // namespace

void TestHost::on_path(const std::string& url, Handler handler) { on_path(url, by_payload(std::move(handler))); }

void TestHost::on_method(const std::string& method, Handler handler) {
  on_method(method, by_payload(std::move(handler)));
}

void TestHost::on_path(const std::string& url, RequestHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->path_handlers.emplace_back(url, std::move(handler));
}

void TestHost::on_method(const std::string& method, RequestHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->method_handlers.emplace_back(method, std::move(handler));
}

void TestHost::on_default(Handler handler) {
  auto wrapped = by_payload(std::move(handler));
  std::lock_guard lock(shared_->mutex);
  shared_->default_handler = std::move(wrapped);
}

int TestHost::reask_count(const std::string& id) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->reasks.find(id);
  return found == shared_->reasks.end() ? 0 : found->second;
}

void TestHost::set_silent(bool silent) {
  std::lock_guard lock(shared_->mutex);
  shared_->silent = silent;
}

void TestHost::fault_reports(const std::string& method, ReportFault fault) {
  std::lock_guard lock(shared_->mutex);
  shared_->report_faults[method] = std::move(fault);
}

int TestHost::refused_reports(const std::string& method) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->refused.find(method);
  return found == shared_->refused.end() ? 0 : found->second;
}

int TestHost::delayed_reports(const std::string& method) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->delayed.find(method);
  return found == shared_->delayed.end() ? 0 : found->second;
}

void TestHost::on_frame(std::function<void(const ReceivedFrame&)> observer) {
  std::lock_guard lock(shared_->mutex);
  shared_->observer = std::move(observer);
}

// ---- what the engine sent

FrameList TestHost::frames() const {
  std::lock_guard lock(shared_->mutex);
  return FrameList(shared_->frames);
}

FrameList TestHost::strategy_frames(const std::string& strategy_id, std::size_t from) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->by_strategy.find(strategy_id);
  if (found == shared_->by_strategy.end()) return FrameList();
  const auto& [at, items] = found->second;
  const auto first = std::lower_bound(at.begin(), at.end(), from) - at.begin();
  return FrameList(FrameList::Items(items.begin() + first, items.end()));
}

std::size_t TestHost::frame_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->frames.size();
}

std::optional<ReceivedFrame> TestHost::wait_frame(const std::function<bool(const ReceivedFrame&)>& match,
                                                  std::size_t from, std::optional<std::chrono::milliseconds> wait) {
  const auto deadline = Clock::now() + wait_or_default(wait);
  std::unique_lock lock(shared_->mutex);
  std::size_t next = from;
  for (;;) {
    for (; next < shared_->frames.size(); ++next) {
      if (match(*shared_->frames[next])) return *shared_->frames[next];
    }
    if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; next < shared_->frames.size(); ++next) {
        if (match(*shared_->frames[next])) return *shared_->frames[next];
      }
      return std::nullopt;
    }
  }
}

bool TestHost::wait_closed(std::optional<std::chrono::milliseconds> wait) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, wait_or_default(wait), [this] { return shared_->closed; });
}

}  // namespace support
