// Many spot DCAs in one engine against spot grids in another: two shipped
// engine binaries, each launched and keyed by the test host on a simulated
// exchange of its own, one pair per strategy. One runs `--dcas` spot DCAs, the
// other `--grids` spot grids of `--levels` levels, the yardstick measured in
// the same run, over the same span, on the same price stream: a loaded
// machine slows both alike. Every DCA buys its first order at market, then
// rests its take-profit and its ladder of `--dca-levels` buys; the prices move
// as in spot_grid_bench (bench::GridPath, the grids' path), which stays above
// the highest ladder level and below the take-profit, so nothing fills while
// measuring.
//
// Figures: CPU time of each engine (the scheduler's count) per strategy per second
// and their ratio (DCA over grid); the requests the DCA engine asks the host
// to answer per main-loop pass of one strategy, by operation, and apart from
// them the reports it sends (profit reports, logs: no answer is waited on);
// the memory of both engines.
//
//   build/bench/spot_dca_bench                 # 500 DCAs and 500 grids, about six minutes
//   build/bench/spot_dca_bench --quick         # 20 and 20 for 21 s, about a minute: rough figures
//   options: --dcas=N --grids=N --levels=N --dca-levels=N --rate=R --seconds=S --quick --no-log
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dao_v2/strategy/dca/base_dca.h"
#include "sim_engine.h"

namespace {

using bench::book_of;
using bench::ProcessSample;
using bench::sample;
using bench::seconds_between;
using bench::SimEngine;
using lib::Json;
using namespace std::chrono_literals;

// The goals, printed beside the figures.
constexpr double GOAL_CPU_RATIO = 1;
constexpr double GOAL_REQUESTS_PER_PASS = 0.2;

// Every DCA: a first buy and ladder levels of 10 USDT each, the levels 5 %
// apart below the first fill, the take-profit 5 % above the average. The
// grids' path swings by 2 % around 155, so neither side is reached.
constexpr double ORDER_TRADE = 10;
constexpr double PRICE_RATIO = 0.05;
constexpr double PROFIT_RATIO = 0.05;

// Two of a DCA's ladder checks (each 7 passes of 3 s).
constexpr double SLICE_SECONDS = 42;

// Longer than a DCA's ladder check (20 s), which places what is still missing.
constexpr auto DCA_LAYOUT_QUIET = std::chrono::seconds(25);
constexpr auto LAYOUT_LIMIT = std::chrono::seconds(300);

struct Options {
  int dcas = 500;
  int grids = 500;
  int levels = 10;
  int dca_levels = 10;
  double rate = 1;  // price rounds per second
  // Two rounds of the DCA's slowest queries (the take-profit and the top
  // ladder level, each once per 6 ladder checks of 21 s), so that the span
  // catches as many of them as a long run would.
  double seconds = 252;
  bool log = true;
  int in_flight = 50;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: spot_dca_bench [--dcas=N] [--grids=N] [--levels=N] [--dca-levels=N] [--rate=R] [--seconds=S] "
               "[--quick] [--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--dcas") {
      options.dcas = std::atoi(value.c_str());
    } else if (key == "--grids") {
      options.grids = std::atoi(value.c_str());
    } else if (key == "--levels") {
      options.levels = std::atoi(value.c_str());
    } else if (key == "--dca-levels") {
      options.dca_levels = std::atoi(value.c_str());
    } else if (key == "--rate") {
      options.rate = std::atof(value.c_str());
    } else if (key == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (key == "--quick") {
      options.dcas = 20;
      options.grids = 20;
      options.seconds = 21;
    } else if (key == "--no-log") {
      options.log = false;
    } else {
      return false;
    }
    return true;
  });
  if (!read || options.dcas <= 0 || options.grids <= 0 || options.levels < 2 || options.dca_levels < 1 ||
      options.rate <= 0 || options.seconds <= 0) {
    usage();
  }
  return options;
}

std::vector<Json> dca_commands(const Options& options) {
  std::vector<Json> out;
  for (int dca = 0; dca < options.dcas; ++dca) {
    out.push_back(Json{{"method", "strategy"},
                       {"strategy_type", "dca"},
                       {"strategy_id", "bench-dca-" + std::to_string(dca)},
                       {"identifier", SimEngine::identifier_of(dca)},
                       {"api_key_id", "bench-key"},
                       {"firstTrade", ORDER_TRADE},
                       {"dcaTrade", ORDER_TRADE},
                       {"dcaTradeMul", 1},
                       {"dcaNumber", options.dca_levels},
                       {"priceRatio", PRICE_RATIO},
                       {"priceRatioMul", 1},
                       {"profitRatio", PROFIT_RATIO},
                       {"triggerType", ""},
                       {"signalType", ""},
                       {"addSignalType", ""}});
  }
  return out;
}

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        dca_engine_(dca_engine_options(options_, grids_.path())),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&dca_engine_, &grid_engine_}) {}

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("spot DCA bench: %d DCAs x %d ladder levels against %d grids x %d levels, one pair each, two engine "
                "processes\n",
                options_.dcas, options_.dca_levels, options_.grids, options_.levels);
    if (!dca_engine_.start() || !grid_engine_.start()) return 1;
    const ProcessSample dca_empty = sample(dca_engine_.pid());
    const ProcessSample grid_empty = sample(grid_engine_.pid());

    // Prices flow from the start: the first orders and the grids take the price they have seen.
    stream_.start(options_.rate);
    const auto layout_start = bench::Clock::now();
    if (!dca_engine_.open(dca_commands(options_), options_.in_flight, "DCA")) return 1;
    if (!grid_engine_.open(grids_.commands(), options_.in_flight, "grid")) return 1;
    // Each DCA rests its take-profit and every ladder level; each grid a level
    // on every price of its range but the one nearest the market.
    const auto dca_orders = static_cast<std::size_t>(options_.dcas) * (options_.dca_levels + 1);
    const auto grid_orders = static_cast<std::size_t>(options_.grids) * options_.levels;
    auto dca_settled = std::async(std::launch::async, [this, dca_orders, layout_start] {
      dca_engine_.wait_settled(DCA_LAYOUT_QUIET, LAYOUT_LIMIT, dca_orders);
      return bench::seconds_since(layout_start);
    });
    grid_engine_.wait_settled(bench::SpotGrids::LAYOUT_QUIET, LAYOUT_LIMIT, grid_orders);
    const double grid_layout_s = bench::seconds_since(layout_start);
    const double dca_layout_s = dca_settled.get();
    std::printf("layout, load %s:\n", bench::load_average().c_str());
    std::printf("  DCAs settled in %.1f s: %s, %zu fills; placements refused: %s\n", dca_layout_s,
                book_of(dca_engine_, options_.dcas).c_str(), dca_engine_.exchange().fills().size(),
                dca_engine_.refusals().c_str());
    std::printf("  grids settled in %.1f s: %s; placements refused: %s\n", grid_layout_s,
                book_of(grid_engine_, options_.grids).c_str(), grid_engine_.refusals().c_str());
    const ProcessSample dca_laid = sample(dca_engine_.pid());
    const ProcessSample grid_laid = sample(grid_engine_.pid());

    // ---- the span measured: both engines at once, the stream going on
    std::this_thread::sleep_for(2s);
    const std::size_t dca_fills_a = dca_engine_.exchange().fills().size();
    const std::size_t grid_fills_a = grid_engine_.exchange().fills().size();
    const bench::RequestCounts asked_a = dca_engine_.asked();
    const std::int64_t requests_a = dca_engine_.requests();
    const bench::RequestCounts reports_a = dca_engine_.reports();
    const std::int64_t grid_requests_a = grid_engine_.requests();
    const std::int64_t rounds_a = stream_.rounds();
    const ProcessSample dca_a = sample(dca_engine_.pid());
    const ProcessSample grid_a = sample(grid_engine_.pid());
    // In slices, each printed as it ends: how far the figures wander in one run.
    std::printf("\nslices of the span: CPU per strategy per second (DCA, grid, ratio), DCA requests per pass\n");
    ProcessSample dca_b = dca_a;
    ProcessSample grid_b = grid_a;
    for (double left = options_.seconds; left > 0; left -= SLICE_SECONDS) {
      const ProcessSample dca_from = dca_b;
      const ProcessSample grid_from = grid_b;
      const std::int64_t requests_from = dca_engine_.requests();
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, SLICE_SECONDS)));
      dca_b = sample(dca_engine_.pid());
      grid_b = sample(grid_engine_.pid());
      const double dca_slice = bench::run_per_second(dca_from, dca_b) * 1e6 / options_.dcas;
      const double grid_slice = bench::run_per_second(grid_from, grid_b) * 1e6 / options_.grids;
      const double slice_passes =
          options_.dcas * seconds_between(dca_from, dca_b) / dao_v2::strategy::dca::base_dca::PASS_SECONDS;
      std::printf("  %6.1f s: %.2f us, %.2f us, %.2f; %.3f\n", seconds_between(dca_a, dca_b), dca_slice, grid_slice,
                  grid_slice > 0 ? dca_slice / grid_slice : 0,
                  static_cast<double>(dca_engine_.requests() - requests_from) / slice_passes);
    }
    const std::int64_t rounds = stream_.rounds() - rounds_a;
    const std::int64_t requests = dca_engine_.requests() - requests_a;
    const bench::RequestCounts reports_b = dca_engine_.reports();
    const std::int64_t grid_requests = grid_engine_.requests() - grid_requests_a;
    const bench::RequestCounts asked_b = dca_engine_.asked();
    const std::size_t dca_fills = dca_engine_.exchange().fills().size() - dca_fills_a;
    const std::size_t grid_fills = grid_engine_.exchange().fills().size() - grid_fills_a;
    const std::string load = bench::load_average();
    stream_.stop();

    // ---- the figures
    const double span = seconds_between(dca_a, dca_b);
    const double dca_us = bench::run_per_second(dca_a, dca_b) * 1e6 / options_.dcas;
    const double grid_us = bench::run_per_second(grid_a, grid_b) * 1e6 / options_.grids;
    const double ratio = grid_us > 0 ? dca_us / grid_us : 0;
    const double passes = options_.dcas * span / dao_v2::strategy::dca::base_dca::PASS_SECONDS;
    const double per_pass = static_cast<double>(requests) / passes;

    std::printf("\nmeasured %.1f s at %.2f price rounds per second (%lld rounds), load %s; fills: %zu DCA, %zu grid%s\n",
                span, static_cast<double>(rounds) / span, static_cast<long long>(rounds), load.c_str(), dca_fills,
                grid_fills, dca_fills + grid_fills > 0 ? " (the price path reached an order)" : "");
    std::printf("\nengine CPU time per strategy per second:\n");
    std::printf("  DCA:  %.2f us (%.4f CPU s per s for %d; utime + stime %.2f s)\n", dca_us,
                dca_us * options_.dcas / 1e6, options_.dcas, dca_b.cpu_seconds - dca_a.cpu_seconds);
    std::printf("  grid: %.2f us (%.4f CPU s per s for %d; utime + stime %.2f s)\n", grid_us,
                grid_us * options_.grids / 1e6, options_.grids, grid_b.cpu_seconds - grid_a.cpu_seconds);
    std::printf("  ratio DCA / grid: %.2f (goal %.0f or less: %s)\n", ratio, GOAL_CPU_RATIO,
                ratio <= GOAL_CPU_RATIO ? "met" : "missed");
    std::printf("\nhost requests of the DCA engine while nothing fills, per main-loop pass of one DCA (%.0f passes):\n",
                passes);
    std::printf("  %.3f requests (goal %.1f or less: %s), by operation: %s\n", per_pass, GOAL_REQUESTS_PER_PASS,
                per_pass <= GOAL_REQUESTS_PER_PASS ? "met" : "missed",
                bench::counts_per(asked_a, asked_b, passes, "%s%s %.3f").c_str());
    // Reports ask for no answer the engine waits on; they are counted apart.
    std::printf("  reports sent beside them: %s\n", bench::counts_per(reports_a, reports_b, passes, "%s%s %.3f").c_str());
    std::printf("  (the grid engine: %.3f requests per grid per second)\n",
                static_cast<double>(grid_requests) / options_.grids / span);
    std::printf("\nmemory of the DCA engine:\n");
    bench::print_memory(dca_empty, dca_laid, dca_b, options_.dcas, "DCA", "strategies", std::nullopt);
    std::printf("memory of the grid engine:\n");
    bench::print_memory(grid_empty, grid_laid, grid_b, options_.grids, "grid", "strategies", std::nullopt);
    return 0;
  }

 private:
  static SimEngine::Options dca_engine_options(const Options& options, bench::GridPath path) {
    SimEngine::Options out;
    out.pairs = options.dcas;
    // One account for all DCAs, with more than all their rounds invest.
    out.quote_balance = ORDER_TRADE * (options.dca_levels + 1) * options.dcas * 4;
    out.price_at = [path](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-spot-dca";
    out.log = options.log;
    return out;
  }

  Options options_;
  bench::SpotGrids grids_;
  SimEngine dca_engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "spot DCA bench"); }
