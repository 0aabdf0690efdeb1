// What the pause of a strategy's loop costs when the pass has nothing to do:
// a thousand loops on one io_context, each pausing 10 ms between empty passes.
// BarePause, a plain timer per loop, is the yardstick; the others are the
// engine's stoppable pauses (CoarseSleep on the clock's own wait, ChildSleep
// through a wait given by the caller, which runs as a child task) and the
// strategy runtime's loop. The counter "cpu_ns_per_pass" is the thread's CPU
// time over the passes of all loops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/periodic.h"
#include "lib/time_util.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr int LOOPS = 1000;
constexpr auto PERIOD = 10ms;
constexpr auto RUN_FOR = 200ms;

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Counts {
  std::int64_t passes = 0;
};

// Runs `start(context, stop_token, counts)` for every loop, then the context
// for RUN_FOR, and reports the CPU time per pass.
template <class Start>
void measure(benchmark::State& state, Start start) {
  for (auto _ : state) {
    state.PauseTiming();
    asio::io_context context;
    // A stop source each, as every strategy has its own run flag.
    std::vector<lib::periodic::StopSource> stops(LOOPS);
    Counts counts;
    for (auto& stop : stops) start(context, stop.token(), counts);
    context.run_for(20ms);  // every loop in its first pause
    counts.passes = 0;
    state.ResumeTiming();
    const double before = thread_cpu_ns();
    context.run_for(RUN_FOR);
    const double used = thread_cpu_ns() - before;
    state.PauseTiming();
    state.counters["cpu_ns_per_pass"] = used / static_cast<double>(counts.passes ? counts.passes : 1);
    state.counters["passes"] = static_cast<double>(counts.passes);
    for (auto& stop : stops) stop.request_stop();
    context.run_for(50ms);
    state.ResumeTiming();
  }
}

asio::awaitable<void> bare(Counts& counts) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(PERIOD);
    co_await timer.async_wait(asio::use_awaitable);
    ++counts.passes;
  }
}

asio::awaitable<void> coarse(lib::periodic::StopToken token, Counts& counts) {
  for (;;) {
    const bool slept = co_await lib::periodic::sleep_coarse(PERIOD, token);
    if (!slept) co_return;
    ++counts.passes;
  }
}

asio::awaitable<void> child(lib::periodic::StopToken token, Counts& counts) {
  lib::periodic::Wait wait = [](std::chrono::milliseconds d) { return lib::time_util::wait_coarse(d); };
  for (;;) {
    const bool slept = co_await lib::periodic::sleep_for(PERIOD, token, wait);
    if (!slept) co_return;
    ++counts.passes;
  }
}

void ChildSleep(benchmark::State& state) {
  measure(state, [](asio::io_context& context, lib::periodic::StopToken token, Counts& counts) {
    asio::co_spawn(context, child(token, counts), asio::detached);
  });
}
BENCHMARK(ChildSleep)->Unit(benchmark::kMillisecond)->Iterations(5);

void BarePause(benchmark::State& state) {
  measure(state, [](asio::io_context& context, lib::periodic::StopToken, Counts& counts) {
    asio::co_spawn(context, bare(counts), asio::detached);
  });
}

void CoarseSleep(benchmark::State& state) {
  measure(state, [](asio::io_context& context, lib::periodic::StopToken token, Counts& counts) {
    asio::co_spawn(context, coarse(token, counts), asio::detached);
  });
}

void RuntimeLoop(benchmark::State& state) {
  measure(state, [](asio::io_context& context, lib::periodic::StopToken token, Counts& counts) {
    namespace lo = dao_v2::strategy::runtime::loop_owner;
    lo::Loop loop;
    loop.name = "bench";
    loop.period = PERIOD;
    loop.grain = lo::Grain::coarse;
    lo::Flag flag{[token] { return !token.stop_requested(); }, [token] { return token; }};
    lib::periodic::Pass pass = [&counts]() -> asio::awaitable<void> {
      ++counts.passes;
      co_return;
    };
    asio::co_spawn(context, lo::run(lo::Hold([] {}), std::move(loop), std::move(flag), std::move(pass)),
                   asio::detached);
  });
}

}  // namespace

BENCHMARK(BarePause)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CoarseSleep)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RuntimeLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
