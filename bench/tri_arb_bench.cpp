// Triangular arbitrages in one engine against spot grids in another: two
// shipped engine binaries, each launched and keyed by the test host on a
// simulated exchange of its own, all moved in the same rounds, books
// published every round. The triangles' exchange lists `--coins` coins
// (C0, C1, ...), each quoted in BTC and in ETH on spot, ETH quoted in BTC,
// and the USDT perpetuals of every coin, BTC and ETH among them: 3 x coins
// + 3 pairs, 2 x coins + 1 cycles. Every triangle is the "triArb" runner's
// spot-against-two-contracts class on one cycle: the spot pair primary, the
// perpetuals of its coin and of its quote coin the other two legs, so the
// engine watches three books per triangle. The triangles go round the cycles
// in turn, each cycle taken both ways (the spot leg buying or selling) with
// its perpetuals named in both orders, so every pair is shared: a cycle's
// three pairs by its few triangles, a quote coin's perpetual by every
// triangle quoted in it. The coins' perpetuals follow the grids' price path
// (bench::GridPath), BTC and ETH the same path scaled to their prices, and
// every spot pair stands at the quotient of its coins' perpetuals, so a
// cycle is worth what it costs; the thresholds (50 % either way) are never
// met: nothing is placed, and every spread check (one a second) finds
// nothing to do. The grids, `--grids` of `--levels` levels, one pair each,
// run in the same span as in the arbitrage bench: a loaded machine slows
// both alike.
//
// Phases: both engines without strategies, then with every triangle running
// and every grid laid out. A triangle's CPU time per pass is what the
// triangles add over their engine without strategies, per triangle, per
// spread check.
//
// The goal is set against the spot grid bench's yardstick (bench/yardstick.h:
// parsing a round's frames and converting every value, per pair), measured in
// this process after the span, for the three pairs a triangle watches. Three
// grids' cost is printed beside it.
//
// Figures: CPU per triangle per pass in yardsticks and against three grids;
// the requests the triangles ask the host to answer and the reports they
// send, per triangle per pass; the messages their data server received; the
// memory of both engines, per strategy.
//
//   build/bench/tri_arb_bench           # 1000 triangles on 300 pairs and 200 grids, about four minutes
//   build/bench/tri_arb_bench --quick   # 50 triangles on 18 pairs and 20 grids, 20 s phases, about a minute
//   options: --triangles=N --coins=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sim_engine.h"
#include "strategy_runs.h"
#include "yardstick.h"

namespace {

using bench::lowered;
using bench::Runs;
using bench::SimEngine;
using lib::Json;

// The goal, printed beside the figures: a triangle's pass under three
// yardsticks of its three pairs.
constexpr double GOAL_RATIO = 3;
constexpr int YARDSTICK_PAIRS = 3;

// Ratios no price path of the bench reaches (every cycle is at par).
constexpr double OPEN_RATIO = 0.5;
constexpr double CLOSE_RATIO = 0.5;
// The budget of one triangle and of one round, in USDT, given in its trade
// unit at the opening prices.
constexpr double TOTAL_USDT = 1000;
constexpr double ROUNDS_PER_BUDGET = 10;
constexpr int LEVERAGE = 2;
// The triangle's spread check runs once a second.
constexpr double PASS_SECONDS = 1;
// Where the quote coins' perpetuals stand, against the middle of the path.
constexpr double BTC_PRICE = 40000;
constexpr double ETH_PRICE = 2000;
// Each cycle both ways, its perpetuals named in both orders.
constexpr int WAYS = 4;

constexpr auto RUNNING_LIMIT = std::chrono::seconds(300);

struct Options : bench::GridSideOptions {
  int triangles = 1000;
  int coins = 99;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: tri_arb_bench [--triangles=N] [--coins=N] [--grids=N] [--levels=N] [--rate=R] [--seconds=S] "
               "[--quick] [--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--triangles") {
      options.triangles = std::atoi(value.c_str());
    } else if (key == "--coins") {
      options.coins = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.triangles = 50;
      options.coins = 5;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.triangles <= 0 || options.coins <= 0 || !options.valid()) usage();
  return options;
}

double rounded(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// The pairs and their cycles. The coins' perpetuals are the engine's
// numbered pairs (SimEngine::perpetual_of); the listed ones are the BTC and
// ETH perpetuals, then one spot pair per cycle: cycle 2k is Ck/BTC, 2k + 1
// Ck/ETH, and the last ETH/BTC.
struct Cycles {
  static constexpr int BTC = 0;
  static constexpr int ETH = 1;
  static constexpr int FIRST_SPOT = 2;

  int coins = 0;
  bench::GridPath path;
  int spot_places = support::coin_quoted_pair("eth", "btc").price_precision;

  int count() const { return 2 * coins + 1; }
  int pairs() const { return 3 * coins + 3; }

  std::string coin_of(int cycle) const { return cycle == 2 * coins ? "ETH" : "C" + std::to_string(cycle / 2); }
  std::string currency_of(int cycle) const { return cycle < 2 * coins && cycle % 2 == 1 ? "ETH" : "BTC"; }
  std::string spot_of(int cycle) const { return lowered(coin_of(cycle) + "_" + currency_of(cycle)) + ":binance"; }

  std::vector<support::SimPair> listed() const {
    std::vector<support::SimPair> out{SimEngine::perpetual_pair("BTC"), SimEngine::perpetual_pair("ETH")};
    for (int c = 0; c < count(); ++c) {
      out.push_back(support::coin_quoted_pair(lowered(coin_of(c)), lowered(currency_of(c))));
    }
    return out;
  }

  // A coin's USDT price at a round: the path's for Ck, for BTC and ETH the
  // path past the coins' scaled to their price.
  double usdt_price(const std::string& coin, std::int64_t round) const {
    if (coin == "BTC") return rounded(path.at(coins, round) * BTC_PRICE / path.middle, 2);
    if (coin == "ETH") return rounded(path.at(coins + 1, round) * ETH_PRICE / path.middle, 2);
    return path.at(std::atoi(coin.c_str() + 1), round);
  }

  double listed_price(int listed, std::int64_t round) const {
    if (listed == BTC) return usdt_price("BTC", round);
    if (listed == ETH) return usdt_price("ETH", round);
    const int cycle = listed - FIRST_SPOT;
    return rounded(usdt_price(coin_of(cycle), round) / usdt_price(currency_of(cycle), round), spot_places);
  }
};

std::string strategy_id_of(int index) { return "bench-tri-" + std::to_string(index); }

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        cycles_{options_.coins, grids_.path()},
        tri_engine_(tri_engine_options()),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&tri_engine_, &grid_engine_}) {
    support::SimExchange& exchange = tri_engine_.exchange();
    for (int k = 0; k < options_.coins; ++k) exchange.set_leverage(SimEngine::perpetual_of(k), LEVERAGE);
    for (const char* coin : {"BTC", "ETH"}) exchange.set_leverage(SimEngine::perpetual_pair(coin).identifier, LEVERAGE);
    // Every coin on spot, worth the quote balance.
    for (int c = 0; c < cycles_.count(); ++c) {
      for (const std::string& coin : {cycles_.coin_of(c), cycles_.currency_of(c)}) {
        exchange.set_balance(coin, quote_balance() / cycles_.usdt_price(coin, 0));
      }
    }
  }

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("triangular arbitrage bench: %d triangles on %d cycles of %d pairs in one engine against %d grids x %d "
                "levels, one pair each, two engine processes, books %.0f a second\n",
                options_.triangles, cycles_.count(), cycles_.pairs(), options_.grids, options_.levels, options_.rate);
    std::printf("  %.1f triangles per cycle, %.0f on each quote coin's perpetual\n",
                static_cast<double>(options_.triangles) / cycles_.count(),
                static_cast<double>(options_.triangles) * (cycles_.count() + 1) / 2 / cycles_.count());
    const std::optional<bench::Phases> phases = bench::run_phases(
        tri_engine_, grid_engine_, stream_, grids_, options_, YARD_ROUND, runs_, "the triangle engine", "triangles",
        "the triangles running, the grids laid out", [this] { return lay_out(); },
        [this] {
          return bench::books_watched(
              tri_engine_, runs_, options_.triangles, [this](int t) { return cycles_.spot_of(cycle_of(t)); }, "spot",
              "triangles");
        });
    if (!phases) return 1;
    print_figures(*phases);
    return phases->watched ? 0 : 1;
  }

 private:
  // Rounds of the yardstick, far past the stream's.
  static constexpr std::int64_t YARD_ROUND = 1000001;

  double quote_balance() const { return TOTAL_USDT * options_.triangles * 4; }

  SimEngine::Options tri_engine_options() {
    SimEngine::Options out;
    out.pairs = options_.coins;
    out.perpetuals = true;
    out.spot = false;
    out.listed = cycles_.listed();
    // One account for all, spot and futures, with far more than their budgets.
    out.quote_balance = quote_balance();
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.listed_price_at = [cycles = cycles_](int listed, std::int64_t round) {
      return cycles.listed_price(listed, round);
    };
    out.name = "bench-tri-arb";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) { runs_.see(frame); };
    return out;
  }

  int cycle_of(int triangle) const { return triangle % cycles_.count(); }

  // Triangle t on its cycle, the way of its turn round the cycles: the spot
  // leg buying (counted in its quote coin) or selling (in its coin).
  Json creation(int triangle) const {
    const int cycle = cycle_of(triangle);
    const int way = triangle / cycles_.count() % WAYS;
    const bool sells = way % 2 == 1;
    const bool swapped = way / 2 == 1;
    const std::string coin = cycles_.coin_of(cycle);
    const std::string currency = cycles_.currency_of(cycle);
    const auto leg = [](const std::string& identifier, bool buys) {
      return Json{{"identifier", identifier},
                  {"api_key_id", "bench-key"},
                  {"side", buys ? "bid" : "ask"},
                  {"priceType", "market"},
                  {"leverage", LEVERAGE}};
    };
    Json spot = leg(cycles_.spot_of(cycle), !sells);
    spot.erase("leverage");
    const Json coin_swap = leg(SimEngine::perpetual_pair(coin).identifier, sells);
    const Json currency_swap = leg(SimEngine::perpetual_pair(currency).identifier, !sells);
    const std::string unit = sells ? coin : currency;
    const double total = rounded(TOTAL_USDT / cycles_.usdt_price(unit, 0), 6);
    return Json{{"method", "strategy"},
                {"strategy_type", "triArb"},
                {"strategy_id", strategy_id_of(triangle)},
                {"primary", spot},
                {"secondary", swapped ? currency_swap : coin_swap},
                {"tertiary", swapped ? coin_swap : currency_swap},
                {"openRatio", OPEN_RATIO},
                {"closeRatio", CLOSE_RATIO},
                {"number", 1},
                {"totalTrade", total},
                {"oneTrade", rounded(total / ROUNDS_PER_BUDGET, 6)},
                {"tradeUnit", unit}};
  }

  // Creates the triangles and the grids, and waits until every triangle
  // runs and every grid is laid out.
  bool lay_out() {
    std::vector<Json> creations;
    for (int t = 0; t < options_.triangles; ++t) creations.push_back(creation(t));
    std::optional<bench::Layout> layout =
        bench::lay_out_beside_grids(tri_engine_, creations, grid_engine_, grids_, options_.in_flight, "triangle",
                                    runs_, [this] { return runs_.running(); }, RUNNING_LIMIT);
    return layout && bench::report_running_layout(*layout, tri_engine_, grid_engine_, grids_, runs_,
                                                  options_.triangles, "triangles");
  }

  void print_figures(const bench::Phases& phases) const {
    const int n = options_.triangles;
    const double passes_per_second = 1 / PASS_SECONDS;
    const bench::PassCpu cpu(phases.empty, phases.all, n, passes_per_second, options_.grids, options_.rate,
                             phases.yard_ns, YARDSTICK_PAIRS);
    cpu.print(phases.yard_ns, "triangle", "a triangle's pass is its spread check, once a second", GOAL_RATIO);
    bench::print_quiet_figures(phases.empty, phases.all, phases.laid, tri_engine_, cpu, n, passes_per_second,
                               options_.grids, options_.rate, "triangle", "triangles");
  }

  Options options_;
  bench::SpotGrids grids_;
  Cycles cycles_;
  Runs runs_;
  SimEngine tri_engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "triangular arbitrage bench"); }
