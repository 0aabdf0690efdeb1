// Margin-to-swap hedges in one engine against spot grids in another: two
// shipped engine binaries, each launched and keyed by the test host on a
// simulated exchange of its own, all moved by the grids' price path
// (bench::GridPath) in the same rounds, books published every round. Every
// hedge is the Binance reverse margin-to-swap hedge the "3step" runner
// builds: a spot pair of its own selling on the account's cross margin
// wallet (the primary leg) against that pair's USDT-margined perpetual
// buying (the secondary), so the engine watches two books per hedge. Both
// legs follow one price and the opening threshold (the margin pair 50 %
// above the perpetual) is never met: nothing is borrowed or placed, and
// every spread pass (one a second) sends its "ratio" frame and finds nothing
// to do. The grids, `--grids` of `--levels` levels, one pair each, run in the
// same span as the arbitrage bench's: a loaded machine slows both alike.
//
// Phases: both engines without strategies, then with every hedge in its
// spread loop and every grid laid out. A hedge's CPU time per pass is what
// the hedges add over their engine without strategies, per hedge, per spread
// pass.
//
// The goal is set against the spot grid bench's yardstick (bench/yardstick.h:
// parsing a round's frames and converting every value, per pair), measured in
// this process after the span, for the two pairs a hedge watches.
//
// Figures: CPU per hedge per pass in yardsticks and against two grids; the
// "ratio" frames and other reports per hedge per pass; the requests the
// hedges ask the host to answer; the messages their data server received;
// the memory of the hedge engine per hedge.
//
//   build/bench/hedge_bench           # 1000 hedges on 2000 pairs and 200 grids, about four minutes
//   build/bench/hedge_bench --quick   # 50 hedges and 20 grids, 20 s phases, about a minute
//   options: --hedges=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_engine.h"
#include "strategy_runs.h"
#include "yardstick.h"

namespace {

using bench::Runs;
using bench::SimEngine;
using bench::Span;
using lib::Json;
using namespace std::chrono_literals;

// The goal, printed beside the figures: a hedge's pass under four
// yardsticks of its two pairs.
constexpr double GOAL_RATIO = 4;
constexpr int YARDSTICK_PAIRS = 2;

// Spreads no price path of the bench reaches (the legs follow one price).
constexpr double OPEN_RATIO = 0.5;
constexpr double CLOSE_RATIO = 0.4;
// The budget of one hedge, in USDT, and of one round.
constexpr double TOTAL_TRADE = 1000;
constexpr double ONE_TRADE = 100;
constexpr int SWAP_LEVERAGE = 2;
// The hedge's spread pass runs once a second.
constexpr double PASS_SECONDS = 1;

constexpr auto RUNNING_LIMIT = std::chrono::seconds(300);

struct Options : bench::GridSideOptions {
  int hedges = 1000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: hedge_bench [--hedges=N] [--grids=N] [--levels=N] [--rate=R] [--seconds=S] [--quick] "
               "[--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--hedges") {
      options.hedges = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.hedges = 50;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.hedges <= 0 || !options.valid()) usage();
  return options;
}

std::string strategy_id_of(int index) { return "bench-hedge-" + std::to_string(index); }

// Opening in the high direction: the margin pair selling as the primary, its
// perpetual buying as the secondary.
Json creation(int index) {
  const Json primary{{"identifier", SimEngine::identifier_of(index)},
                     {"api_key_id", "bench-key"},
                     {"side", "ask"},
                     {"trade_type", "margin"},
                     {"price_type", "market"},
                     {"leverage", 1},
                     {"total_trade", TOTAL_TRADE}};
  const Json secondary{{"identifier", SimEngine::perpetual_of(index)},
                       {"api_key_id", "bench-key"},
                       {"side", "bid"},
                       {"price_type", "market"},
                       {"leverage", SWAP_LEVERAGE},
                       {"total_trade", TOTAL_TRADE}};
  return Json{{"method", "strategy"},
              {"strategy_type", "3step"},
              {"strategy_id", strategy_id_of(index)},
              {"op", "open"},
              {"open_ratio", OPEN_RATIO},
              {"close_ratio", CLOSE_RATIO},
              {"number", 1},
              {"trade", ONE_TRADE},
              {"total_trade", TOTAL_TRADE},
              {"primary", primary},
              {"secondary", secondary}};
}

// The reports of a method in a span, per strategy per pass.
double per_pass(const Span& span, const std::string& method, double passes) {
  const auto count = [&](const bench::RequestCounts& counts) {
    const auto found = counts.find(method);
    return found == counts.end() ? 0 : found->second;
  };
  return (count(span.reports_b) - count(span.reports_a)) / passes;
}

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        hedge_engine_(hedge_engine_options()),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&hedge_engine_, &grid_engine_}) {
    for (int p = 0; p < options_.hedges; ++p) {
      hedge_engine_.exchange().set_leverage(SimEngine::perpetual_of(p), SWAP_LEVERAGE);
    }
  }

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("hedge bench: %d margin-to-swap hedges on %d pairs in one engine against %d grids x %d levels, one "
                "pair each, two engine processes, books %.0f a second\n",
                options_.hedges, options_.hedges * 2, options_.grids, options_.levels, options_.rate);
    const std::optional<bench::Phases> phases = bench::run_phases(
        hedge_engine_, grid_engine_, stream_, grids_, options_, YARD_ROUND, runs_, "the hedge engine", "hedges",
        "the hedges in their spread loops, the grids laid out", [this] { return lay_out(); },
        [this] {
          return bench::books_watched(hedge_engine_, runs_, options_.hedges, SimEngine::perpetual_of, "perpetual",
                                      "hedges");
        });
    if (!phases) return 1;
    print_figures(*phases);
    return phases->watched ? 0 : 1;
  }

 private:
  // Rounds of the yardstick, far past the stream's.
  static constexpr std::int64_t YARD_ROUND = 1000001;

  SimEngine::Options hedge_engine_options() {
    SimEngine::Options out;
    out.pairs = options_.hedges;
    out.perpetuals = true;
    out.margin = true;
    // One account for all, margin and futures, with far more than their budgets.
    out.quote_balance = TOTAL_TRADE * options_.hedges * 4;
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-hedge";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) { runs_.see(frame); };
    return out;
  }

  // Creates the hedges and the grids, and waits until every hedge has sent a
  // "ratio" frame and every grid is laid out.
  bool lay_out() {
    std::vector<Json> creations;
    for (int i = 0; i < options_.hedges; ++i) creations.push_back(creation(i));
    std::optional<bench::Layout> layout =
        bench::lay_out_beside_grids(hedge_engine_, creations, grid_engine_, grids_, options_.in_flight, "hedge",
                                    runs_, [this] { return runs_.sent("ratio"); }, RUNNING_LIMIT);
    if (!layout) return false;
    const auto target = static_cast<std::size_t>(options_.hedges);
    std::printf("\nlayout, load %s:\n", bench::load_average().c_str());
    std::printf("  %d hedges created in %.1f s, %zu with their \"info\" record, %zu in their spread loops by %.1f s%s; "
                "%zu orders placed\n",
                options_.hedges, layout->created_s, runs_.sent("info"), layout->ready, layout->ready_s,
                layout->ready >= target ? "" : " (not all: the limit passed or one ended)",
                hedge_engine_.exchange().orders().size());
    const double grid_s = layout->grids_settled->get();
    std::printf("  grids settled in %.1f s: %s; placements refused: %s\n", grid_s,
                bench::book_of(grid_engine_, options_.grids).c_str(), grid_engine_.refusals().c_str());
    return runs_.none_ended("hedges") && layout->ready >= target;
  }

  void print_figures(const bench::Phases& phases) const {
    const Span& empty = phases.empty;
    const Span& all = phases.all;
    const double yard_ns = phases.yard_ns;
    const int n = options_.hedges;
    const double passes_per_second = 1 / PASS_SECONDS;
    const bench::PassCpu cpu(empty, all, n, passes_per_second, options_.grids, options_.rate, yard_ns,
                             YARDSTICK_PAIRS);
    cpu.print(yard_ns, "hedge", "a hedge's pass is its spread pass, once a second", GOAL_RATIO);
    const double per_s = all.seconds();
    const double passes = n * per_s * passes_per_second;
    std::printf("  \"ratio\" frames per hedge per pass: %.3f (one expected)\n", per_pass(all, "ratio", passes));
    std::printf("  reports per hedge per pass: %s\n",
                bench::counts_per(all.reports_a, all.reports_b, passes, "%s%s %.3f").c_str());
    const double added_requests = all.engine_requests / per_s - empty.engine_requests / empty.seconds();
    std::printf("  %.3f host requests per hedge per pass; by operation: %s\n", added_requests / n / passes_per_second,
                bench::counts_per(bench::all_of(all.asked_a), bench::all_of(all.asked_b), passes, "%s%s %.3f").c_str());
    std::printf("  messages to the data server in the measured %.0f s: %s\n", per_s,
                bench::counts_per(all.data_a, all.data_b, 1, "%s%s %.0f").c_str());
    std::printf("  orders placed by the hedges: %zu (none expected: no threshold is met)\n",
                hedge_engine_.exchange().orders().size());
    std::printf("  the engines without strategies: %.4f and %.4f CPU s per s\n", empty.engine_cpu(),
                empty.grid_cpu());

    std::printf("\nmemory of the hedge engine:\n");
    bench::print_memory(empty.engine_b, phases.laid, all.engine_b, n, "hedge", "strategies", std::nullopt);
    std::printf("memory of the grid engine:\n");
    bench::print_memory(empty.grid_b, all.grid_a, all.grid_b, options_.grids, "grid", "strategies", std::nullopt);
  }

  Options options_;
  bench::SpotGrids grids_;
  Runs runs_;
  SimEngine hedge_engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "hedge bench"); }
