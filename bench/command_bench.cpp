// Command round trips over one keyed host connection: "has_strategy" frames
// (private form) sent to the in-process command server, which serves them on
// its own loop thread exactly as the engine does (frame loop, decryption,
// dispatch task, log lines, response), answered to a host client on this
// thread's loop. The in-process server measures the engine's own path without
// the test host's cross-thread hand-offs per call.
//
// The yardstick is a bare echo over the same websocket library, its server on
// a loop thread of its own too, timed in the same loop as the commands (one
// echo, then one command, each iteration), so a loaded machine slows both
// alike and the ratios hold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "host_session.h"
#include "lib/json_util.h"

namespace {

using bench::drive;
using bench::HostSession;
using lib::Json;
using lib::websocket::Connection;

// `count` frames queued back to back, then their answers.
asio::awaitable<bool> burst(std::shared_ptr<Connection> connection, std::vector<std::string> frames) {
  for (auto& frame : frames) connection->send_nowait(std::move(frame));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::optional<std::string> answer = co_await bench::read_response(connection);
    if (!answer) co_return false;
  }
  co_return true;
}

// A host session that sends keyed has_strategy commands, each with an id of its own.
class Commands {
 public:
  Commands(asio::io_context& host, bool with_log) : session_(host, with_log) {
    command_data_ = session_.seal(lib::json_util::encode(Json{{"method", "has_strategy"}}).value());
    // One command checked in full: the answer is the dispatch's own.
    const std::optional<std::string> first =
        drive(host, bench::ask(session_.connection(), frame()));
    const Json reply = first ? lib::json_util::decode(*first) : Json(nullptr);
    if (!reply.is_object() || reply.value("code", 0) != 10005) throw std::runtime_error("unexpected has_strategy answer");
  }

  std::string frame() {
    return "{\"type\": \"data\", \"id\": " + std::to_string(++next_id_) + ", \"attribute\": \"private\", \"data\": \"" +
           command_data_ + "\"}";
  }
  const std::shared_ptr<Connection>& connection() const { return session_.connection(); }

 private:
  HostSession session_;
  std::string command_data_;
  std::int64_t next_id_ = 0;
};

// Microseconds one round trip took; negative when it failed.
template <class Read>
double timed_round_trip(asio::io_context& host, const std::shared_ptr<Connection>& connection, std::string frame,
                        Read read) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = drive(host, bench::round_trip(connection, std::move(frame), read));
  const auto end = std::chrono::steady_clock::now();
  return ok ? std::chrono::duration<double, std::micro>(end - start).count() : -1;
}

// One command at a time beside one echo at a time; arg 1 writes the log lines
// as the engine does with a host, arg 0 leaves the log path unset (lines
// dropped), isolating the path. Prints both rates, both p99s and the ratios
// of the command to the echo.
void BM_CommandVsEcho(benchmark::State& state) {
  asio::io_context host;
  Commands commands(host, state.range(0) != 0);
  bench::EchoServer echo(host);
  const std::string echo_text = "{\"type\": \"response\", \"id\": \"17\", \"success\": true, \"msg\": \"\"}";
  std::vector<double> command_us;
  std::vector<double> echo_us;
  command_us.reserve(1 << 20);
  echo_us.reserve(1 << 20);
  double command_total = 0;
  double echo_total = 0;
  for (auto _ : state) {
    const double e = timed_round_trip(host, echo.connection(), echo_text, bench::read_any);
    const double c = timed_round_trip(host, commands.connection(), commands.frame(), bench::read_response);
    if (e < 0 || c < 0) {
      state.SkipWithError("round trip failed");
      break;
    }
    echo_us.push_back(e);
    command_us.push_back(c);
    echo_total += e;
    command_total += c;
  }
  state.SetItemsProcessed(state.iterations());
  if (command_us.empty()) return;
  const double n = static_cast<double>(command_us.size());
  const double command_rate = n / (command_total * 1e-6);
  const double echo_rate = n / (echo_total * 1e-6);
  const double command_p99 = bench::quantile(command_us, 0.99);
  const double echo_p99 = bench::quantile(echo_us, 0.99);
  state.counters["command_per_s"] = command_rate;
  state.counters["echo_per_s"] = echo_rate;
  state.counters["rate_ratio"] = command_rate / echo_rate;
  state.counters["command_p99_us"] = command_p99;
  state.counters["echo_p99_us"] = echo_p99;
  state.counters["p99_ratio"] = command_p99 / echo_p99;
}
BENCHMARK(BM_CommandVsEcho)->Arg(1)->Arg(0)->UseRealTime();

// range(0) commands in flight on the one connection, with the log lines.
void BM_CommandsInFlight(benchmark::State& state) {
  asio::io_context host;
  Commands commands(host, true);
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::string> frames;
    frames.reserve(in_flight);
    for (std::size_t i = 0; i < in_flight; ++i) frames.push_back(commands.frame());
    if (!drive(host, burst(commands.connection(), std::move(frames)))) {
      state.SkipWithError("burst failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CommandsInFlight)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
