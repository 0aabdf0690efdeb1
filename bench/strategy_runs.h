// What the benches of many strategies in one engine read from the frames the
// engine sends the host: which strategies reported running, which ended,
// which sent a log of a key or a report of a method (Runs); the check after
// a measured span that every strategy watched its books, told when one went
// stale and when it recovered (books_watched); the layout beside the grids
// and its lines; the CPU per strategy per pass against the yardstick and the
// grids (PassCpu), and the figures of strategies that place nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"
#include "sim_engine.h"
#include "support/test_host.h"
#include "yardstick.h"

namespace bench {

// The strategies that reported running, those that ended, those that sent a
// log of a key, and those that sent a report of a method, from the frames of
// a strategy the engine sends.
class Runs {
 public:
  void see(const support::ReceivedFrame& frame) {
    const Json& payload = frame.payload;
    if (!payload.is_object()) return;
    const Json id = payload.value("strategy_id", Json());
    if (!id.is_string()) return;
    const std::string strategy = id.get<std::string>();
    const Json method = payload.value("method", Json());
    std::lock_guard lock(mutex_);
    if (method.is_string()) sent_[method.get<std::string>()].insert(strategy);
    if (frame.type() != "log") return;
    const Json log_key = payload.value("log_key", Json());
    const Json status = log_key == "status" ? payload.value("status", Json()) : log_key;
    if (log_key.is_string()) told_[log_key.get<std::string>()].insert(strategy);
    if (status == "processRunning") running_.insert(strategy);
    if (status == "processStop" || status == "processError") {
      if (ended_.insert(strategy).second && first_end_.empty()) first_end_ = lib::json_util::encode(payload, "?");
    }
  }

  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
  }
  std::size_t ended() const {
    std::lock_guard lock(mutex_);
    return ended_.size();
  }
  std::string first_end() const {
    std::lock_guard lock(mutex_);
    return first_end_;
  }
  // Whether none ended; else how many and the first's report on stderr:
  // "3 arbitrages ended while measured; the first: ..." (`many`, `when`).
  bool none_ended(const char* many, const char* when = "") const {
    const std::size_t count = ended();
    if (count == 0) return true;
    std::fprintf(stderr, "%zu %s ended%s; the first: %s\n", count, many, when, first_end().c_str());
    return false;
  }
  // The strategies that sent a log of the key.
  std::size_t told(const std::string& log_key) const {
    std::lock_guard lock(mutex_);
    return count_of(told_, log_key);
  }
  // The strategies that sent a report (a log, info or warning frame) of the method.
  std::size_t sent(const std::string& method) const {
    std::lock_guard lock(mutex_);
    return count_of(sent_, method);
  }

 private:
  static std::size_t count_of(const std::map<std::string, std::set<std::string>>& sets, const std::string& key) {
    const auto found = sets.find(key);
    return found == sets.end() ? 0 : found->second.size();
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> told_;
  std::map<std::string, std::set<std::string>> sent_;
  std::set<std::string> running_;
  std::set<std::string> ended_;
  std::string first_end_;
};

// After the measured span: every strategy saw its books, which the measured
// passes found too close to act on. The book of `identifier_of(p)` for each
// of the `strategies` is frozen a minute old; every strategy must tell the
// stale book and, once it is fresh again, its recovery. Prints the line and
// returns whether all did.
inline bool books_watched(SimEngine& engine, const Runs& runs, int strategies,
                          const std::function<std::string(int)>& identifier_of, const char* one, const char* many,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  support::SimExchange& exchange = engine.exchange();
  const auto target = static_cast<std::size_t>(strategies);
  const auto wait_told = [&](const char* log_key) {
    const auto deadline = Clock::now() + limit;
    while (runs.told(log_key) < target && Clock::now() < deadline) std::this_thread::sleep_for(250ms);
    return runs.told(log_key);
  };
  const std::int64_t old = exchange.now_ms() - 60000;
  for (int p = 0; p < strategies; ++p) exchange.freeze_book(identifier_of(p), old);
  const std::size_t stale = wait_told("depth_update_timeout");
  for (int p = 0; p < strategies; ++p) exchange.unfreeze_book(identifier_of(p));
  const std::size_t recovered = wait_told("depth_update_recover");
  const bool all = stale >= target && recovered >= target;
  std::printf("  books watched: %zu of %d %s told a %s book a minute old, %zu its recovery%s\n", stale, strategies,
              many, one, recovered, all ? "" : " (not all: the passes did not see their books)");
  return all;
}

// The yardstick (bench/yardstick.h) over a round of the grid engine's
// `pairs` pairs priced afresh at `round` of the grids' path.
inline double grid_round_yardstick_ns(SimEngine& grid_engine, const SpotGrids& grids, std::int64_t round) {
  support::SimExchange& exchange = grid_engine.exchange();
  const GridPath path = grids.path();
  for (int p = 0; p < grids.pairs; ++p) exchange.set_price(SimEngine::identifier_of(p), path.at(p, round));
  return round_yardstick_ns_per_pair(exchange, grids.pairs);
}

// The strategies created beside the grids, and the wait until `ready()` of
// them are under way (running, or in their loops), at most `limit`.
struct Layout {
  double created_s = 0;  // the creations answered, from the start
  double ready_s = 0;    // all ready, or the limit passed, or one ended
  std::size_t ready = 0;
  std::optional<std::future<double>> grids_settled;  // the grids' own settling, from the start
};

inline std::optional<Layout> lay_out_beside_grids(SimEngine& engine, const std::vector<Json>& creations,
                                                  SimEngine& grid_engine, const SpotGrids& grids, int in_flight,
                                                  const std::string& what, const Runs& runs,
                                                  const std::function<std::size_t()>& ready,
                                                  std::chrono::seconds limit) {
  using namespace std::chrono_literals;
  const auto start = Clock::now();
  if (!engine.open(creations, in_flight, what)) return std::nullopt;
  Layout out;
  out.grids_settled = lay_out_grids(grid_engine, grids, in_flight, start, limit);
  if (!out.grids_settled) return std::nullopt;
  out.created_s = seconds_since(start);
  const auto deadline = Clock::now() + limit;
  while (ready() < creations.size() && runs.ended() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(250ms);
  out.ready_s = seconds_since(start);
  out.ready = ready();
  return out;
}

// The layout lines of strategies that report running beside the grids: when
// they were created and ran, the orders and fills of their engine, the
// grids' settling and refusals. Whether all ran and none ended (else the
// first end on stderr).
inline bool report_running_layout(Layout& layout, const SimEngine& engine, const SimEngine& grid_engine,
                                  const SpotGrids& grids, const Runs& runs, int strategies, const char* many) {
  const auto target = static_cast<std::size_t>(strategies);
  std::printf("\nlayout, load %s:\n", load_average().c_str());
  std::printf("  %d %s created in %.1f s, %zu running by %.1f s%s; %zu orders placed, %zu fills\n", strategies, many,
              layout.created_s, layout.ready, layout.ready_s,
              layout.ready >= target ? "" : " (not all: the limit passed or one ended)",
              engine.exchange().orders().size(), engine.exchange().fills().size());
  const double grid_s = layout.grids_settled->get();
  std::printf("  grids settled in %.1f s: %s; placements refused: %s\n", grid_s, book_of(grid_engine, grids.grids).c_str(),
              grid_engine.refusals().c_str());
  return runs.none_ended(many) && layout.ready >= target;
}

// The measured phases of a bench of strategies in one engine beside the
// grid engine, on one price stream: both engines without strategies, then,
// after `lay_out()`, with every strategy under way and every grid laid out;
// then `watched()` (the check that every strategy watched its books), the
// stream stopped, and the grids' yardstick at `yard_round`. None when the
// layout failed or a strategy ended (the reason on stderr).
struct Phases {
  Span empty, all;
  ProcessSample laid;  // the strategies' engine after the layout
  double yard_ns = 0;
  bool watched = false;
};

inline std::optional<Phases> run_phases(SimEngine& engine, SimEngine& grid_engine, PriceStream& stream,
                                        const SpotGrids& grids, const GridSideOptions& options,
                                        std::int64_t yard_round, const Runs& runs, const char* engine_name,
                                        const char* many, const char* phase_one,
                                        const std::function<bool()>& lay_out,
                                        const std::function<bool()>& watched) {
  if (!engine.start() || !grid_engine.start()) return std::nullopt;
  stream.start(options.rate);
  Phases out;
  std::printf("\nphase 0: no strategies\n");
  out.empty = measure_span(engine, grid_engine, options.seconds);
  print_span(out.empty, engine_name);
  if (!lay_out()) return std::nullopt;
  out.laid = sample(engine.pid());
  std::printf("phase 1: %s\n", phase_one);
  out.all = measure_span(engine, grid_engine, options.seconds);
  print_span(out.all, engine_name);
  out.watched = watched();
  stream.stop();
  out.yard_ns = grid_round_yardstick_ns(grid_engine, grids, yard_round);
  if (!runs.none_ended(many, " while measured")) return std::nullopt;
  return out;
}

// CPU per strategy per pass, what the strategies add over their engine
// without any in the same span, against the yardstick of the pairs one
// strategy watches and against as many grids.
struct PassCpu {
  double strategy_us = 0;
  double grid_us = 0;      // one grid per round
  double yardstick_us = 0;  // of `pairs` pairs
  double ratio = 0;
  int pairs = 0;

  PassCpu(const Span& empty, const Span& all, int strategies, double passes_per_second, int grids, double rate,
          double yard_ns, int pairs_watched)
      : strategy_us((all.engine_cpu() - empty.engine_cpu()) * 1e6 / strategies / passes_per_second),
        grid_us((all.grid_cpu() - empty.grid_cpu()) * 1e6 / grids / rate),
        yardstick_us(yard_ns * pairs_watched / 1000),
        ratio(yardstick_us > 0 ? strategy_us / yardstick_us : 0),
        pairs(pairs_watched) {}

  // The strategy's pass against one grid's round.
  double grid_ratio() const { return grid_us > 0 ? strategy_us / grid_us : 0; }

  // What the goal is set against: the yardstick of the pairs watched (under
  // the goal), or one grid's CPU per round of prices (at most the goal).
  enum class Against { yardstick, grid };

  // The yardstick, the strategy's line, and the grids', the goal beside the one it is set against.
  void print(double yard_ns, const char* one, const char* pass, double goal,
             Against against = Against::yardstick) const {
    std::printf("\nyardstick (parse + number conversion of one pair's share of a round's frames): %.3f us\n",
                yard_ns / 1000);
    std::printf("\nengine CPU time per strategy per pass (what the strategies add over their engine without any, in "
                "the same span; %s, a grid's a round of prices):\n",
                pass);
    std::printf("  %s %.2f us = %.1f yardsticks of its %d pairs (%.2f us)", one, strategy_us, ratio, pairs,
                yardstick_us);
    if (against == Against::yardstick) std::printf(" (goal under %.0f: %s)", goal, ratio < goal ? "met" : "missed");
    const double grids_us = grid_us * pairs;
    std::printf("\n  against %d grids' %.2f us (one grid %.2f us): %.2f", pairs, grids_us, grid_us,
                grids_us > 0 ? strategy_us / grids_us : 0);
    if (against == Against::grid) {
      std::printf(" (goal against one grid %.0f or less: %s)", goal, grid_ratio() <= goal ? "met" : "missed");
    }
    std::printf("\n");
  }
};

// The memory lines of the strategies' engine (`engine_name`, `one` a
// strategy, `strategies` of them) and of the grid engine (`grids` grids),
// over the two measured spans and the strategies' engine after the layout.
inline void print_engine_memories(const Span& empty, const ProcessSample& laid, const Span& all, int strategies,
                                  const char* engine_name, const char* one, int grids) {
  std::printf("\nmemory of the %s engine:\n", engine_name);
  print_memory(empty.engine_b, laid, all.engine_b, strategies, one, "strategies", std::nullopt);
  std::printf("memory of the grid engine:\n");
  print_memory(empty.grid_b, all.grid_a, all.grid_b, grids, "grid", "strategies", std::nullopt);
}

// What strategies that place orders add beside their CPU, per strategy per
// pass of their main loop (`passes_per_second` each): the reports and the
// host requests by operation, the messages their data server received in
// the measured span, and both engines without strategies.
inline void print_pass_traffic(const Span& empty, const Span& all, int strategies, double passes_per_second) {
  const double per_s = all.seconds();
  const double passes = strategies * per_s * passes_per_second;
  std::printf("  reports per strategy per pass: %s\n",
              counts_per(all.reports_a, all.reports_b, passes, "%s%s %.4f").c_str());
  const double added_requests = all.engine_requests / per_s - empty.engine_requests / empty.seconds();
  std::printf("  %.4f host requests per strategy per pass; by operation: %s\n",
              added_requests / strategies / passes_per_second,
              counts_per(all_of(all.asked_a), all_of(all.asked_b), passes, "%s%s %.4f").c_str());
  std::printf("  messages to the data server in the measured %.0f s: %s\n", per_s,
              counts_per(all.data_a, all.data_b, 1, "%s%s %.0f").c_str());
  std::printf("  the engines without strategies: %.4f and %.4f CPU s per s\n", empty.engine_cpu(), empty.grid_cpu());
}

// What a bench of strategies that place nothing prints after their CPU: the
// host requests they add per strategy per pass (and a grid's per round), by
// operation, the reports beside them, the messages their data server
// received, the orders they placed, both engines without strategies, and the
// memory of both engines per strategy. `one` and `many` name a strategy.
inline void print_quiet_figures(const Span& empty, const Span& all, const ProcessSample& laid, const SimEngine& engine,
                                const PassCpu& cpu, int strategies, double passes_per_second, int grids, double rate,
                                const char* one, const char* many) {
  const int n = strategies;
  const double per_s = all.seconds();
  const double passes = n * per_s * passes_per_second;
  const double added_requests = all.engine_requests / per_s - empty.engine_requests / empty.seconds();
  std::printf("  %.3f host requests per %s per pass (%.0f us per request added); a grid %.3f per round\n",
              added_requests / n / passes_per_second, one,
              added_requests > 0 ? cpu.strategy_us * n / added_requests : 0,
              all.grid_requests / per_s / grids / rate);
  std::printf("  by operation, per %s per pass: %s\n", one,
              counts_per(all_of(all.asked_a), all_of(all.asked_b), passes, "%s%s %.3f").c_str());
  std::printf("  reports beside them per %s per pass: %s\n", one,
              counts_per(all.reports_a, all.reports_b, passes, "%s%s %.3f").c_str());
  std::printf("  messages to the data server in the measured %.0f s: %s\n", per_s,
              counts_per(all.data_a, all.data_b, 1, "%s%s %.0f").c_str());
  std::printf("  orders placed by the %s: %zu (none expected: no threshold is met)\n", many,
              engine.exchange().orders().size());
  std::printf("  the engines without strategies: %.4f and %.4f CPU s per s\n", empty.engine_cpu(), empty.grid_cpu());

  print_engine_memories(empty, laid, all, n, one, one, grids);
}

}  // namespace bench
