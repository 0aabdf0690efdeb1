// Copy-trading strategies in one engine against spot grids in another: two
// shipped engine binaries, each launched and keyed by the test host on a
// simulated exchange of its own, all moved by the grids' price path
// (bench::GridPath) in the same rounds, ticker, book and trades `--rate`
// times a second. The grids, `--grids` of `--levels` levels, one pair each,
// are the yardstick measured in the same run, over the same spans: a loaded
// machine slows both alike.
//
// Each of the `--strategies` spot copy-trading strategies starts as the host
// restarts one: its start parameters carry `--positions` followed positions,
// each an opening already filled, spread over `--pairs` pairs in turn, with
// a take-profit and a stop-loss (twice and half the open price) that the
// path never reaches. Nothing fires and nothing is placed: each check pass
// of a strategy refreshes its pairs once and watches every position.
//
// Phases: both engines without strategies, then the strategies restored and
// the grids laid out. What each kind adds over its engine without strategies
// is its CPU: per position per check pass (a strategy's order checks come
// every eleventh pass of its half-second loop), a grid's per round of prices.
//
// Then a span with the prices held, which leaves the strategies' own passes
// without the price updates, and the signal rounds, the prices moving again:
// each round one follow signal (a buy of a new source order) goes to every
// strategy at once, and the engine's CPU is read from the first
// sending until the exchange has seen every follower's createOrder. Its
// yardstick is a burst of commands every strategy refuses at once ("不支持该
// 操作", 10030) over the same path (the runner's check of the strategy, then
// the method), sent before each round. What the strategies spend meanwhile
// on their own passes is the engine's rate over whole check periods just
// before the rounds, taken off both. A round that meets a crowd of check
// passes (or another process on the same cores) costs more, so the goal is
// set on the median round against the median refused burst.
//
// Figures: CPU per position per check pass against one grid's per round (and
// against the yardstick of bench/yardstick.h); CPU per follower of a signal
// against one refused command's, with the round trips of both; the reports
// and host requests per strategy per pass; the memory of both engines per
// strategy.
//
//   build/bench/follow_bench           # 100 strategies x 20 positions on 5 pairs, 200 grids, about four minutes
//   build/bench/follow_bench --quick   # 20 strategies and 20 grids, 20 s phases, about two and a half minutes
//   options: --strategies=N --positions=N --pairs=N --rounds=N --refused=N --grids=N --levels=N --rate=R
//            --seconds=S --quick --no-log
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "lib/json_util.h"
#include "sim_engine.h"
#include "strategy_runs.h"
#include "yardstick.h"

namespace {

using bench::Runs;
using bench::SimEngine;
using bench::Span;
using lib::Json;
using namespace std::chrono_literals;

namespace book = dao_v2::strategy::follow::futures_follow_book;

// The goals, printed beside the figures: a position's check at most
// three grid rounds, a follower's signal at most twenty refused commands.
constexpr double GOAL_CHECK_RATIO = 3;
constexpr double GOAL_SIGNAL_RATIO = 20;

// The strategy's main loop, and its order checks: every eleventh pass.
constexpr double PASS_SECONDS = 0.5;
constexpr double CHECK_PASS_SECONDS = 5.5;
// Quote spent by one restored opening and by one follow opening ("followType" "2").
constexpr double OPEN_TRADE = 10;
// The restored positions' levels as a share of their open price: the path
// (152 to 158) reaches neither.
constexpr double PROFIT_LEVEL = 2;
constexpr double LOSS_LEVEL = 0.5;
// The pairs' amount places (SimEngine's pairs).
constexpr int AMOUNT_PLACES = 4;
// A method the copy-trading runner does not offer.
constexpr const char* REFUSED_METHOD = "benchUnoffered";
constexpr int REFUSED_CODE = 10030;

constexpr auto RUNNING_LIMIT = std::chrono::seconds(300);
constexpr auto BURST_LIMIT = std::chrono::seconds(120);
constexpr auto PLACED_LIMIT = std::chrono::seconds(60);

struct Options : bench::GridSideOptions {
  int strategies = 100;
  int positions = 20;
  int pairs = 5;
  int rounds = 8;
  int refused = 10;  // refused commands per strategy in each refused burst

  Options() { rate = 10; }
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: follow_bench [--strategies=N] [--positions=N] [--pairs=N] [--rounds=N] [--refused=N] "
               "[--grids=N] [--levels=N] [--rate=R] [--seconds=S] [--quick] [--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--strategies") {
      options.strategies = std::atoi(value.c_str());
    } else if (key == "--positions") {
      options.positions = std::atoi(value.c_str());
    } else if (key == "--pairs") {
      options.pairs = std::atoi(value.c_str());
    } else if (key == "--rounds") {
      options.rounds = std::atoi(value.c_str());
    } else if (key == "--refused") {
      options.refused = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.strategies = 20;
      options.rounds = 4;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.strategies <= 0 || options.positions <= 0 || options.pairs <= 0 || options.rounds <= 0 ||
      options.refused <= 0 || !options.valid()) {
    usage();
  }
  return options;
}

std::string strategy_id_of(int index) { return "bench-follow-" + std::to_string(index); }

// The followed positions of one strategy as the host saved them from its
// last status record: position p of pair p % pairs, an opening of OPEN_TRADE
// filled at the pair's price of round 0, created an hour before `now_s`.
Json restored_positions(int positions, int pairs, const bench::GridPath& path, std::int64_t now_s) {
  Json details = Json::object();
  for (int p = 0; p < positions; ++p) {
    const int pair = p % pairs;
    const std::string db_key = SimEngine::identifier_of(pair);
    const std::string position_id = db_key + "_bench-restored-" + std::to_string(p);
    const double price = path.at(pair, 0);
    const double sheet = std::floor(OPEN_TRADE / price * 1e4) / 1e4;
    Json record = book::new_record(db_key, 0, "", "bid", position_id, sheet, now_s - 3600);
    record["sheet"] = sheet;
    record["amount"] = sheet;
    record["trade"] = OPEN_TRADE;
    record["price"] = price;
    record["total_margin"] = OPEN_TRADE;
    record["profit_type"] = "gt";
    record["profit_price"] = std::round(price * PROFIT_LEVEL * 100) / 100;
    record["loss_type"] = "lt";
    record["loss_price"] = std::round(price * LOSS_LEVEL * 100) / 100;
    details[position_id] = std::move(record);
  }
  return Json{{"details", lib::json_util::encode(details, "{}")}, {"history", "{}"}};
}

// A spot strategy copying by fixed value, restored with its positions.
Json creation(int index, const Options& options, const bench::GridPath& path, std::int64_t now_s) {
  return Json{{"method", "strategy"},
              {"strategy_type", "follow"},
              {"strategy_id", strategy_id_of(index)},
              {"api_key_id", "bench-key"},
              {"followTradeType", "spot"},
              {"followType", "2"},
              {"openTrade", OPEN_TRADE},
              {"initCurrency", OPEN_TRADE * (options.positions + options.rounds + 10)},
              {"totalMargin", OPEN_TRADE * options.positions},
              {"marginMode", ""},
              {"leverage", 0},
              {"totalStopLoss", 0},
              {"positions", restored_positions(options.positions, options.pairs, path, now_s)}};
}

// Round `round`'s signal of the source: a buy of a new source order on one
// of the pairs, at `price`.
Json signal(int index, int round, int pair, double price) {
  const Json sign{{"method", "follow_signal"},
                  {"trade_type", "spot"},
                  {"db_key", SimEngine::identifier_of(pair)},
                  {"trade_side", "buy"},
                  {"trade_op", "open"},
                  {"amount", 1},
                  {"price", price},
                  {"order_id", "bench-source-" + std::to_string(round)},
                  {"signal_id", "bench-signal-" + std::to_string(round)}};
  return Json{{"method", "signal"}, {"strategy_type", "follow"}, {"strategy_id", strategy_id_of(index)},
              {"sign", sign}};
}

Json refused(int index) {
  return Json{{"method", REFUSED_METHOD}, {"strategy_type", "follow"}, {"strategy_id", strategy_id_of(index)}};
}

double median_of(std::vector<double> values) { return bench::quantile(values, 0.5); }

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        engine_(engine_options()),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&engine_, &grid_engine_}) {}

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("follow bench: %d spot copy-trading strategies, %d restored positions each on %d pairs, in one "
                "engine against %d grids x %d levels, one pair each, two engine processes, prices %.0f a second\n",
                options_.strategies, options_.positions, options_.pairs, options_.grids, options_.levels,
                options_.rate);
    const std::optional<bench::Phases> phases = bench::run_phases(
        engine_, grid_engine_, stream_, grids_, options_, YARD_ROUND, runs_, "the follow engine",
        "copy-trading strategies", "the strategies restored with their positions, the grids laid out",
        [this] { return lay_out(); }, [this] { return after_span(); });
    if (!phases) return 1;
    print_figures(*phases);
    return phases->watched ? 0 : 1;
  }

 private:
  // Rounds of the yardstick, far past the stream's.
  static constexpr std::int64_t YARD_ROUND = 1000001;

  SimEngine::Options engine_options() {
    SimEngine::Options out;
    out.pairs = options_.pairs;
    out.quote_balance = OPEN_TRADE * options_.strategies * (options_.rounds + 10) * 4;
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-follow";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) { runs_.see(frame); };
    return out;
  }

  // Creates the strategies and the grids; once every strategy runs, two
  // check periods, so that every strategy's first checks (which build and
  // subscribe its pairs' order objects) are behind it.
  bool lay_out() {
    const std::int64_t now_s = engine_.exchange().now_ms() / 1000;
    std::vector<Json> creations;
    for (int i = 0; i < options_.strategies; ++i) creations.push_back(creation(i, options_, grids_.path(), now_s));
    std::optional<bench::Layout> layout =
        bench::lay_out_beside_grids(engine_, creations, grid_engine_, grids_, options_.in_flight,
                                    "copy-trading strategy", runs_, [this] { return runs_.running(); }, RUNNING_LIMIT);
    if (!layout) return false;
    if (!bench::report_running_layout(*layout, engine_, grid_engine_, grids_, runs_, options_.strategies,
                                      "copy-trading strategies")) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * CHECK_PASS_SECONDS));
    std::printf("  after two check periods: messages to the data server %s; %zu orders placed\n",
                bench::counts_per({}, engine_.data_frames(), 1, "%s%s %.0f").c_str(),
                engine_.exchange().orders().size());
    return runs_.none_ended("copy-trading strategies");
  }

  // ---- the signal rounds

  // The engine's CPU seconds (the scheduler's count) over a piece of work,
  // less what the strategies spend meanwhile at `idle_rate`.
  struct Work {
    double seconds = 0;
    double cpu_s = 0;
    double added_s(double idle_rate) const { return cpu_s - idle_rate * seconds; }
  };
  template <class Body>
  Work timed(Body body) {
    const bench::ProcessSample a = bench::sample(engine_.pid());
    body();
    const bench::ProcessSample b = bench::sample(engine_.pid());
    return Work{bench::seconds_between(a, b), b.run_seconds - a.run_seconds};
  }
  // The engine over `seconds` of nothing but the strategies' own work.
  Work idle_for(double seconds) {
    return timed([seconds] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
  }

  // What a refused burst and a signal round each cost, per command and per follower.
  struct Round {
    double refused_us = 0;       // CPU per refused command
    double refused_trip_us = 0;  // the burst's median round trip
    double follower_us = 0;      // CPU per follower, to its createOrder
    double placed_s = 0;         // from the first sending to the last createOrder
    double answer_us = 0;        // the signals' median round trip
  };

  // The refused burst, then one signal to every strategy and the wait until
  // each has placed its opening; false when a command was not answered as
  // expected or an order is missing.
  bool one_round(int round, double idle_rate) {
    Round out;
    std::vector<Json> refusals;
    for (int r = 0; r < options_.refused; ++r) {
      for (int i = 0; i < options_.strategies; ++i) refusals.push_back(refused(i));
    }
    SimEngine::Burst refused_burst;
    const Work refused_work = timed([&] { refused_burst = engine_.burst(refusals, BURST_LIMIT); });
    out.refused_us = refused_work.added_s(idle_rate) * 1e6 / static_cast<double>(refusals.size());
    out.refused_trip_us = median_of(refused_burst.round_trip_us);
    const auto refused_answers = refused_burst.outcomes.find(std::to_string(REFUSED_CODE));
    bool answered = refused_answers != refused_burst.outcomes.end() &&
                    refused_answers->second == static_cast<int>(refusals.size());

    std::this_thread::sleep_for(1s);
    const int pair = round % options_.pairs;
    const double price = grids_.path().at(pair, stream_.rounds());
    std::vector<Json> signals;
    for (int i = 0; i < options_.strategies; ++i) signals.push_back(signal(i, round, pair, price));
    support::SimExchange& exchange = engine_.exchange();
    const int target = exchange.asked("createOrder") + options_.strategies;
    SimEngine::Burst signal_burst;
    const auto start = bench::Clock::now();
    const Work signal_work = timed([&] {
      signal_burst = engine_.burst(signals, BURST_LIMIT);
      const auto deadline = bench::Clock::now() + PLACED_LIMIT;
      while (exchange.asked("createOrder") < target && bench::Clock::now() < deadline) {
        std::this_thread::sleep_for(200us);
      }
    });
    out.placed_s = bench::seconds_since(start);
    out.follower_us = signal_work.added_s(idle_rate) * 1e6 / options_.strategies;
    out.answer_us = median_of(signal_burst.round_trip_us);
    const auto signal_answers = signal_burst.outcomes.find("success");
    answered = answered && signal_answers != signal_burst.outcomes.end() &&
               signal_answers->second == options_.strategies;
    const int placed = exchange.asked("createOrder") - (target - options_.strategies);

    std::printf("  round %d: %zu refused (%s) %.2f us CPU each, round trip median %.0f us; %d signals (%s), "
                "answered in %.0f us (median), %d of %d createOrders by %.3f s: %.1f us CPU per follower\n",
                round + 1, refusals.size(), refused_burst.outcomes_text().c_str(), out.refused_us, out.refused_trip_us,
                options_.strategies, signal_burst.outcomes_text().c_str(), out.answer_us, placed, options_.strategies,
                out.placed_s, out.follower_us);
    rounds_.push_back(out);
    return answered && placed >= options_.strategies;
  }

  // After the measured span: nothing was placed while the positions were
  // watched and none ended; then the signal rounds, each after its openings
  // are booked and reported.
  bool after_span() {
    const std::size_t held_orders = engine_.exchange().orders().size();
    std::printf("  positions held: %zu orders placed while watched (none expected)%s\n", held_orders,
                held_orders == 0 ? "" : " (a stop fired or an order was placed)");
    if (!runs_.none_ended("copy-trading strategies", " while measured")) return false;

    // The same engine with the prices still: what the strategies' own passes
    // cost without the price updates reaching their pairs' order objects.
    stream_.stop();
    std::this_thread::sleep_for(2s);
    const Work quiet = idle_for(4 * CHECK_PASS_SECONDS);
    quiet_rate_ = quiet.cpu_s / quiet.seconds;
    std::printf("  the prices held for %.1f s: the follow engine %.4f CPU s per s\n", quiet.seconds, quiet_rate_);
    stream_.start(options_.rate);
    std::this_thread::sleep_for(2s);

    // The strategies' own rate over two whole check periods.
    const Work idle = idle_for(2 * CHECK_PASS_SECONDS);
    idle_rate_ = idle.cpu_s / idle.seconds;
    std::printf("\nsignal rounds, the strategies at %.4f CPU s per s meanwhile (over %.1f s):\n", idle_rate_,
                idle.seconds);
    bool all = true;
    const std::size_t orders_before = engine_.exchange().orders().size();
    for (int round = 0; round < options_.rounds; ++round) {
      all = one_round(round, idle_rate_) && all;
      // The openings booked, reported and checked before the next round.
      std::this_thread::sleep_for(3s);
    }
    const std::size_t placed = engine_.exchange().orders().size() - orders_before;
    const std::size_t expected = static_cast<std::size_t>(options_.strategies) * options_.rounds;
    std::printf("  %zu orders placed by the signals (%zu expected), %zu fills; placements refused: %s\n", placed,
                expected, engine_.exchange().fills().size(), engine_.refusals().c_str());
    return all && held_orders == 0 && placed == expected && runs_.none_ended("copy-trading strategies");
  }

  void print_figures(const bench::Phases& phases) {
    const Span& empty = phases.empty;
    const Span& all = phases.all;
    const int n = options_.strategies;
    const int positions = n * options_.positions;
    const double checks_per_second = 1 / CHECK_PASS_SECONDS;
    const bench::PassCpu cpu(empty, all, positions, checks_per_second, options_.grids, options_.rate, phases.yard_ns,
                             1);
    cpu.print(phases.yard_ns, "followed position",
              "a position's check pass is its strategy's order checks, every 5.5 s, with all the strategy spends "
              "in between shared among its positions",
              GOAL_CHECK_RATIO, bench::PassCpu::Against::grid);
    // The part of it that remains with the prices held, the rest the price
    // updates (a strategy's order object of each of its pairs takes every
    // ticker and trade update of the pair).
    const double quiet_us = (quiet_rate_ - empty.engine_cpu()) * 1e6 / positions * CHECK_PASS_SECONDS;
    std::printf("  of which with the prices held: %.2f us (%.2f grid rounds); the price updates to the strategies' "
                "%d pairs: %.2f us\n",
                quiet_us, cpu.grid_us > 0 ? quiet_us / cpu.grid_us : 0, options_.pairs, cpu.strategy_us - quiet_us);
    bench::print_pass_traffic(empty, all, n, 1 / PASS_SECONDS);

    std::vector<double> follower_us, refused_us, placed_s;
    for (const Round& r : rounds_) {
      follower_us.push_back(r.follower_us);
      refused_us.push_back(r.refused_us);
      placed_s.push_back(r.placed_s);
    }
    const double follower = median_of(follower_us);
    const double refusal = median_of(refused_us);
    const double ratio = refusal > 0 ? follower / refusal : 0;
    std::printf("\none follow signal to all %d strategies, the median of %zu rounds (the strategies' own %.4f CPU s "
                "per s taken off):\n",
                n, rounds_.size(), idle_rate_);
    std::printf("  CPU per follower from the command to its createOrder %.1f us against one refused command's "
                "%.2f us: ratio %.1f (goal %.0f or less: %s)\n",
                follower, refusal, ratio, GOAL_SIGNAL_RATIO, ratio <= GOAL_SIGNAL_RATIO ? "met" : "missed");
    std::printf("  every createOrder by %.3f s after the first sending (median; the signals wait for their "
                "strategy's next pass, at most %.1f s)\n",
                median_of(placed_s), PASS_SECONDS);

    bench::print_engine_memories(empty, phases.laid, all, n, "follow", "copy-trading strategy", options_.grids);
  }

  Options options_;
  bench::SpotGrids grids_;
  Runs runs_;
  SimEngine engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
  std::vector<Round> rounds_;
  double idle_rate_ = 0;
  double quiet_rate_ = 0;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "follow bench"); }
