// TWAPs, split orders and icebergs in one engine against spot grids in
// another: two shipped engine binaries, each launched and keyed by the test
// host on a simulated exchange of its own, one pair per strategy, all moved
// by the grids' price path (bench::GridPath) in the same rounds. The grids,
// `--grids` of `--levels` levels, are the yardstick measured in the same run,
// over the same spans: a loaded machine slows both alike.
//
// Every strategy keeps orders resting and nothing fills: a TWAP and a split
// buy one limit slice at a price far under the path and wait `--sleep`
// seconds before the next (a total of many slices); an iceberg lays its
// `--tips` "depth" buy tips from the best bid of a book set apart from the
// last trade (under the path's lowest price) that stands still all run, so
// its passes find nothing to do.
//
// The kinds start one after another and each start is a phase of its own:
// the engine with no strategy, then with the TWAPs, then with the splits
// added, then with the icebergs added. A kind's CPU time per strategy per
// second is what its phase adds over the phase before; the grid's is what
// the grids add over their engine without strategies, in the same span. The
// last phase is the whole mix of the issue: every kind at once.
//
// Figures: CPU per strategy per second of each kind and of the grids, and
// their ratios; the requests each kind asks the host to answer, by the pair
// they name (an iceberg's per pass of its half-second loop); the memory of
// both engines.
//
//   build/bench/split_orders_bench             # 200 of each kind and 200 grids, about six minutes
//   build/bench/split_orders_bench --quick     # 20 of each and 20 grids, 8 s phases, about a minute and a half
//   options: --twaps=N --splits=N --icebergs=N --grids=N --levels=N --tips=N --sleep=S --rate=R
//            --seconds=S --quick --no-log
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim_engine.h"

namespace {

using bench::book_of;
using bench::ProcessSample;
using bench::RequestCounts;
using bench::sample;
using bench::seconds_between;
using bench::SimEngine;
using lib::Json;
using namespace std::chrono_literals;

// The goals, printed beside the figures.
constexpr double GOAL_TWAP_RATIO = 1;
constexpr double GOAL_SPLIT_RATIO = 1;
constexpr double GOAL_ICEBERG_RATIO = 2;
constexpr double GOAL_ICEBERG_REQUESTS_PER_PASS = 1;

// The grids' path swings between 152 and 158: a slice bought at 100 rests,
// and so does a tip laid from a bid of 150 (the ask of 160 above the path).
constexpr double SLICE_PRICE = 100;
constexpr double ICEBERG_BID = 150;
constexpr double ICEBERG_ASK = 160;
// Coins: a slice and a tip of 0.1, a total of a thousand of them.
constexpr double SINGLE_AMOUNT = 0.1;
constexpr double TOTAL_AMOUNT = 100;
// The iceberg's run loop.
constexpr double ICEBERG_PASS_SECONDS = 0.5;

constexpr auto LAYOUT_QUIET = std::chrono::seconds(12);
constexpr auto LAYOUT_LIMIT = std::chrono::seconds(300);

struct Options {
  int twaps = 200;
  int splits = 200;
  int icebergs = 200;
  int grids = 200;
  int levels = 10;
  int tips = 3;
  // Longer than the run: one slice each.
  double sleep_seconds = 3600;
  double rate = 1;  // price rounds per second
  // Each phase; whole multiples of the grids' 10 s order check and 30 s profit report.
  double seconds = 60;
  bool log = true;
  int in_flight = 50;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: split_orders_bench [--twaps=N] [--splits=N] [--icebergs=N] [--grids=N] [--levels=N] "
               "[--tips=N] [--sleep=S] [--rate=R] [--seconds=S] [--quick] [--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    int* count = key == "--twaps"      ? &options.twaps
                 : key == "--splits"   ? &options.splits
                 : key == "--icebergs" ? &options.icebergs
                 : key == "--grids"    ? &options.grids
                 : key == "--levels"   ? &options.levels
                 : key == "--tips"     ? &options.tips
                                       : nullptr;
    if (count) {
      *count = std::atoi(value.c_str());
    } else if (key == "--sleep") {
      options.sleep_seconds = std::atof(value.c_str());
    } else if (key == "--rate") {
      options.rate = std::atof(value.c_str());
    } else if (key == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (key == "--quick") {
      options.twaps = options.splits = options.icebergs = options.grids = 20;
      options.seconds = 8;
    } else if (key == "--no-log") {
      options.log = false;
    } else {
      return false;
    }
    return true;
  });
  if (!read || options.twaps <= 0 || options.splits <= 0 || options.icebergs <= 0 || options.grids <= 0 ||
      options.levels < 2 || options.tips < 1 || options.tips > 10 || options.sleep_seconds <= 0 || options.rate <= 0 ||
      options.seconds <= 0) {
    usage();
  }
  return options;
}

// One kind of the mixed engine: its pairs [first, first + count), its
// creations and the orders each of them rests.
struct Kind {
  const char* name;
  int first = 0;
  int count = 0;
  int resting = 1;
  std::vector<Json> commands;
  double goal_ratio = 1;
};

Json base_command(const char* type, const char* name, int index, int pair) {
  return Json{{"method", "strategy"},
              {"strategy_type", type},
              {"strategy_id", std::string("bench-") + name + "-" + std::to_string(index)},
              {"identifier", SimEngine::identifier_of(pair)},
              {"api_key_id", "bench-key"},
              {"op", "open"}};
}

// The keys of the two slicing kinds: the TWAP's camelCase, the split's snake_case.
struct SliceKeys {
  const char* side;
  const char* trigger;
  const char* price_type;
  const char* total;
  const char* single;
  const char* sleep;
};
constexpr SliceKeys TWAP_KEYS{"orderSide", "triggerType", "priceType", "totalAmount", "singleAmount", "sleepTime"};
constexpr SliceKeys SPLIT_KEYS{"order_side", "trigger_type", "price_type", "total_amount", "single_amount",
                               "sleep_time"};

// Kinds that rest one limit slice each, far under the path.
Kind slicers(const Options& options, Kind kind, const char* type, const SliceKeys& keys) {
  for (int i = 0; i < kind.count; ++i) {
    Json command = base_command(type, type, i, kind.first + i);
    command[keys.side] = "bid";
    command[keys.trigger] = "";
    command[keys.price_type] = "limit";
    command["price"] = SLICE_PRICE;
    command[keys.total] = TOTAL_AMOUNT;
    command[keys.single] = SINGLE_AMOUNT;
    command[keys.sleep] = options.sleep_seconds;
    kind.commands.push_back(std::move(command));
  }
  return kind;
}

Kind twaps(const Options& options, int first) {
  return slicers(options, Kind{"TWAP", first, options.twaps, 1, {}, GOAL_TWAP_RATIO}, "twap", TWAP_KEYS);
}

Kind splits(const Options& options, int first) {
  return slicers(options, Kind{"split", first, options.splits, 1, {}, GOAL_SPLIT_RATIO}, "split_order", SPLIT_KEYS);
}

Kind icebergs(const Options& options, int first) {
  Kind kind{"iceberg", first, options.icebergs, options.tips, {}, GOAL_ICEBERG_RATIO};
  for (int i = 0; i < kind.count; ++i) {
    Json command = base_command("iceberg", "iceberg", i, first + i);
    command.update(Json{{"orderSide", "bid"},
                        {"icebergType", "depth"},
                        {"triggerType", ""},
                        {"totalSheet", TOTAL_AMOUNT},
                        {"singleSheet", SINGLE_AMOUNT},
                        {"orderNumber", options.tips}});
    kind.commands.push_back(std::move(command));
  }
  return kind;
}

// The counts of `b` above those of `a`, by key.
RequestCounts span_of(const RequestCounts& a, const RequestCounts& b) {
  RequestCounts out = b;
  for (const auto& [key, n] : a) out[key] -= n;
  return out;
}

using bench::Span;

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        kinds_{twaps(options_, 0), splits(options_, options_.twaps),
               icebergs(options_, options_.twaps + options_.splits)},
        mixed_engine_(mixed_engine_options(options_, grids_.path())),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&mixed_engine_, &grid_engine_}) {
    // The icebergs' books stand still, apart from the path's last trades.
    const Kind& iceberg = kinds_.back();
    for (int p = iceberg.first; p < iceberg.first + iceberg.count; ++p) {
      mixed_engine_.exchange().set_book(SimEngine::identifier_of(p), ICEBERG_BID, ICEBERG_ASK);
    }
  }

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("split orders bench: %d TWAPs, %d splits and %d icebergs (%d tips) in one engine against %d grids x %d "
                "levels, one pair each, two engine processes\n",
                options_.twaps, options_.splits, options_.icebergs, options_.tips, options_.grids, options_.levels);
    if (!mixed_engine_.start() || !grid_engine_.start()) return 1;
    stream_.start(options_.rate);

    // ---- phase 0: no strategy in either engine
    std::printf("\nphase 0: no strategies\n");
    const Span empty = measure();
    print_span(empty);

    // ---- phases 1 to 3: a kind more each; the grids from the first on
    std::vector<Span> spans;
    std::size_t mixed_orders = 0;
    ProcessSample laid;
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      const Kind& kind = kinds_[k];
      mixed_orders += static_cast<std::size_t>(kind.count) * kind.resting;
      if (!lay_out(kind, mixed_orders, k == 0)) return 1;
      if (k + 1 == kinds_.size()) laid = sample(mixed_engine_.pid());
      std::printf("phase %zu: the %ss added\n", k + 1, kind.name);
      spans.push_back(measure());
      print_span(spans.back());
    }
    stream_.stop();
    print_figures(empty, spans, laid);
    return 0;
  }

 private:
  static SimEngine::Options mixed_engine_options(const Options& options, bench::GridPath path) {
    SimEngine::Options out;
    out.pairs = options.twaps + options.splits + options.icebergs;
    // One account for all, with far more than their resting orders hold.
    out.quote_balance = SLICE_PRICE * TOTAL_AMOUNT * out.pairs * 4;
    out.price_at = [path](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-split-orders";
    out.log = options.log;
    return out;
  }

  // Creates a kind (and with the first, the grids) and waits for its orders.
  bool lay_out(const Kind& kind, std::size_t expected, bool with_grids) {
    const auto start = bench::Clock::now();
    if (!mixed_engine_.open(kind.commands, options_.in_flight, kind.name)) return false;
    std::future<double> grids_settled;
    if (with_grids) {
      if (!grid_engine_.open(grids_.commands(), options_.in_flight, "grid")) return false;
      const auto grid_orders = static_cast<std::size_t>(options_.grids) * options_.levels;
      grids_settled = std::async(std::launch::async, [this, grid_orders, start] {
        grid_engine_.wait_settled(bench::SpotGrids::LAYOUT_QUIET, LAYOUT_LIMIT, grid_orders);
        return bench::seconds_since(start);
      });
    }
    mixed_engine_.wait_settled(LAYOUT_QUIET, LAYOUT_LIMIT, expected);
    std::printf("\nlayout, load %s:\n", bench::load_average().c_str());
    std::printf("  %ss settled in %.1f s: %s, %zu fills in the engine; placements refused: %s\n", kind.name,
                bench::seconds_since(start), book_of(mixed_engine_, kind.count, kind.first, kind.count).c_str(),
                mixed_engine_.exchange().fills().size(), mixed_engine_.refusals().c_str());
    if (with_grids) {
      const double grid_s = grids_settled.get();
      std::printf("  grids settled in %.1f s: %s; placements refused: %s\n", grid_s,
                  book_of(grid_engine_, options_.grids).c_str(), grid_engine_.refusals().c_str());
    }
    return true;
  }

  Span measure() { return bench::measure_span(mixed_engine_, grid_engine_, options_.seconds); }
  static void print_span(const Span& span) { bench::print_span(span, "the engine"); }

  // The requests of a kind's pairs in a span, by operation, each divided by `per`.
  static std::string kind_requests(const Span& span, const Kind& kind, double per, std::int64_t* total = nullptr) {
    const RequestCounts a = bench::sum_of(span.asked_a, kind.first, kind.count);
    const RequestCounts b = bench::sum_of(span.asked_b, kind.first, kind.count);
    if (total) *total = bench::total_of(b) - bench::total_of(a);
    return bench::counts_per(a, b, per, "%s%s %.3f");
  }

  void print_figures(const Span& empty, const std::vector<Span>& spans, const ProcessSample& laid) const {
    std::printf("\nengine CPU time per strategy per second (each kind: what its phase adds over the one before; the "
                "grids: what they add over their engine without strategies, in the same span):\n");
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      const Kind& kind = kinds_[k];
      const Span& span = spans[k];
      const Span& before = k == 0 ? empty : spans[k - 1];
      const double kind_us = (span.engine_cpu() - before.engine_cpu()) * 1e6 / kind.count;
      const double grid_us = grid_us_of(span, empty);
      const double ratio = grid_us > 0 ? kind_us / grid_us : 0;
      std::printf("  %-8s %.2f us against a grid's %.2f us: ratio %.2f (goal %.0f or less: %s)\n", kind.name, kind_us,
                  grid_us, ratio, kind.goal_ratio, ratio <= kind.goal_ratio ? "met" : "missed");
      // Where the time goes: the host requests the phase added, and the CPU per request.
      const double added = span.engine_requests / span.seconds() - before.engine_requests / before.seconds();
      std::printf("           %.3f requests per %s per second, %.0f us per request added; a grid %.3f\n",
                  added / kind.count, kind.name, added > 0 ? kind_us * kind.count / added : 0,
                  span.grid_requests / span.seconds() / options_.grids);
      // Reports ask for no answer; those the phase added (the phases are equally long), per strategy per second.
      std::printf("           reports beside them per %s per second: %s\n", kind.name,
                  bench::counts_per(span_of(before.reports_a, before.reports_b), span_of(span.reports_a, span.reports_b),
                                    kind.count * span.seconds(), "%s%s %.3f")
                      .c_str());
    }
    const Span& all = spans.back();
    const int strategies = options_.twaps + options_.splits + options_.icebergs;
    const double mix_us = (all.engine_cpu() - empty.engine_cpu()) * 1e6 / strategies;
    const double grid_us = grid_us_of(all, empty);
    std::printf("  the whole mix (last phase, %d strategies): %.2f us against a grid's %.2f us: ratio %.2f\n", strategies,
                mix_us, grid_us, grid_us > 0 ? mix_us / grid_us : 0);
    std::printf("  the engines without strategies: %.4f and %.4f CPU s per s\n", empty.engine_cpu(), empty.grid_cpu());

    std::printf("\nhost requests of each kind in the last phase, by the pairs they name, per strategy per second:\n");
    for (const Kind& kind : kinds_) {
      std::int64_t total = 0;
      const std::string by_operation = kind_requests(all, kind, kind.count * all.seconds(), &total);
      std::printf("  %-8s %.3f: %s\n", kind.name, static_cast<double>(total) / (kind.count * all.seconds()),
                  by_operation.c_str());
    }
    std::printf("  naming no pair, for the whole engine: %s\n",
                bench::counts_per(all.asked_a.back(), all.asked_b.back(), all.seconds(), "%s%s %.3f").c_str());

    const Kind& iceberg = kinds_.back();
    const double passes = iceberg.count * all.seconds() / ICEBERG_PASS_SECONDS;
    std::int64_t iceberg_requests = 0;
    const std::string by_operation = kind_requests(all, iceberg, passes, &iceberg_requests);
    const double per_pass = static_cast<double>(iceberg_requests) / passes;
    std::printf("\nhost requests per iceberg pass while its book stands still (%.0f passes):\n", passes);
    std::printf("  %.3f requests (goal %.0f or less: %s), by operation: %s\n", per_pass,
                GOAL_ICEBERG_REQUESTS_PER_PASS, per_pass <= GOAL_ICEBERG_REQUESTS_PER_PASS ? "met" : "missed",
                by_operation.c_str());

    std::printf("\nmemory of the engine of the three kinds:\n");
    bench::print_memory(empty.engine_b, laid, all.engine_b, strategies, "strategy", "strategies", std::nullopt);
    std::printf("memory of the grid engine:\n");
    bench::print_memory(empty.grid_b, spans.front().grid_a, all.grid_b, options_.grids, "grid", "strategies",
                        std::nullopt);
  }

  double grid_us_of(const Span& span, const Span& empty) const {
    return (span.grid_cpu() - empty.grid_cpu()) * 1e6 / options_.grids;
  }

  Options options_;
  bench::SpotGrids grids_;
  std::array<Kind, 3> kinds_;
  SimEngine mixed_engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
};

}  // namespace

int main(int argc, char** argv) {
  return bench::run_bench<Bench>(parse_options(argc, argv), "split orders bench");
}
