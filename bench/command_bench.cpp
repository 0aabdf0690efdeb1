// Command round trips over one keyed host connection: "has_strategy" frames
// (private form) sent to the in-process command server, which serves them on
// its own loop thread exactly as the engine does (frame loop, decryption,
// dispatch task, log lines, response), answered to a host client on this
// thread's loop. The in-process server measures the engine's own path without
// the test host's cross-thread hand-offs per call.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/base64.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/rsa_util.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "process/client.h"
#include "process/server.h"
#include "support/host_keys.h"

namespace {

using conf::loop_config::LoopConfig;
using lib::Json;
using lib::websocket::Connection;
using namespace std::chrono_literals;

using bench::drive;

using support::random_bytes;
using support::to_hex;

// The next "response" frame; other frames (pings) are passed over.
asio::awaitable<std::optional<std::string>> read_response(std::shared_ptr<Connection> connection) {
  for (;;) {
    std::optional<std::string> text = co_await connection->read();
    if (!text || text->find("\"type\": \"response\"") != std::string::npos) co_return text;
  }
}

asio::awaitable<bool> round_trip(std::shared_ptr<Connection> connection, std::string frame) {
  const bool sent = co_await connection->send(std::move(frame));
  std::optional<std::string> answer = co_await read_response(connection);
  co_return sent && answer.has_value();
}

// `count` frames queued back to back, then their answers.
asio::awaitable<bool> burst(std::shared_ptr<Connection> connection, std::vector<std::string> frames) {
  for (auto& frame : frames) connection->send_nowait(std::move(frame));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::optional<std::string> answer = co_await read_response(connection);
    if (!answer) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> close_connection(std::shared_ptr<Connection> connection) {
  co_await connection->close();
  co_return true;
}

// The engine's command server on its own loop thread and one host connection,
// keyed and bound, with the log path set as the host sets it.
class Bench {
 public:
  explicit Bench(bool with_log) {
    conf::process_config::reset_for_tests();
    lib::log_util::reset_for_tests();
    char pattern[] = "/tmp/command_bench_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
    log_dir_ = pattern;

    server_ = process::server::Server::create("127.0.0.1");
    server_->timing.poll_interval = 10ms;
    server_->read_proof = [] {
      return std::to_string(static_cast<std::int64_t>(lib::time_util::local_seconds())) + ENGINE_CHECK_KEY;
    };
    server_->write_line = [](const std::string&) {};
    server_->stop_process = [] {};
    std::optional<std::int64_t> port;
    LoopConfig::run_until_complete(
        [](std::shared_ptr<process::server::Server> server, std::optional<std::int64_t>& port) -> asio::awaitable<void> {
          port = co_await server->run();
        }(server_, port),
        std::make_shared<asio::io_context>());
    if (!port) throw std::runtime_error("the command server did not start");

    connection_ = drive(host_, lib::websocket::Client().connect("127.0.0.1", static_cast<std::uint16_t>(*port)));
    secret_ = random_bytes(16);
    iv_ = random_bytes(16);
    Json key = {{"method", "secret"}, {"secret", to_hex(secret_)}, {"iv", to_hex(iv_)}};
    const std::string public_pem = conf::process_config::get().public_key.get().value();
    Json exchange = {{"type", "data"},
                     {"id", 0},
                     {"attribute", "public"},
                     {"data", lib::base64::encode(lib::rsa_util::encrypt(lib::json_util::encode(key).value(), public_pem))},
                     {"connect_id", seal("bench-connect-id")}};
    const std::optional<std::string> answer = drive(host_, exchange_key(connection_, lib::json_util::encode(exchange).value()));
    if (!answer || lib::json_util::decode(*answer).value("success", false) != true) {
      throw std::runtime_error("key exchange refused");
    }
    if (with_log) {
      Json log_path = {{"type", "log_path"}, {"data", log_dir_}};
      drive(host_, connection_->send(lib::json_util::encode(log_path).value()));
    }
    command_data_ = seal(lib::json_util::encode(Json{{"method", "has_strategy"}}).value());
    // One command checked in full: the answer is the dispatch's own.
    const std::optional<std::string> first = drive(host_, exchange_key(connection_, frame()));
    const Json reply = first ? lib::json_util::decode(*first) : Json(nullptr);
    if (!reply.is_object() || reply.value("code", 0) != 10005) throw std::runtime_error("unexpected has_strategy answer");
  }

  ~Bench() {
    drive(host_, close_connection(connection_));
    connection_.reset();
    // The server loop ends the connection's client before the loop stops.
    std::this_thread::sleep_for(100ms);
    LoopConfig::run_coroutine_thread_safe(
        [](std::shared_ptr<process::server::Server> server) -> asio::awaitable<void> { co_await server->close(false); }(
            server_),
        server_->loop);
    std::this_thread::sleep_for(50ms);
    server_->shutdown();
    lib::log_util::flush_for(5s);
    lib::log_util::reset_for_tests();
    std::error_code ignored;
    std::filesystem::remove_all(log_dir_, ignored);
  }

  // The next command frame, with an id of its own.
  std::string frame() {
    return "{\"type\": \"data\", \"id\": " + std::to_string(++next_id_) + ", \"attribute\": \"private\", \"data\": \"" +
           command_data_ + "\"}";
  }

  asio::io_context& host() { return host_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::string seal(const std::string& text) const {
    return process::client::encrypt_private(text, secret_, iv_).value();
  }
  static asio::awaitable<std::optional<std::string>> exchange_key(std::shared_ptr<Connection> connection,
                                                                  std::string text) {
    co_await connection->send(std::move(text));
    co_return co_await read_response(connection);
  }

  std::string log_dir_;
  std::shared_ptr<process::server::Server> server_;
  asio::io_context host_;
  std::shared_ptr<Connection> connection_;
  std::string secret_;
  std::string iv_;
  std::string command_data_;
  std::int64_t next_id_ = 0;
};

// One command at a time; arg 1 writes the log lines as the engine does with a
// host, arg 0 leaves the log path unset (lines dropped), isolating the path.
void BM_CommandRoundTrip(benchmark::State& state) {
  Bench bench(state.range(0) != 0);
  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);
  for (auto _ : state) {
    std::string frame = bench.frame();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = drive(bench.host(), round_trip(bench.connection(), std::move(frame)));
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  bench::report_latencies(state, latencies_us);
}
BENCHMARK(BM_CommandRoundTrip)->Arg(1)->Arg(0)->UseRealTime();

// range(0) commands in flight on the one connection, with the log lines.
void BM_CommandsInFlight(benchmark::State& state) {
  Bench bench(true);
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::string> frames;
    frames.reserve(in_flight);
    for (std::size_t i = 0; i < in_flight; ++i) frames.push_back(bench.frame());
    if (!drive(bench.host(), burst(bench.connection(), std::move(frames)))) {
      state.SkipWithError("burst failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CommandsInFlight)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
