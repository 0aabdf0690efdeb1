// The run every bench of hedges shares: hedges of one kind in one engine
// against spot grids in another, two shipped engine binaries, each launched
// and keyed by the test host on a simulated exchange of its own, all moved by
// the grids' price path (bench::GridPath) in the same rounds, books published
// every round. Each hedge watches a spot pair of its own and that pair's
// USDT-margined perpetual; both legs follow one price, so no opening
// threshold is ever met: nothing is borrowed or placed, and every spread pass
// sends its ratio frame and finds nothing to do. The grids, `--grids` of
// `--levels` levels, one pair each, run in the same span: a loaded machine
// slows both alike.
//
// Phases: both engines without strategies, then with every hedge in its
// spread loop and every grid laid out. A hedge's CPU time per pass is what
// the hedges add over their engine without strategies, per hedge, per spread
// pass, set against the spot grid bench's yardstick (bench/yardstick.h:
// parsing a round's frames and converting every value, per pair), measured
// in this process after the span, for the two pairs a hedge watches.
//
// Figures: CPU per hedge per pass in yardsticks and against two grids; the
// ratio frames and other reports per hedge per pass; the requests the hedges
// ask the host to answer; the messages their data server received; the
// memory of the hedge engine per hedge.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim_engine.h"
#include "strategy_runs.h"
#include "yardstick.h"

namespace bench {

// The goal of a hedge's pass, in yardsticks of its two pairs, shared by the
// benches of every hedge family.
inline constexpr double HEDGE_GOAL_RATIO = 4;

// What sets one bench of hedges apart.
struct HedgeKind {
  const char* bench;        // "hedge bench"
  const char* title;        // "margin-to-swap hedges"
  const char* usage;        // the program's name in its usage line
  int hedges = 1000;        // at full size
  int quick_hedges = 50;    // with --quick
  // The report each spread pass sends the host ("ratio").
  const char* ratio_method = "ratio";
  // The engine lists each spot pair on the cross margin wallet too.
  bool margin = false;
  // A hedge's budget in USDT on each leg, a round's, the perpetual's leverage.
  double total_trade = 1000;
  double one_trade = 100;
  int swap_leverage = 2;
  // The creation command of hedge `index`, whose strategy id is given.
  std::function<Json(const HedgeKind& kind, int index, const std::string& strategy_id)> creation;
  double pass_seconds = 1;
  double goal = HEDGE_GOAL_RATIO;
  // The host's stale-book check after the span: the hedges tell a stale
  // perpetual book and its recovery.
  bool books_watched = true;
};

// A leg of a hedge's creation on the bench's one key.
inline Json hedge_leg(const std::string& identifier, const char* side, Json extra = Json::object()) {
  Json leg{{"identifier", identifier}, {"api_key_id", "bench-key"}, {"side", side}};
  for (auto& [key, value] : extra.items()) leg[key] = value;
  return leg;
}

// The creation of a hedge of `strategy_type` opening in the high direction
// on spreads no price path of the benches reaches (the legs follow one
// price), one hit enough, `trade` a round of `total_trade`; `extra` adds or
// replaces parameters.
inline Json hedge_creation(const char* strategy_type, const std::string& strategy_id, Json primary, Json secondary,
                           double trade, double total_trade, Json extra = Json::object()) {
  Json out{{"method", "strategy"},
           {"strategy_type", strategy_type},
           {"strategy_id", strategy_id},
           {"op", "open"},
           {"open_ratio", 0.5},
           {"close_ratio", 0.4},
           {"number", 1},
           {"trade", trade},
           {"total_trade", total_trade},
           {"primary", std::move(primary)},
           {"secondary", std::move(secondary)}};
  for (auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

struct HedgeOptions : GridSideOptions {
  int hedges = 0;
};

inline HedgeOptions parse_hedge_options(const HedgeKind& kind, int argc, char** argv) {
  HedgeOptions options;
  options.hedges = kind.hedges;
  const bool read = read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--hedges") {
      options.hedges = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.hedges = kind.quick_hedges;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.hedges <= 0 || !options.valid()) {
    std::fprintf(stderr,
                 "usage: %s [--hedges=N] [--grids=N] [--levels=N] [--rate=R] [--seconds=S] [--quick] [--no-log]\n",
                 kind.usage);
    std::exit(2);
  }
  return options;
}

class HedgeBench {
 public:
  HedgeBench(HedgeKind kind, HedgeOptions options)
      : kind_(std::move(kind)),
        options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        hedge_engine_(hedge_engine_options()),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&hedge_engine_, &grid_engine_}) {
    for (int p = 0; p < options_.hedges; ++p) {
      hedge_engine_.exchange().set_leverage(SimEngine::perpetual_of(p), kind_.swap_leverage);
    }
  }

  ~HedgeBench() { stream_.stop(); }

  int run() {
    std::printf("%s: %d %s on %d pairs in one engine against %d grids x %d levels, one pair each, two engine "
                "processes, books %.0f a second\n",
                kind_.bench, options_.hedges, kind_.title, options_.hedges * 2, options_.grids, options_.levels,
                options_.rate);
    const std::optional<Phases> phases = run_phases(
        hedge_engine_, grid_engine_, stream_, grids_, options_, YARD_ROUND, runs_, "the hedge engine", "hedges",
        "the hedges in their spread loops, the grids laid out", [this] { return lay_out(); },
        [this] {
          if (!kind_.books_watched) return true;
          return books_watched(hedge_engine_, runs_, options_.hedges, SimEngine::perpetual_of, "perpetual", "hedges");
        });
    if (!phases) return 1;
    print_figures(*phases);
    return phases->watched ? 0 : 1;
  }

  static std::string strategy_id_of(int index) { return "bench-hedge-" + std::to_string(index); }

 private:
  // Rounds of the yardstick, far past the stream's.
  static constexpr std::int64_t YARD_ROUND = 1000001;
  static constexpr auto RUNNING_LIMIT = std::chrono::seconds(300);

  SimEngine::Options hedge_engine_options() {
    SimEngine::Options out;
    out.pairs = options_.hedges;
    out.perpetuals = true;
    out.margin = kind_.margin;
    out.coin_types = true;
    // One account for all, spot, margin and futures, with far more than their budgets.
    out.quote_balance = kind_.total_trade * options_.hedges * 4;
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-hedge";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) { runs_.see(frame); };
    return out;
  }

  // The reports of a method in a span, per strategy per pass.
  static double per_pass(const Span& span, const std::string& method, double passes) {
    const auto count = [&](const RequestCounts& counts) {
      const auto found = counts.find(method);
      return found == counts.end() ? 0 : found->second;
    };
    return (count(span.reports_b) - count(span.reports_a)) / passes;
  }

  // Creates the hedges and the grids, and waits until every hedge has sent
  // its ratio frame and every grid is laid out.
  bool lay_out() {
    std::vector<Json> creations;
    for (int i = 0; i < options_.hedges; ++i) creations.push_back(kind_.creation(kind_, i, strategy_id_of(i)));
    std::optional<Layout> layout =
        lay_out_beside_grids(hedge_engine_, creations, grid_engine_, grids_, options_.in_flight, "hedge", runs_,
                             [this] { return runs_.sent(kind_.ratio_method); }, RUNNING_LIMIT);
    if (!layout) return false;
    const auto target = static_cast<std::size_t>(options_.hedges);
    std::printf("\nlayout, load %s:\n", load_average().c_str());
    std::printf("  %d hedges created in %.1f s, %zu with their \"info\" record, %zu in their spread loops by %.1f s%s; "
                "%zu orders placed\n",
                options_.hedges, layout->created_s, runs_.sent("info"), layout->ready, layout->ready_s,
                layout->ready >= target ? "" : " (not all: the limit passed or one ended)",
                hedge_engine_.exchange().orders().size());
    const double grid_s = layout->grids_settled->get();
    std::printf("  grids settled in %.1f s: %s; placements refused: %s\n", grid_s,
                book_of(grid_engine_, options_.grids).c_str(), grid_engine_.refusals().c_str());
    return runs_.none_ended("hedges") && layout->ready >= target;
  }

  void print_figures(const Phases& phases) const {
    const Span& empty = phases.empty;
    const Span& all = phases.all;
    const double yard_ns = phases.yard_ns;
    const int n = options_.hedges;
    const double passes_per_second = 1 / kind_.pass_seconds;
    const PassCpu cpu(empty, all, n, passes_per_second, options_.grids, options_.rate, yard_ns, YARDSTICK_PAIRS);
    cpu.print(yard_ns, "hedge", "a hedge's pass is its spread pass, once a second", kind_.goal);
    const double per_s = all.seconds();
    const double passes = n * per_s * passes_per_second;
    std::printf("  \"%s\" frames per hedge per pass: %.3f (one expected)\n", kind_.ratio_method,
                per_pass(all, kind_.ratio_method, passes));
    std::printf("  reports per hedge per pass: %s\n",
                counts_per(all.reports_a, all.reports_b, passes, "%s%s %.3f").c_str());
    const double added_requests = all.engine_requests / per_s - empty.engine_requests / empty.seconds();
    std::printf("  %.3f host requests per hedge per pass; by operation: %s\n", added_requests / n / passes_per_second,
                counts_per(all_of(all.asked_a), all_of(all.asked_b), passes, "%s%s %.3f").c_str());
    std::printf("  messages to the data server in the measured %.0f s: %s\n", per_s,
                counts_per(all.data_a, all.data_b, 1, "%s%s %.0f").c_str());
    std::printf("  orders placed by the hedges: %zu (none expected: no threshold is met)\n",
                hedge_engine_.exchange().orders().size());
    std::printf("  the engines without strategies: %.4f and %.4f CPU s per s\n", empty.engine_cpu(),
                empty.grid_cpu());
    print_engine_memories(empty, phases.laid, all, n, "hedge", "hedge", options_.grids);
  }

  static constexpr int YARDSTICK_PAIRS = 2;

  HedgeKind kind_;
  HedgeOptions options_;
  SpotGrids grids_;
  Runs runs_;
  SimEngine hedge_engine_;
  SimEngine grid_engine_;
  PriceStream stream_;
};

// The program of a bench of hedges of `kind`.
inline int run_hedge_bench(const HedgeKind& kind, int argc, char** argv) {
  const HedgeOptions options = parse_hedge_options(kind, argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    HedgeBench bench(kind, options);
    return bench.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", kind.bench, e.what());
    return 1;
  }
}

}  // namespace bench
