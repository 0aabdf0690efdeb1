// Many spot grids in one engine: the shipped engine binary, launched and
// keyed by the test host, runs `--grids` spot grids of `--levels` levels on
// the simulated exchange, one pair per grid by default (every update then
// reaches every grid through a pair of its own, and each update frame carries
// every pair: the most market-data work per grid). Once every grid has laid
// out its orders, the prices move in a steady stream of update rounds (each
// round moves every pair once and publishes ticker, book and trades), kept
// between two levels so that nothing fills and the figures are those of the
// price path alone. It measures the engine process from the outside: resident
// memory (VmRSS, VmHWM) and CPU time (utime + stime) per update per grid, at
// each rate of `--rates` and with no updates at all.
//
// The yardstick, measured in this process in the same run, is the least work
// any engine must do with one pair's share of an update: parsing the round's
// three frames as they were published and converting every value in them to
// a number, divided by the pairs. A loaded machine slows both alike.
//
//   build/bench/spot_grid_bench                       # 1000 grids, a few minutes
//   build/bench/spot_grid_bench --grids=50 --seconds=5  # a quick run
//   SPOT_GRID_BENCH_GRIDS=50 build/bench/spot_grid_bench
//   options: --grids=N --pairs=N --levels=N --rates=1,4 --seconds=S --idle=S --no-log
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


#include "sim_engine.h"
#include "yardstick.h"

namespace {

using bench::Clock;
using bench::ProcessSample;
using bench::sample;
using bench::seconds_between;
using bench::seconds_since;
using bench::load_average;
using bench::SimEngine;
using lib::Json;
using namespace std::chrono_literals;

// The goals, printed beside the figures.
constexpr double GOAL_MEMORY_MB = 500;
constexpr double GOAL_US_PER_GRID_UPDATE = 2;

constexpr auto LAYOUT_LIMIT = std::chrono::seconds(300);

struct Options {
  int grids = 1000;
  int pairs = 0;  // 0: one per grid
  int levels = 10;
  // Rounds per second; with a thousand pairs the simulated exchange itself
  // keeps up with about four.
  std::vector<double> rates{1, 4};
  // Whole multiples of the grids' own periods (the 10 s order check, the 30 s
  // profit report), so that no phase catches more of them than another.
  double seconds = 30;
  double idle_seconds = 30;
  bool log = true;
  int in_flight = 50;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: spot_grid_bench [--grids=N] [--pairs=N] [--levels=N] [--rates=R1,R2,...] [--seconds=S] "
               "[--idle=S] [--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  if (const char* grids = std::getenv("SPOT_GRID_BENCH_GRIDS")) options.grids = std::atoi(grids);
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--grids") {
      options.grids = std::atoi(value.c_str());
    } else if (key == "--pairs") {
      options.pairs = std::atoi(value.c_str());
    } else if (key == "--levels") {
      options.levels = std::atoi(value.c_str());
    } else if (key == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (key == "--idle") {
      options.idle_seconds = std::atof(value.c_str());
    } else if (key == "--rates") {
      options.rates.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        if (std::atof(item.c_str()) > 0) options.rates.push_back(std::atof(item.c_str()));
      }
    } else if (key == "--no-log") {
      options.log = false;
    } else {
      return false;
    }
    return true;
  });
  if (!read || options.grids <= 0 || options.levels < 2 || options.rates.empty() || options.seconds <= 0) usage();
  if (options.pairs <= 0 || options.pairs > options.grids) options.pairs = options.grids;
  return options;
}


// ---- the bench

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.pairs, options_.levels},
        path_(grids_.path()),
        engine_(grids_.engine("bench-spot-grid", options_.log)),
        stream_({&engine_}) {}

  int run() {
    std::printf("spot grid bench: %d grids x %d levels on %d pairs, one engine process\n", options_.grids,
                options_.levels, options_.pairs);
    if (!engine_.start()) return 1;
    // The engine without grids: its own timers and connections.
    const ProcessSample base_a = sample(engine_.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.idle_seconds));
    const ProcessSample empty = sample(engine_.pid());
    const double base_cpu_per_s = (empty.cpu_seconds - base_a.cpu_seconds) / seconds_between(base_a, empty);
    std::printf("engine pid %d up: VmRSS %.1f MB, %.4f CPU s per s without grids\n", static_cast<int>(engine_.pid()),
                empty.rss_mb, base_cpu_per_s);

    // Prices flow from the start: a grid lays out on the price it has seen.
    stream_.start(1.0);
    const auto layout_start = Clock::now();
    if (!engine_.open(grids_.commands(), options_.in_flight, "grid")) return 1;
    const std::size_t open_orders = engine_.wait_settled(bench::SpotGrids::LAYOUT_QUIET, LAYOUT_LIMIT);
    std::size_t buys = 0;
    for (const support::SimOrder& order : engine_.exchange().open_orders()) buys += order.side == "buy" ? 1 : 0;
    const double layout_s = seconds_since(layout_start);
    stream_.stop();
    const ProcessSample laid = sample(engine_.pid());
    std::printf("layout: %d grids answered and laid out in %.1f s, %zu open orders (%.1f per grid; %zu buys, %zu "
                "sells), load %s\n",
                options_.grids, layout_s, open_orders, static_cast<double>(open_orders) / options_.grids, buys,
                open_orders - buys, load_average().c_str());
    std::printf("  placements refused: %s\n", engine_.refusals().c_str());

    const double yard_before = yardstick();
    const std::size_t fills_before = engine_.exchange().fills().size();

    // No updates: what the grids' own timers cost.
    std::this_thread::sleep_for(1s);
    const auto idle_asked_a = engine_.asked();
    const ProcessSample idle_a = sample(engine_.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.idle_seconds));
    const ProcessSample idle_b = sample(engine_.pid());
    const double idle_cpu_per_s = (idle_b.cpu_seconds - idle_a.cpu_seconds) / seconds_between(idle_a, idle_b);
    const std::string idle_requests = bench::counts_per(idle_asked_a, engine_.asked(), seconds_between(idle_a, idle_b));

    struct Phase {
      double rate = 0;
      double achieved = 0;
      std::int64_t rounds = 0;
      double cpu_per_s = 0;
      double us_per_grid_update = 0;
      std::string load;
      std::string requests;
      double rss_mb = 0;
    };
    std::vector<Phase> phases;
    for (const double rate : options_.rates) {
      stream_.start(rate);
      std::this_thread::sleep_for(2s);  // settles into the rate
      const auto asked_a = engine_.asked();
      const std::int64_t rounds_a = stream_.rounds();
      const ProcessSample a = sample(engine_.pid());
      std::this_thread::sleep_for(std::chrono::duration<double>(options_.seconds));
      const ProcessSample b = sample(engine_.pid());
      const std::int64_t rounds_b = stream_.rounds();
      Phase phase;
      phase.requests = bench::counts_per(asked_a, engine_.asked(), seconds_between(a, b));
      phase.rss_mb = b.rss_mb;
      phase.load = load_average();
      stream_.stop();
      phase.rate = rate;
      phase.rounds = rounds_b - rounds_a;
      const double elapsed = seconds_between(a, b);
      phase.achieved = static_cast<double>(phase.rounds) / elapsed;
      phase.cpu_per_s = (b.cpu_seconds - a.cpu_seconds) / elapsed;
      if (phase.rounds > 0) {
        phase.us_per_grid_update =
            (b.cpu_seconds - a.cpu_seconds) * 1e6 / (static_cast<double>(phase.rounds) * options_.grids);
      }
      phases.push_back(phase);
    }
    const std::size_t fills_measured = engine_.exchange().fills().size() - fills_before;
    const double yard_after = yardstick();
    const ProcessSample end = sample(engine_.pid());

    // ---- the figures
    const double yard_ns = std::min(yard_before, yard_after);
    std::printf("\nmemory of the engine process:\n");
    bench::print_memory(empty, laid, end, options_.grids, "grid", "grids", GOAL_MEMORY_MB);
    std::printf("\nyardstick (parse + number conversion of one pair's share of a round's frames): %.3f us "
                "(%.3f before, %.3f after)\n",
                yard_ns / 1000, yard_before / 1000, yard_after / 1000);
    std::printf("\nengine CPU time:\n");
    std::printf("  no grids (%.0f s): %.4f CPU s per s\n", options_.idle_seconds, base_cpu_per_s);
    std::printf("  grids, no updates (%.0f s): %.3f CPU s per s, %.2f us per grid per second above no grids\n",
                options_.idle_seconds, idle_cpu_per_s, (idle_cpu_per_s - base_cpu_per_s) * 1e6 / options_.grids);
    std::printf("         requests per second: %s\n", idle_requests.c_str());
    for (const Phase& p : phases) {
      std::printf("  %5.1f rounds/s (%.2f achieved, %lld rounds, load %s): %.3f CPU s per s, "
                  "%.2f us per update per grid = %.1f yardsticks (goal under %.0f us: %s)\n",
                  p.rate, p.achieved, static_cast<long long>(p.rounds), p.load.c_str(), p.cpu_per_s,
                  p.us_per_grid_update, p.us_per_grid_update * 1000 / yard_ns, GOAL_US_PER_GRID_UPDATE,
                  p.us_per_grid_update < GOAL_US_PER_GRID_UPDATE ? "met" : "missed");
      // What the updates add beyond the timers, per update per grid.
      if (p.rounds > 0 && p.achieved > 0) {
        const double marginal = (p.cpu_per_s - idle_cpu_per_s) * 1e6 / (p.achieved * options_.grids);
        std::printf("         of which the updates themselves (above no updates): %.2f us = %.1f yardsticks\n",
                    marginal, marginal * 1000 / yard_ns);
      }
      std::printf("         requests per second: %s; VmRSS at the end %.1f MB\n", p.requests.c_str(), p.rss_mb);
    }
    if (phases.size() >= 2 && phases.back().achieved > phases.front().achieved) {
      const Phase& lo = phases.front();
      const Phase& hi = phases.back();
      const double slope = (hi.cpu_per_s - lo.cpu_per_s) * 1e6 / ((hi.achieved - lo.achieved) * options_.grids);
      std::printf("  one more update per grid, from the slope between %.1f and %.1f rounds/s: %.2f us = %.1f yardsticks\n",
                  lo.achieved, hi.achieved, slope, slope * 1000 / yard_ns);
    }
    std::printf("  frames the engine sent the host: %zu; fills while measuring: %zu%s; machine load now %s\n",
                engine_.host().frame_count(), fills_measured, fills_measured ? " (the price path reached a level)" : "",
                load_average().c_str());
    return 0;
  }

  ~Bench() { stream_.stop(); }

 private:
  // The round's frames as the feed publishes them, kept for the yardstick.
  double yardstick() {
    support::SimExchange& exchange = engine_.exchange();
    for (int p = 0; p < options_.pairs; ++p) {
      exchange.set_price(SimEngine::identifier_of(p), path_.at(p, ++yard_round_));
    }
    return bench::round_yardstick_ns_per_pair(exchange, options_.pairs);
  }

  Options options_;
  bench::SpotGrids grids_;
  bench::GridPath path_;
  SimEngine engine_;
  bench::PriceStream stream_;
  std::int64_t yard_round_ = 1000000;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "spot grid bench"); }
