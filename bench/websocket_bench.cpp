// Round trips of one small text frame over one connection: the client on this
// thread's loop, an echo server on a loop thread of its own. The bare figure
// against which the command round trip of the server is compared (the command
// benchmark times it again beside its commands).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "host_session.h"

namespace {

void BM_WebsocketRoundTrip(benchmark::State& state) {
  asio::io_context context;
  bench::EchoServer echo(context);
  const std::string text = "{\"type\": \"response\", \"id\": \"17\", \"success\": true, \"msg\": \"\"}";

  std::vector<double> latencies_us;
  latencies_us.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = bench::drive(context, bench::round_trip(echo.connection(), text, bench::read_any));
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  bench::report_latencies(state, latencies_us);
}
BENCHMARK(BM_WebsocketRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
