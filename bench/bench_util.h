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

// The q-quantile of the values (sorted in place); 0 for none.
inline double quantile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// Reports the items done and the median and 99th percentile of the latencies.
inline void report_latencies(benchmark::State& state, std::vector<double>& latencies_us) {
  state.SetItemsProcessed(state.iterations());
  if (latencies_us.empty()) return;
  state.counters["p50_us"] = quantile(latencies_us, 0.50);
  state.counters["p99_us"] = quantile(latencies_us, 0.99);
}

}  // namespace bench
