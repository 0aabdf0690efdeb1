// Round trips of one small text frame over one connection: the client on this
// thread's loop, an echo server on a loop thread of its own. The bare figure
// against which the command round trip of the server is compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "bench_util.h"
#include "conf/loop_config.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"

namespace {

using conf::loop_config::LoopConfig;
using lib::websocket::Connection;

asio::awaitable<void> echo(std::shared_ptr<Connection> connection) {
  for (;;) {
    std::optional<std::string> text = co_await connection->read();
    if (!text) break;
    co_await connection->send(std::move(*text));
  }
}

using bench::drive;

asio::awaitable<bool> round_trip(std::shared_ptr<Connection> connection, std::string text) {
  const bool sent = co_await connection->send(std::move(text));
  std::optional<std::string> answer = co_await connection->read();
  co_return sent && answer.has_value();
}

asio::awaitable<bool> close_connection(std::shared_ptr<Connection> connection) {
  co_await connection->close();
  co_return true;
}

void BM_WebsocketRoundTrip(benchmark::State& state) {
  auto [server_loop, server_thread] = LoopConfig::new_thread_loop();
  auto server = std::make_unique<lib::websocket::Server>(server_loop->get_executor(), echo);
  const std::uint16_t port = server->listen("127.0.0.1", 0);

  asio::io_context context;
  std::shared_ptr<Connection> connection =
      drive(context, lib::websocket::Client().connect("127.0.0.1", port));
  const std::string text = "{\"type\": \"response\", \"id\": \"17\", \"success\": true, \"msg\": \"\"}";

  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = drive(context, round_trip(connection, text));
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  bench::report_latencies(state, latencies_us);

  drive(context, close_connection(connection));
  connection.reset();
  std::promise<void> dropped;
  asio::post(*server_loop, [&] {
    server.reset();
    dropped.set_value();
  });
  dropped.get_future().wait();
  asio::post(*server_loop, [l = server_loop.get()] { l->stop(); });
  server_thread.join();
}
BENCHMARK(BM_WebsocketRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
