// Helpers shared by the benchmarks of the engine's connections.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace bench {

// Turns a loop by hand until one coroutine has finished, for benchmarks whose
// loop is kept busy by a connection's read loop.

template <class T>
T drive(boost::asio::io_context& context, boost::asio::awaitable<T> coroutine) {
  std::optional<T> result;
  bool done = false;
  boost::asio::co_spawn(
      context,
      [](boost::asio::awaitable<T> inner, std::optional<T>& result, bool& done) -> boost::asio::awaitable<void> {
        result = co_await std::move(inner);
        done = true;
      }(std::move(coroutine), result, done),
      boost::asio::detached);
  while (!done) context.run_one();
  return std::move(*result);
}

// Reports the items done and the median and 99th percentile of the latencies.
inline void report_latencies(benchmark::State& state, std::vector<double>& latencies_us) {
  state.SetItemsProcessed(state.iterations());
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

}  // namespace bench
