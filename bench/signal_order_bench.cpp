// Armed signal orders in one engine against spot grids in another: two
// shipped engine binaries, each launched and keyed by the test host on a
// simulated exchange of its own, one pair per strategy, all moved by the
// grids' price path (bench::GridPath) in the same rounds. The grids,
// `--grids` of `--levels` levels, are the yardstick measured in the same run,
// over the same spans: a loaded machine slows both alike.
//
// Every signal order strategy is armed before it is measured: it has had its
// TradingView signal, its market buy has filled and its take-profit and
// stop-loss watch holds a record whose levels (half the open price either
// way) the path never reaches, so nothing fires and the strategy stays in
// the state it keeps for the rest of its run: the price reporter, the
// re-subscription of the pair's book and ticker, the main loop's order check
// and the watch over the ticker and the relay's one-minute candles.
//
// Phases: both engines without strategies, then the signal orders armed and
// the grids laid out. What each kind adds over its engine without strategies
// is its CPU, per strategy per second.
//
// Figures: CPU per strategy per second of each kind and their ratio; the
// frames the signal orders' engine sends the host's data server after every
// strategy's first subscription, per strategy (the re-subscription every
// 3 s); the candle requests per pair per minute; the requests asked of the
// host and the reports sent, per strategy per second; the memory of both
// engines.
//
//   build/bench/signal_order_bench            # 1000 signal orders and 200 grids, about four minutes
//   build/bench/signal_order_bench --quick    # 50 signal orders and 20 grids, 20 s phases, about a minute
//   options: --signals=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim_engine.h"

namespace {

using bench::all_of;
using bench::book_of;
using bench::Clock;
using bench::ProcessSample;
using bench::RequestCounts;
using bench::sample;
using bench::seconds_between;
using bench::SimEngine;
using lib::Json;
using namespace std::chrono_literals;

// The goals, printed beside the figures.
constexpr double GOAL_RATIO = 1;
constexpr double GOAL_DATA_FRAMES = 0;
constexpr double GOAL_CANDLES_PER_PAIR_MINUTE = 1;

// Quote spent by one trigger's market buy, and the levels as a share of its
// open price: the path (152 to 158) reaches neither 50 % up nor 50 % down.
constexpr double TRIGGER_TRADE = 10;
constexpr double LEVEL_DEGREE = 0.5;
constexpr const char* TRIGGER_ID = "bench";
// The data socket resends its whole subscription table this often.
constexpr double SOCKET_TABLE_SECONDS = 60;

constexpr auto ARMING_LIMIT = std::chrono::seconds(300);
constexpr auto LAYOUT_LIMIT = std::chrono::seconds(300);

// A phase is a whole multiple of the order check (10 s), the status record
// (30 s) and a candle's minute.
struct Options : bench::GridSideOptions {
  int signals = 1000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: signal_order_bench [--signals=N] [--grids=N] [--levels=N] [--rate=R] [--seconds=S] [--quick] "
               "[--no-log]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  const bool read = bench::read_options(argc, argv, [&](const std::string& key, const std::string& value) {
    if (key == "--signals") {
      options.signals = std::atoi(value.c_str());
    } else if (key == "--quick") {
      options.signals = 50;
      options.quick();
    } else {
      return options.take(key, value);
    }
    return true;
  });
  if (!read || options.signals <= 0 || !options.valid()) usage();
  return options;
}

std::string strategy_id_of(int index) { return "bench-signal-" + std::to_string(index); }

Json creation(int index) {
  return Json{{"method", "strategy"},
              {"strategy_type", "signal_order"},
              {"strategy_id", strategy_id_of(index)},
              {"identifier", SimEngine::identifier_of(index)},
              {"api_key_id", "bench-key"},
              {"trade_type", "spot"},
              {"side", "bid"},
              {"op", "open"},
              {"signalType", "tv"},
              {"triggerId", TRIGGER_ID},
              {"multiTrigger", 0},
              {"priceType", "market"},
              {"totalTrade", TRIGGER_TRADE},
              {"takeProfitDegree", LEVEL_DEGREE},
              {"stopLossDegree", LEVEL_DEGREE}};
}

Json signal(int index) {
  return Json{{"method", "signal"},
              {"strategy_type", "signal_order"},
              {"strategy_id", strategy_id_of(index)},
              {"sign", Json{{"method", "trading_view"}, {"id", TRIGGER_ID}}}};
}

// The strategies whose latest status record holds a take-profit and stop-loss
// watch, and those that have reported a price, from the frames the engine sends.
class Arming {
 public:
  void see(const support::ReceivedFrame& frame) {
    const Json& payload = frame.payload;
    if (!payload.is_object()) return;
    const Json id = payload.value("strategy_id", Json());
    if (!id.is_string()) return;
    const std::string strategy_id = id.get<std::string>();
    const Json method = payload.value("method", Json());
    if (method == "lastPrice") {
      std::lock_guard lock(mutex_);
      priced_.insert(strategy_id);
      return;
    }
    if (method != "signalOrderInfo") return;
    const Json watches = payload.value("stopLossList", Json());
    const bool armed = watches.is_string() && watches.get<std::string>() != "{}";
    std::lock_guard lock(mutex_);
    if (armed) {
      armed_.insert(strategy_id);
    } else {
      armed_.erase(strategy_id);
    }
  }

  std::size_t armed() const {
    std::lock_guard lock(mutex_);
    return armed_.size();
  }
  std::size_t priced() const {
    std::lock_guard lock(mutex_);
    return priced_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> armed_;
  std::set<std::string> priced_;
};

using bench::Span;

// The counts of `b` above those of `a`, summed, leaving out `except`.
std::int64_t added(const RequestCounts& a, const RequestCounts& b, const std::string& except = std::string()) {
  std::int64_t out = 0;
  for (const auto& [key, n] : b) {
    if (key == except) continue;
    const auto found = a.find(key);
    out += n - (found == a.end() ? 0 : found->second);
  }
  return out;
}

std::int64_t added_of(const RequestCounts& a, const RequestCounts& b, const std::string& key) {
  const auto before = a.find(key);
  const auto after = b.find(key);
  return (after == b.end() ? 0 : after->second) - (before == a.end() ? 0 : before->second);
}

class Bench {
 public:
  explicit Bench(Options options)
      : options_(std::move(options)),
        grids_{options_.grids, options_.grids, options_.levels},
        signal_engine_(signal_engine_options()),
        grid_engine_(grids_.engine("bench-grid-yardstick", options_.log)),
        stream_({&signal_engine_, &grid_engine_}) {}

  ~Bench() { stream_.stop(); }

  int run() {
    std::printf("signal order bench: %d armed signal orders in one engine against %d grids x %d levels, one pair "
                "each, two engine processes\n",
                options_.signals, options_.grids, options_.levels);
    if (!signal_engine_.start() || !grid_engine_.start()) return 1;
    stream_.start(options_.rate);

    std::printf("\nphase 0: no strategies\n");
    const Span empty = measure();
    print_span(empty);

    if (!lay_out()) return 1;
    const ProcessSample laid = sample(signal_engine_.pid());
    std::printf("phase 1: the signal orders armed, the grids laid out\n");
    const Span all = measure();
    print_span(all);
    stream_.stop();
    print_figures(empty, all, laid);
    return 0;
  }

 private:
  SimEngine::Options signal_engine_options() {
    SimEngine::Options out;
    out.pairs = options_.signals;
    out.quote_balance = TRIGGER_TRADE * options_.signals * 4;
    out.price_at = [path = grids_.path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = "bench-signal-order";
    out.log = options_.log;
    out.on_frame = [this](const support::ReceivedFrame& frame) { arming_.see(frame); };
    return out;
  }

  // Creates the signal orders and the grids, signals every signal order once
  // its price is known, and waits until every one is armed and every grid laid out.
  bool lay_out() {
    const auto start = Clock::now();
    std::vector<Json> creations;
    for (int i = 0; i < options_.signals; ++i) creations.push_back(creation(i));
    if (!signal_engine_.open(creations, options_.in_flight, "signal order")) return false;
    std::optional<std::future<double>> grids_settled =
        bench::lay_out_grids(grid_engine_, grids_, options_.in_flight, start, LAYOUT_LIMIT);
    if (!grids_settled) return false;
    const double created_s = bench::seconds_since(start);
    // A signal is examined only once the strategy has a price; the first
    // price report (3 s in) says it has one.
    const auto target = static_cast<std::size_t>(options_.signals);
    const bool priced = wait_for([this, target] { return arming_.priced() >= target; }, ARMING_LIMIT);
    const double priced_s = bench::seconds_since(start);
    // The data server's count after every first subscription: what follows is re-subscription.
    data_after_first_ = signal_engine_.data_frames();
    std::vector<Json> signals;
    for (int i = 0; i < options_.signals; ++i) signals.push_back(signal(i));
    if (!signal_engine_.open(signals, options_.in_flight, "signal")) return false;
    const bool armed = wait_for([this, target] { return arming_.armed() >= target; }, ARMING_LIMIT);
    const double armed_s = bench::seconds_since(start);
    std::printf("\nlayout, load %s:\n", bench::load_average().c_str());
    std::printf("  %d signal orders created in %.1f s, %zu priced by %.1f s, %zu armed by %.1f s%s; %zu fills, %s; "
                "placements refused: %s\n",
                options_.signals, created_s, arming_.priced(), priced_s, arming_.armed(), armed_s,
                priced && armed ? "" : " (not all: the limit passed)", signal_engine_.exchange().fills().size(),
                book_of(signal_engine_, options_.signals).c_str(), signal_engine_.refusals().c_str());
    const double grid_s = grids_settled->get();
    std::printf("  grids settled in %.1f s: %s; placements refused: %s\n", grid_s,
                book_of(grid_engine_, options_.grids).c_str(), grid_engine_.refusals().c_str());
    return true;
  }

  template <class Done>
  static bool wait_for(Done done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(250ms);
    }
    return true;
  }

  Span measure() { return bench::measure_span(signal_engine_, grid_engine_, options_.seconds); }
  static void print_span(const Span& span) { bench::print_span(span, "the signal engine"); }

  void print_figures(const Span& empty, const Span& all, const ProcessSample& laid) const {
    const int n = options_.signals;
    const double signal_us = (all.engine_cpu() - empty.engine_cpu()) * 1e6 / n;
    const double grid_us = (all.grid_cpu() - empty.grid_cpu()) * 1e6 / options_.grids;
    const double ratio = grid_us > 0 ? signal_us / grid_us : 0;
    std::printf("\nengine CPU time per strategy per second (what the strategies add over their engine without any, "
                "in the same span):\n");
    std::printf("  signal order %.2f us against a grid's %.2f us: ratio %.2f (goal %.0f or less: %s)\n", signal_us,
                grid_us, ratio, GOAL_RATIO, ratio <= GOAL_RATIO ? "met" : "missed");
    const double per_s = all.seconds();
    const double added_requests = all.engine_requests / per_s - empty.engine_requests / empty.seconds();
    std::printf("  %.3f host requests per signal order per second (%.0f us per request added); a grid %.3f\n",
                added_requests / n, added_requests > 0 ? signal_us * n / added_requests : 0,
                all.grid_requests / per_s / options_.grids);
    std::printf("  by operation, per signal order per second: %s\n",
                bench::counts_per(all_of(all.asked_a), all_of(all.asked_b), n * per_s, "%s%s %.3f").c_str());
    std::printf("  reports beside them per signal order per second: %s\n",
                bench::counts_per(all.reports_a, all.reports_b, n * per_s, "%s%s %.3f").c_str());
    std::printf("  the engines without strategies: %.4f and %.4f CPU s per s\n", empty.engine_cpu(),
                empty.grid_cpu());

    // Pings keep the one connection alive, and the socket resends its whole
    // table once a minute (one frame per kind of feed), whatever the strategies do.
    const std::int64_t sent = added(all.data_a, all.data_b, "ping");
    std::int64_t kinds = 0;
    for (const auto& [type, count] : all.data_b) kinds += type != "ping" && count > 0 ? 1 : 0;
    const std::int64_t tables = kinds * static_cast<std::int64_t>(std::ceil((per_s - 1) / SOCKET_TABLE_SECONDS));
    const double beyond = static_cast<double>(std::max<std::int64_t>(0, sent - tables)) / n;
    std::printf("\nframes sent to the host's data server after every first subscription, pings apart:\n");
    std::printf("  %lld in the measured %.0f s (by type: %s), of which the socket's own table once a minute accounts "
                "for up to %lld; %lld since every first subscription; pings %lld\n",
                static_cast<long long>(sent), per_s, bench::counts_per(all.data_a, all.data_b, 1, "%s%s %.0f").c_str(),
                static_cast<long long>(tables), static_cast<long long>(added(data_after_first_, all.data_b, "ping")),
                static_cast<long long>(added_of(all.data_a, all.data_b, "ping")));
    std::printf("  re-subscription frames per signal order beyond that table: %.3f (goal %.0f: %s)\n", beyond,
                GOAL_DATA_FRAMES, beyond <= GOAL_DATA_FRAMES ? "met" : "missed");

    const double candles = static_cast<double>(added_of(all_of(all.asked_a), all_of(all.asked_b), "klineData")) / n / (per_s / 60);
    std::printf("\ncandle requests per pair per minute: %.2f (goal %.0f or less: %s)\n", candles,
                GOAL_CANDLES_PER_PAIR_MINUTE, candles <= GOAL_CANDLES_PER_PAIR_MINUTE ? "met" : "missed");

    std::printf("\nmemory of the signal order engine:\n");
    bench::print_memory(empty.engine_b, laid, all.engine_b, n, "signal order", "strategies", std::nullopt);
    std::printf("memory of the grid engine:\n");
    bench::print_memory(empty.grid_b, all.grid_a, all.grid_b, options_.grids, "grid", "strategies", std::nullopt);
  }

  Options options_;
  bench::SpotGrids grids_;
  Arming arming_;
  SimEngine signal_engine_;
  SimEngine grid_engine_;
  bench::PriceStream stream_;
  RequestCounts data_after_first_;
};

}  // namespace

int main(int argc, char** argv) {
  return bench::run_bench<Bench>(parse_options(argc, argv), "signal order bench");
}
