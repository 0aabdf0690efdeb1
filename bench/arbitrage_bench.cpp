// Spot-against-perpetual arbitrages in one engine against spot grids in
// another: two shipped engine binaries, each launched and keyed by the test
// host on a simulated exchange of its own, all moved by the grids' price path
// (bench::GridPath) in the same rounds, books published every round. Every
// arbitrage trades a spot pair of its own buying against that pair's
// USDT-margined perpetual selling (the "arb" runner's positive USDT-margined
// class), so the engine watches two books per strategy; the spot leg and the
// perpetual follow one price, and the thresholds (the perpetual 50 % above
// spot to open, 50 % below to close) are never met: nothing is placed, and
// every spread check (one a second) finds nothing to do. The grids, `--grids`
// of `--levels` levels, one pair each, are the yardstick measured in the same
// run over the same span: a loaded machine slows both alike.
//
// Phases: both engines without strategies, then with every arbitrage running
// and every grid laid out. An arbitrage's CPU time per pass is what the
// arbitrages add over their engine without strategies, per strategy, per
// spread check; a grid's is what the grids add over theirs, per grid, per
// round.
//
// The goal is set against the spot grid bench's yardstick (bench/yardstick.h:
// parsing a round's frames and converting every value, per pair), measured in
// this process after the span, for the two pairs an arbitrage watches. Two
// grids' cost, the same two pairs traded by grids, is printed beside it.
//
// Figures: CPU per arbitrage per pass in yardsticks and against two grids; the
// requests the arbitrages ask the host to answer and the reports they send,
// per strategy per pass; the messages their data server received; the memory
// of both engines, per strategy.
//
//   build/bench/arbitrage_bench           # 1000 arbitrages on 2000 pairs and 200 grids, about four minutes
//   build/bench/arbitrage_bench --quick   # 50 arbitrages and 20 grids, 20 s phases, about a minute
//   options: --arbitrages=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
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

using bench::SimEngine;
using lib::Json;
using namespace std::chrono_literals;

// The goal, printed beside the figures: an arbitrage's pass under three
// yardsticks of its two pairs.
constexpr double GOAL_RATIO = 3;
constexpr int YARDSTICK_PAIRS = 2;

// Spreads no price path of the bench reaches (the legs follow one price).
constexpr double OPEN_RATIO = 0.5;
constexpr double CLOSE_RATIO = -0.5;
// The budget of one arbitrage, in USDT, and of one round.
constexpr double TOTAL_TRADE = 1000;
constexpr double ONE_TRADE = 100;
// The arbitrage's spread check runs once a second.
constexpr double PASS_SECONDS = 1;

constexpr auto RUNNING_LIMIT = std::chrono::seconds(300);
constexpr auto BOOK_CHECK_LIMIT = std::chrono::seconds(60);

struct Options : bench::GridSideOptions {
  int arbitrages = 1000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: arbitrage_bench [--arbitrages=N] [--grids=N] [--levels=N] [--rate=R] [--seconds=S] [--quick] "
               "[--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--arbitrages") {
      options.arbitrages = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.arbitrages = 50;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.arbitrages <= 0 || !options.valid()) usage();
  return options;
}

std::string strategy_id_of(int index) { return "bench-arb-" + std::to_string(index); }

// The perpetual selling as the primary leg, the spot pair buying as the secondary.
Json creation(int index) {
  const Json primary{{"identifier", SimEngine::perpetual_of(index)},
                     {"api_key_id", "bench-key"},
                     {"side", "ask"},
                     {"priceType", "over"}};
  const Json secondary{{"identifier", SimEngine::identifier_of(index)},
                       {"api_key_id", "bench-key"},
                       {"side", "bid"},
                       {"priceType", "over"}};
  return Json{{"method", "strategy"},
              {"strategy_type", "arb"},
              {"strategy_id", strategy_id_of(index)},
              {"primary", primary},
              {"secondary", secondary},
              {"openRatio", OPEN_RATIO},
              {"closeRatio", CLOSE_RATIO},
              {"number", 1},
              {"totalTrade", TOTAL_TRADE},
              {"oneTrade", ONE_TRADE}};
}

using bench::Runs;
using bench::Span;

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        arb_engine_(arb_engine_options()),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&arb_engine_, &grid_engine_}) {}

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("arbitrage bench: %d spot-against-perpetual arbitrages on %d pairs in one engine against %d grids x %d "
                "levels, one pair each, two engine processes, books %.0f a second\n",
                options_.arbitrages, options_.arbitrages * 2, options_.grids, options_.levels, options_.rate);
    const std::optional<bench::Phases> phases =
        bench::run_phases(arb_engine_, grid_engine_, stream_, grids_, options_, YARD_ROUND, runs_,
                          "the arbitrage engine", "arbitrages", "the arbitrages running, the grids laid out",
                          [this] { return lay_out(); }, [this] { return check_books_watched(); });
    if (!phases) return 1;
    print_figures(*phases);
    return phases->watched ? 0 : 1;
  }

 private:
  // Rounds of the yardstick, far past the stream's.
  static constexpr std::int64_t YARD_ROUND = 1000000;

  SimEngine::Options arb_engine_options() {
    SimEngine::Options out;
    out.pairs = options_.arbitrages;
    out.perpetuals = true;
    // One account for all, spot and futures, with far more than their budgets.
    out.quote_balance = TOTAL_TRADE * options_.arbitrages * 4;
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-arbitrage";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) { runs_.see(frame); };
    return out;
  }

  // Creates the arbitrages and the grids, and waits until every arbitrage
  // runs and every grid is laid out.
  bool lay_out() {
    std::vector<Json> creations;
    for (int i = 0; i < options_.arbitrages; ++i) creations.push_back(creation(i));
    std::optional<bench::Layout> layout =
        bench::lay_out_beside_grids(arb_engine_, creations, grid_engine_, grids_, options_.in_flight, "arbitrage",
                                    runs_, [this] { return runs_.running(); }, RUNNING_LIMIT);
    return layout && bench::report_running_layout(*layout, arb_engine_, grid_engine_, grids_, runs_,
                                                  options_.arbitrages, "arbitrages");
  }

  // After the measured span: every arbitrage saw its books, its perpetual's
  // frozen a minute old and fresh again.
  bool check_books_watched() {
    return bench::books_watched(arb_engine_, runs_, options_.arbitrages, SimEngine::perpetual_of, "perpetual",
                                "arbitrages");
  }

  void print_figures(const bench::Phases& phases) const {
    const int n = options_.arbitrages;
    const double passes_per_second = 1 / PASS_SECONDS;
    const bench::PassCpu cpu(phases.empty, phases.all, n, passes_per_second, options_.grids, options_.rate,
                             phases.yard_ns, YARDSTICK_PAIRS);
    cpu.print(phases.yard_ns, "arbitrage", "an arbitrage's pass is its spread check, once a second", GOAL_RATIO);
    bench::print_quiet_figures(phases.empty, phases.all, phases.laid, arb_engine_, cpu, n, passes_per_second,
                               options_.grids, options_.rate, "arbitrage", "arbitrages");
  }

  Options options_;
  bench::SpotGrids grids_;
  Runs runs_;
  SimEngine arb_engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "arbitrage bench"); }
