// Customized signal strategies in one engine against spot grids in another:
// two shipped engine binaries, each launched and keyed by the test host on a
// simulated exchange of its own, all moved by the grids' price path
// (bench::GridPath) in the same rounds, ticker, book and trades `--rate`
// times a second. The customized strategies (the spot class) share
// `--pairs` pairs, strategy i on pair i % pairs; the grids, `--grids` of
// `--levels` levels, one pair each, are the yardstick measured in the same
// run, over the same spans: a loaded machine slows both alike.
//
// Every strategy is armed before it is measured: its script has signalled
// "enter_long" `--records` times, each signal's market buy has filled, and
// each fill holds its own take-profit/stop-loss record whose levels (half
// the open price either way) the path never reaches. Nothing fires, and each
// pass of its half-second loop takes the prices and watches its records.
//
// Phases: both engines without strategies, then the strategies armed and the
// grids laid out. What each kind adds over its engine without strategies is
// its CPU: a customized strategy's per pass, a grid's per round of prices.
//
// The signals that arm the strategies are the command burst: every "signal"
// frame sent back to back, each timed from its sending to its answer. Its
// yardstick is a burst as large of commands every strategy refuses at once
// ("不支持该操作", 10030) over the same path (the runner's check of the
// strategy, then the method), sent just before the signals. Once armed, the
// same signals go again a few times (repeated deliveries, which the
// strategies drop) in turn with refused bursts. A burst that meets the
// strategies' passes (or another process on the same cores) waits for
// them, so one burst's median is a matter of chance: the goal is set on the
// median burst of each kind.
//
// Figures: CPU per strategy per pass against one grid's per round (and
// against the yardstick of bench/yardstick.h); the median (and 90th
// percentile) round trip of each signal burst against the refused bursts';
// the reports and host requests per strategy per pass, and the finished
// orders' reports against the orders; the memory of both engines per
// strategy.
//
//   build/bench/customize_bench           # 200 strategies on 10 pairs, 5 records each, 200 grids, about five minutes
//   build/bench/customize_bench --quick   # 40 strategies and 20 grids, 20 s phases, about a minute and a half
//   options: --strategies=N --pairs=N --records=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "sim_engine.h"
#include "strategy_runs.h"
#include "yardstick.h"

namespace {

using bench::Runs;
using bench::SimEngine;
using bench::Span;
using lib::Json;
using namespace std::chrono_literals;

// The goals, printed beside the figures: a pass at most five grid
// rounds, a signal's round trip at most one and a half refused commands'.
constexpr double GOAL_PASS_RATIO = 5;
constexpr double GOAL_ROUND_TRIP_RATIO = 1.5;

// Quote spent by one entry's market buy; the levels as a share of the fill
// price: the path (152 to 158) reaches neither 50 % up nor 50 % down.
constexpr double ENTRY_TRADE = 10;
constexpr double LEVEL_RATIO = 0.5;
// The strategy's main loop.
constexpr double PASS_SECONDS = 0.5;
// A method the customized runner does not offer.
constexpr const char* REFUSED_METHOD = "benchUnoffered";
constexpr int REFUSED_CODE = 10030;

constexpr auto RUNNING_LIMIT = std::chrono::seconds(300);
constexpr auto ARMING_LIMIT = std::chrono::seconds(300);
constexpr auto BURST_LIMIT = std::chrono::seconds(120);
// The bursts of repeated signals once armed, each followed by a refused one.
constexpr int ARMED_TURNS = 6;

struct Options : bench::GridSideOptions {
  int strategies = 200;
  int pairs = 10;
  int records = 5;

  Options() { rate = 10; }
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: customize_bench [--strategies=N] [--pairs=N] [--records=N] [--grids=N] [--levels=N] [--rate=R] "
               "[--seconds=S] [--quick] [--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--strategies") {
      options.strategies = std::atoi(value.c_str());
    } else if (key == "--pairs") {
      options.pairs = std::atoi(value.c_str());
    } else if (key == "--records") {
      options.records = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.strategies = 40;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.strategies <= 0 || options.pairs <= 0 || options.records <= 0 || !options.valid()) usage();
  return options;
}

std::string strategy_id_of(int index) { return "bench-customize-" + std::to_string(index); }
std::string hash_of(int index) { return "bench-hash-" + std::to_string(index); }

// Version "v3": each "enter_long" buys ENTRY_TRADE of quote at market, and
// each fill gets one record with both levels.
Json creation(int index, int pairs) {
  Json commands = Json::array();
  commands.push_back(Json{{"action", "enter_long"}, {"price", "market"}, {"amount", ENTRY_TRADE}, {"unitSymbol", "usd"}});
  commands.push_back(Json{{"action", "exit_long"}, {"price", "market"}, {"amount", 100}, {"unitSymbol", "percent"}});
  const Json order_config{{"over", 0.01},
                          {"queue", 1},
                          {"baseType", "single"},
                          {"stopConfigType", "single"},
                          {"stopType", "ratio"},
                          {"profitNumber", LEVEL_RATIO},
                          {"lossNumber", LEVEL_RATIO},
                          {"lossExit", "0"},
                          {"command", commands}};
  return Json{{"method", "strategy"},
              {"strategy_type", "customize"},
              {"strategy_id", strategy_id_of(index)},
              {"identifier", SimEngine::identifier_of(index % pairs)},
              {"api_key_id", "bench-key"},
              {"version", "v3"},
              {"strategyHash", hash_of(index)},
              {"orderConfig", order_config}};
}

Json signal(int index, int entry) {
  const Json sign{{"method", "script_signal"},
                  {"action", "enter_long"},
                  {"hash", hash_of(index)},
                  {"id", "bench-signal-" + std::to_string(index) + "-" + std::to_string(entry)}};
  return Json{{"method", "signal"}, {"strategy_type", "customize"}, {"strategy_id", strategy_id_of(index)},
              {"sign", sign}};
}

Json refused(int index) {
  return Json{{"method", REFUSED_METHOD}, {"strategy_type", "customize"}, {"strategy_id", strategy_id_of(index)}};
}

// The distinct take-profit/stop-loss records each strategy reported made
// ("stopOrder" of trigger type "0"), and the reports of any other trigger
// type (failed, fired, cancelled), from the frames the engine sends.
class Records {
 public:
  void see(const support::ReceivedFrame& frame) {
    const Json& payload = frame.payload;
    if (!payload.is_object()) return;
    const Json method = payload.value("method", Json());
    const Json strategy = payload.value("strategy_id", Json());
    if (!strategy.is_string()) return;
    if (method == "orderDone") {
      std::lock_guard lock(mutex_);
      done_.insert(strategy.get<std::string>() + " " + lib::value_text::str(payload.value("orderId", Json())));
      ++done_frames_;
      return;
    }
    if (method != "stopOrder") return;
    const Json trigger = payload.value("triggerType", Json());
    std::lock_guard lock(mutex_);
    if (trigger == "0") {
      made_[strategy.get<std::string>()].insert(lib::value_text::str(payload.value("id", Json())));
      ++made_frames_;
    } else {
      ++others_[lib::value_text::str(trigger)];
    }
  }

  // The strategies with at least `records` records made.
  std::size_t armed(int records) const {
    std::lock_guard lock(mutex_);
    std::size_t out = 0;
    for (const auto& [strategy, ids] : made_) out += ids.size() >= static_cast<std::size_t>(records) ? 1 : 0;
    return out;
  }
  std::size_t made() const {
    std::lock_guard lock(mutex_);
    std::size_t out = 0;
    for (const auto& [strategy, ids] : made_) out += ids.size();
    return out;
  }
  std::size_t made_frames() const {
    std::lock_guard lock(mutex_);
    return made_frames_;
  }
  // "orderDone" reports and the distinct orders they name.
  std::string done() const {
    std::lock_guard lock(mutex_);
    return std::to_string(done_frames_) + " reports of " + std::to_string(done_.size()) + " orders";
  }
  // "none", or the reports by trigger type: "2 x 2, 1 x 3".
  std::string others() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [trigger, count] : others_) {
      out += (out.empty() ? "" : ", ") + std::to_string(count) + " x " + trigger;
    }
    return out.empty() ? "none" : out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> made_;
  std::size_t made_frames_ = 0;
  std::map<std::string, int> others_;
  std::set<std::string> done_;
  std::size_t done_frames_ = 0;
};

// "median 812 us, p90 1402 us, max 1630 us over 1000 (in 41 ms)".
std::string latencies_of(std::vector<double> round_trips) {
  if (round_trips.empty()) return "no answers";
  const double max = *std::max_element(round_trips.begin(), round_trips.end());
  char text[160];
  std::snprintf(text, sizeof text, "median %.0f us, p90 %.0f us, max %.0f us over %zu", bench::quantile(round_trips, 0.5),
                bench::quantile(round_trips, 0.9), max, round_trips.size());
  return text;
}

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
    std::printf("customize bench: %d customized spot strategies on %d pairs, %d records each, in one engine against "
                "%d grids x %d levels, one pair each, two engine processes, prices %.0f a second\n",
                options_.strategies, options_.pairs, options_.records, options_.grids, options_.levels,
                options_.rate);
    const std::optional<bench::Phases> phases = bench::run_phases(
        engine_, grid_engine_, stream_, grids_, options_, YARD_ROUND, runs_, "the customize engine",
        "customized strategies", "the customized strategies armed, the grids laid out", [this] { return lay_out(); },
        [this] { return records_held(); });
    if (!phases) return 1;
    print_figures(*phases);
    return phases->watched && bursts_answered_ ? 0 : 1;
  }

 private:
  // Rounds of the yardstick, far past the stream's.
  static constexpr std::int64_t YARD_ROUND = 1000001;

  SimEngine::Options engine_options() {
    SimEngine::Options out;
    out.pairs = options_.pairs;
    out.quote_balance = ENTRY_TRADE * options_.records * options_.strategies * 4;
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-customize";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) {
      runs_.see(frame);
      records_.see(frame);
    };
    return out;
  }

  std::vector<Json> bursts_of(Json (*make)(int, int)) const {
    std::vector<Json> out;
    for (int entry = 0; entry < options_.records; ++entry) {
      for (int i = 0; i < options_.strategies; ++i) out.push_back(make(i, entry));
    }
    return out;
  }

  // A burst of `commands`, its line, and whether every answer was `outcome`.
  SimEngine::Burst timed_burst(const std::vector<Json>& commands, const char* what, const std::string& outcome) {
    const bench::RequestCounts reports = engine_.reports();
    const std::int64_t requests = engine_.requests();
    const SimEngine::Burst burst = engine_.burst(commands, BURST_LIMIT);
    std::printf("  %s: %s; %s; beside it %lld host requests, reports: %s\n", what, burst.outcomes_text().c_str(),
                latencies_of(burst.round_trip_us).c_str(), static_cast<long long>(engine_.requests() - requests),
                bench::counts_per(reports, engine_.reports(), 1, "%s%s %.0f").c_str());
    const auto found = burst.outcomes.find(outcome);
    if (found == burst.outcomes.end() || found->second != static_cast<int>(commands.size())) bursts_answered_ = false;
    return burst;
  }
  SimEngine::Burst refused_burst(const char* what) {
    return timed_burst(bursts_of([](int index, int) { return refused(index); }), what, std::to_string(REFUSED_CODE));
  }
  SimEngine::Burst signal_burst(const char* what) { return timed_burst(bursts_of(signal), what, "success"); }

  // The bursts of one kind: each burst's median round trip, in order, and
  // every round trip.
  struct Bursts {
    std::vector<double> medians;
    std::vector<double> pooled_us;
    void add(const SimEngine::Burst& burst) {
      std::vector<double> round_trips = burst.round_trip_us;
      medians.push_back(bench::quantile(round_trips, 0.5));
      pooled_us.insert(pooled_us.end(), burst.round_trip_us.begin(), burst.round_trip_us.end());
    }
    // The median of the bursts' medians.
    double typical() const {
      std::vector<double> sorted = medians;
      return bench::quantile(sorted, 0.5);
    }
    double best() const { return medians.empty() ? 0 : *std::min_element(medians.begin(), medians.end()); }
  };

  // Creates the strategies and the grids; once every strategy runs, the
  // refused burst, the signal burst, the wait until every strategy holds its
  // records, and the refused burst again.
  bool lay_out() {
    std::vector<Json> creations;
    for (int i = 0; i < options_.strategies; ++i) creations.push_back(creation(i, options_.pairs));
    std::optional<bench::Layout> layout =
        bench::lay_out_beside_grids(engine_, creations, grid_engine_, grids_, options_.in_flight,
                                    "customized strategy", runs_, [this] { return runs_.running(); }, RUNNING_LIMIT);
    if (!layout) return false;
    if (!bench::report_running_layout(*layout, engine_, grid_engine_, grids_, runs_, options_.strategies,
                                      "customized strategies")) {
      return false;
    }

    const int signals = options_.strategies * options_.records;
    std::printf("\ncommand bursts of %d, each command timed from its sending to its answer:\n", signals);
    refused_.add(refused_burst("refused, the strategies running"));
    std::this_thread::sleep_for(2s);
    const auto start = bench::Clock::now();
    signals_.add(signal_burst("signals, the strategies' entries"));

    const auto deadline = bench::Clock::now() + ARMING_LIMIT;
    const auto target = static_cast<std::size_t>(options_.strategies);
    while (records_.armed(options_.records) < target && runs_.ended() == 0 && bench::Clock::now() < deadline) {
      std::this_thread::sleep_for(250ms);
    }
    const double armed_s = bench::seconds_since(start);
    const std::size_t armed = records_.armed(options_.records);
    std::printf("  %zu of %d strategies armed %.1f s after the signals%s: %zu records made (%zu reports of them); "
                "%zu orders placed, %zu fills; placements refused: %s; other records: %s\n",
                armed, options_.strategies, armed_s, armed >= target ? "" : " (not all: the limit passed or one ended)",
                records_.made(), records_.made_frames(), engine_.exchange().orders().size(),
                engine_.exchange().fills().size(), engine_.refusals().c_str(), records_.others().c_str());
    // The records delivered and the snapshots written; then the same signals
    // again, each a repeated delivery the strategy drops, in turn with
    // refused bursts, a refused burst first and last.
    std::this_thread::sleep_for(3s);
    refused_.add(refused_burst("refused, the strategies armed"));
    for (int turn = 0; turn < ARMED_TURNS; ++turn) {
      std::this_thread::sleep_for(1s);
      signals_.add(signal_burst("signals repeated"));
      std::this_thread::sleep_for(1s);
      refused_.add(refused_burst("refused"));
    }
    laid_orders_ = engine_.exchange().orders().size();
    return runs_.none_ended("customized strategies") && armed >= target;
  }

  // After the measured span: every strategy still holds its records, none
  // fired or failed, nothing more was placed.
  bool records_held() const {
    const std::size_t expected = static_cast<std::size_t>(options_.strategies) * options_.records;
    const std::size_t orders = engine_.exchange().orders().size();
    const bool held = records_.made() == expected && records_.others() == "none" && orders == laid_orders_;
    std::printf("  records held: %zu made of %zu expected, other records: %s, %zu orders placed since the layout%s\n",
                records_.made(), expected, records_.others().c_str(), orders - laid_orders_,
                held ? "" : " (a record was lost, fired or failed, or an order placed)");
    return held;
  }

  void print_figures(const bench::Phases& phases) {
    const Span& empty = phases.empty;
    const Span& all = phases.all;
    const int n = options_.strategies;
    const double passes_per_second = 1 / PASS_SECONDS;
    const bench::PassCpu cpu(empty, all, n, passes_per_second, options_.grids, options_.rate, phases.yard_ns, 1);
    cpu.print(phases.yard_ns, "customized strategy", "a customized strategy's pass is its main loop's, twice a second",
              GOAL_PASS_RATIO, bench::PassCpu::Against::grid);
    bench::print_pass_traffic(empty, all, n, passes_per_second);

    // A burst that meets other work on the engine's cores (its strategies'
    // passes, other processes) waits for it: the typical burst of each kind
    // is its median burst.
    std::printf("\ncommand round trip in a burst of %d, the median of each kind's burst medians (%zu signal "
                "bursts, %zu refused):\n",
                options_.strategies * options_.records, signals_.medians.size(), refused_.medians.size());
    const double typical = refused_.typical() > 0 ? signals_.typical() / refused_.typical() : 0;
    std::printf("  \"signal\" %.0f us against a refused command's %.0f us: ratio %.2f (goal %.1f or less: %s)\n",
                signals_.typical(), refused_.typical(), typical, GOAL_ROUND_TRIP_RATIO,
                typical <= GOAL_ROUND_TRIP_RATIO ? "met" : "missed");
    std::printf("  the fastest burst of each: %.0f us against %.0f us: ratio %.2f\n", signals_.best(), refused_.best(),
                refused_.best() > 0 ? signals_.best() / refused_.best() : 0);
    std::printf("  the entries' burst alone: %.0f us against the refused burst before it: %.0f us: ratio %.2f\n",
                signals_.medians.front(), refused_.medians.front(),
                refused_.medians.front() > 0 ? signals_.medians.front() / refused_.medians.front() : 0);
    std::vector<double> signal_us = signals_.pooled_us;
    std::vector<double> refused_us = refused_.pooled_us;
    std::printf("  every round trip pooled: median %.0f us (p90 %.0f us) against %.0f us (p90 %.0f us)\n",
                bench::quantile(signal_us, 0.5), bench::quantile(signal_us, 0.9), bench::quantile(refused_us, 0.5),
                bench::quantile(refused_us, 0.9));
    std::printf("  orderDone: %s\n", records_.done().c_str());

    bench::print_engine_memories(empty, phases.laid, all, n, "customize", "customized strategy", options_.grids);
  }

  Options options_;
  bench::SpotGrids grids_;
  Runs runs_;
  Records records_;
  SimEngine engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
  Bursts signals_;
  Bursts refused_;
  std::size_t laid_orders_ = 0;
  bool bursts_answered_ = true;
};

}  // namespace

int main(int argc, char** argv) { return bench::run_bench<Bench>(parse_options(argc, argv), "customize bench"); }
