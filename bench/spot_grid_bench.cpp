// Many spot grids in one engine: the shipped engine binary, launched and
// keyed by the test host, runs `--grids` spot grids of `--levels` levels on
// the simulated exchange, one pair per grid by default (every update then
// reaches every grid through a pair of its own, and each update frame carries
// every pair: the most market-data work per grid). Once every grid has laid
// out its orders, the prices move in a steady stream of update rounds (each
// round moves every pair once and publishes ticker, book and trades), kept
// between two levels so that nothing fills and the figures are those of the
// price path alone. It measures the engine process from the outside: resident
// memory (VmRSS, VmHWM) and CPU time (utime + stime) per update per grid, at
// each rate of `--rates` and with no updates at all.
//
// The yardstick, measured in this process in the same run, is the least work
// any engine must do with one pair's share of an update: parsing the round's
// three frames as they were published and converting every value in them to
// a number, divided by the pairs. A loaded machine slows both alike.
//
//   build/bench/spot_grid_bench                       # 1000 grids, a few minutes
//   build/bench/spot_grid_bench --grids=50 --seconds=5  # a quick run
//   SPOT_GRID_BENCH_GRIDS=50 build/bench/spot_grid_bench
//   options: --grids=N --pairs=N --levels=N --rates=1,4 --seconds=S --idle=S --no-log
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "lib/json_util.h"
#include "lib/value_text.h"
#include "support/data_server.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

namespace {

using lib::Json;
using support::SimExchange;
using support::SimPair;
using support::SimPriceFeed;
using support::TestHost;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The goals, printed beside the figures.
constexpr double GOAL_MEMORY_MB = 500;
constexpr double GOAL_US_PER_GRID_UPDATE = 2;

// Every grid: a range of 100 to 200 cut into `levels` steps, the price in the
// middle of one step, so the path below never reaches a level.
constexpr double MIN_PRICE = 100;
constexpr double MAX_PRICE = 200;
constexpr double INVESTMENT = 1000;

constexpr auto LAYOUT_QUIET = std::chrono::seconds(12);

// The exchange's operations, for the request rates of each phase.
constexpr const char* OPERATIONS[] = {"createOrder", "getOrder", "getOrderByClientId", "getOpenOrders", "getOrders",
                                      "orderTrade", "cacheOrderTrade", "cancelOrder", "getTradeFee", "balance",
                                      "accountConfig", "brokerInfo", "conf", "loadTradingConf", "loadSymbolConf",
                                      "syncTime", "klineData", "unserved"};

struct Options {
  int grids = 1000;
  int pairs = 0;  // 0: one per grid
  int levels = 10;
  // Rounds per second; with a thousand pairs the simulated exchange itself
  // keeps up with about four.
  std::vector<double> rates{1, 4};
  // Whole multiples of the grids' own periods (the 10 s order check, the 30 s
  // profit report), so that no phase catches more of them than another.
  double seconds = 30;
  double idle_seconds = 30;
  bool log = true;
  int in_flight = 50;
};

[[noreturn]] void usage(const std::string& bad) {
  std::fprintf(stderr,
               "unknown option %s\nusage: spot_grid_bench [--grids=N] [--pairs=N] [--levels=N] [--rates=R1,R2,...] "
               "[--seconds=S] [--idle=S] [--no-log]\n",
               bad.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  if (const char* grids = std::getenv("SPOT_GRID_BENCH_GRIDS")) options.grids = std::atoi(grids);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    const std::string key = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    if (key == "--grids") {
      options.grids = std::atoi(value.c_str());
    } else if (key == "--pairs") {
      options.pairs = std::atoi(value.c_str());
    } else if (key == "--levels") {
      options.levels = std::atoi(value.c_str());
    } else if (key == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (key == "--idle") {
      options.idle_seconds = std::atof(value.c_str());
    } else if (key == "--rates") {
      options.rates.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        if (std::atof(item.c_str()) > 0) options.rates.push_back(std::atof(item.c_str()));
      }
    } else if (key == "--no-log") {
      options.log = false;
    } else {
      usage(arg);
    }
  }
  if (options.grids <= 0 || options.levels < 2 || options.rates.empty() || options.seconds <= 0) usage("(values)");
  if (options.pairs <= 0 || options.pairs > options.grids) options.pairs = options.grids;
  return options;
}

std::string identifier_of(int pair) { return "c" + std::to_string(pair) + "_usdt:binance"; }

// ---- the engine process seen from outside

struct ProcessSample {
  double cpu_seconds = 0;  // utime + stime
  double rss_mb = 0;
  double hwm_mb = 0;
  Clock::time_point at;
};

ProcessSample sample(pid_t pid) {
  ProcessSample out;
  out.at = Clock::now();
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces: state is the
  // third field, utime the 14th, stime the 15th.
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string v; fields >> v && values.size() < 13;) values.push_back(v);
    if (values.size() == 13) {
      const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      out.cpu_seconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    auto kb = [&](const char* name) -> std::optional<double> {
      if (line.rfind(name, 0) != 0) return std::nullopt;
      return std::atof(line.c_str() + std::strlen(name)) / 1024.0;
    };
    if (const auto v = kb("VmRSS:")) out.rss_mb = *v;
    if (const auto v = kb("VmHWM:")) out.hwm_mb = *v;
  }
  return out;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// ---- the yardstick: parse + convert every value of one round's frames

void walk(simdjson::ondemand::value value, double& sum) {
  switch (value.type().value()) {
    case simdjson::ondemand::json_type::object:
      for (simdjson::ondemand::field field : value.get_object().value()) walk(field.value(), sum);
      break;
    case simdjson::ondemand::json_type::array:
      for (simdjson::ondemand::value item : value.get_array().value()) walk(item, sum);
      break;
    case simdjson::ondemand::json_type::string: {
      // Prices and amounts come as text: from_chars stops at the closing quote.
      const std::string_view token = value.raw_json_token();
      double number = 0;
      std::from_chars(token.data() + 1, token.data() + token.size(), number);
      sum += number;
      break;
    }
    case simdjson::ondemand::json_type::number:
      sum += value.get_double().value();
      break;
    default:
      break;
  }
}

// CPU nanoseconds of this thread per pair for one round's frames.
double yardstick_ns_per_pair(const std::vector<simdjson::padded_string>& frames, int pairs) {
  simdjson::ondemand::parser parser;
  auto thread_ns = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  };
  double sum = 0;
  std::vector<double> per_round;
  const double start = thread_ns();
  // At least 0.3 s of work, the median round kept.
  while (thread_ns() - start < 3e8 || per_round.size() < 5) {
    const double begin = thread_ns();
    for (const auto& frame : frames) {
      simdjson::ondemand::document document = parser.iterate(frame).value();
      walk(document.get_value().value(), sum);
    }
    per_round.push_back(thread_ns() - begin);
  }
  benchmark::DoNotOptimize(sum);
  std::sort(per_round.begin(), per_round.end());
  return per_round[per_round.size() / 2] / pairs;
}

// ---- the bench

class Bench {
 public:
  explicit Bench(Options options) : options_(std::move(options)) {
    for (int p = 0; p < options_.pairs; ++p) {
      SimPair pair;
      pair.identifier = identifier_of(p);
      pair.symbol = "C" + std::to_string(p) + "USDT";
      pair.coin = "C" + std::to_string(p);
      pair.currency = "USDT";
      pair.amount_precision = 4;
      pair.price_precision = 2;
      exchange_.add_pair(pair);
    }
    // One account for all grids, with more than all of them invest.
    exchange_.set_balance("USDT", INVESTMENT * options_.grids * 4);
    step_ = (MAX_PRICE - MIN_PRICE) / options_.levels;
    middle_ = MIN_PRICE + step_ * (std::floor(options_.levels / 2.0) + 0.5);
    for (int p = 0; p < options_.pairs; ++p) exchange_.set_price(identifier_of(p), price_at(p, 0));
  }

  int run() {
    std::printf("spot grid bench: %d grids x %d levels on %d pairs, one engine process\n", options_.grids,
                options_.levels, options_.pairs);
    if (!start_engine()) return 1;
    // The engine without grids: its own timers and connections.
    const ProcessSample base_a = sample(host_->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.idle_seconds));
    const ProcessSample empty = sample(host_->pid());
    const double base_cpu_per_s = (empty.cpu_seconds - base_a.cpu_seconds) / seconds_between(base_a, empty);
    std::printf("engine pid %d up: VmRSS %.1f MB, %.4f CPU s per s without grids\n", static_cast<int>(host_->pid()),
                empty.rss_mb, base_cpu_per_s);

    // Prices flow from the start: a grid lays out on the price it has seen.
    start_publisher(1.0);
    const auto layout_start = Clock::now();
    if (!open_grids()) return 1;
    const std::size_t open_orders = wait_layout();
    std::size_t buys = 0;
    for (const support::SimOrder& order : exchange_.open_orders()) buys += order.side == "buy" ? 1 : 0;
    const double layout_s = seconds_since(layout_start);
    stop_publisher();
    const ProcessSample laid = sample(host_->pid());
    std::printf("layout: %d grids answered and laid out in %.1f s, %zu open orders (%.1f per grid; %zu buys, %zu "
                "sells), load %s\n",
                options_.grids, layout_s, open_orders, static_cast<double>(open_orders) / options_.grids, buys,
                open_orders - buys, load_average().c_str());
    std::printf("  placements refused: %s\n", refusals().c_str());

    const double yard_before = yardstick();
    const std::size_t fills_before = exchange_.fills().size();

    // No updates: what the grids' own timers cost.
    std::this_thread::sleep_for(1s);
    const auto idle_asked_a = asked();
    const ProcessSample idle_a = sample(host_->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.idle_seconds));
    const ProcessSample idle_b = sample(host_->pid());
    const double idle_cpu_per_s = (idle_b.cpu_seconds - idle_a.cpu_seconds) / seconds_between(idle_a, idle_b);
    const std::string idle_requests = asked_per_second(idle_asked_a, asked(), seconds_between(idle_a, idle_b));

    struct Phase {
      double rate = 0;
      double achieved = 0;
      std::int64_t rounds = 0;
      double cpu_per_s = 0;
      double us_per_grid_update = 0;
      std::string load;
      std::string requests;
      double rss_mb = 0;
    };
    std::vector<Phase> phases;
    for (const double rate : options_.rates) {
      start_publisher(rate);
      std::this_thread::sleep_for(2s);  // settles into the rate
      const auto asked_a = asked();
      const std::int64_t rounds_a = rounds_.load();
      const ProcessSample a = sample(host_->pid());
      std::this_thread::sleep_for(std::chrono::duration<double>(options_.seconds));
      const ProcessSample b = sample(host_->pid());
      const std::int64_t rounds_b = rounds_.load();
      Phase phase;
      phase.requests = asked_per_second(asked_a, asked(), seconds_between(a, b));
      phase.rss_mb = b.rss_mb;
      phase.load = load_average();
      stop_publisher();
      phase.rate = rate;
      phase.rounds = rounds_b - rounds_a;
      const double elapsed = seconds_between(a, b);
      phase.achieved = static_cast<double>(phase.rounds) / elapsed;
      phase.cpu_per_s = (b.cpu_seconds - a.cpu_seconds) / elapsed;
      if (phase.rounds > 0) {
        phase.us_per_grid_update =
            (b.cpu_seconds - a.cpu_seconds) * 1e6 / (static_cast<double>(phase.rounds) * options_.grids);
      }
      phases.push_back(phase);
    }
    const std::size_t fills_measured = exchange_.fills().size() - fills_before;
    const double yard_after = yardstick();
    const ProcessSample end = sample(host_->pid());

    // ---- the figures
    const double yard_ns = std::min(yard_before, yard_after);
    std::printf("\nmemory of the engine process:\n");
    std::printf("  VmRSS %.1f MB after the layout, %.1f MB at the end; VmHWM %.1f MB (goal under %.0f MB: %.0f %% of it)\n",
                laid.rss_mb, end.rss_mb, end.hwm_mb, GOAL_MEMORY_MB, 100.0 * end.hwm_mb / GOAL_MEMORY_MB);
    std::printf("  per grid: %.1f kB resident above the engine without grids (%.1f MB)\n",
                (end.rss_mb - empty.rss_mb) * 1024.0 / options_.grids, empty.rss_mb);
    std::printf("\nyardstick (parse + number conversion of one pair's share of a round's frames): %.3f us "
                "(%.3f before, %.3f after)\n",
                yard_ns / 1000, yard_before / 1000, yard_after / 1000);
    std::printf("\nengine CPU time:\n");
    std::printf("  no grids (%.0f s): %.4f CPU s per s\n", options_.idle_seconds, base_cpu_per_s);
    std::printf("  grids, no updates (%.0f s): %.3f CPU s per s, %.2f us per grid per second above no grids\n",
                options_.idle_seconds, idle_cpu_per_s, (idle_cpu_per_s - base_cpu_per_s) * 1e6 / options_.grids);
    std::printf("         requests per second: %s\n", idle_requests.c_str());
    for (const Phase& p : phases) {
      std::printf("  %5.1f rounds/s (%.2f achieved, %lld rounds, load %s): %.3f CPU s per s, "
                  "%.2f us per update per grid = %.1f yardsticks (goal under %.0f us: %s)\n",
                  p.rate, p.achieved, static_cast<long long>(p.rounds), p.load.c_str(), p.cpu_per_s,
                  p.us_per_grid_update, p.us_per_grid_update * 1000 / yard_ns, GOAL_US_PER_GRID_UPDATE,
                  p.us_per_grid_update < GOAL_US_PER_GRID_UPDATE ? "met" : "missed");
      // What the updates add beyond the timers, per update per grid.
      if (p.rounds > 0 && p.achieved > 0) {
        const double marginal = (p.cpu_per_s - idle_cpu_per_s) * 1e6 / (p.achieved * options_.grids);
        std::printf("         of which the updates themselves (above no updates): %.2f us = %.1f yardsticks\n",
                    marginal, marginal * 1000 / yard_ns);
      }
      std::printf("         requests per second: %s; VmRSS at the end %.1f MB\n", p.requests.c_str(), p.rss_mb);
    }
    if (phases.size() >= 2 && phases.back().achieved > phases.front().achieved) {
      const Phase& lo = phases.front();
      const Phase& hi = phases.back();
      const double slope = (hi.cpu_per_s - lo.cpu_per_s) * 1e6 / ((hi.achieved - lo.achieved) * options_.grids);
      std::printf("  one more update per grid, from the slope between %.1f and %.1f rounds/s: %.2f us = %.1f yardsticks\n",
                  lo.achieved, hi.achieved, slope, slope * 1000 / yard_ns);
    }
    std::printf("  frames the engine sent the host: %zu; fills while measuring: %zu%s; machine load now %s\n",
                host_->frame_count(), fills_measured, fills_measured ? " (the price path reached a level)" : "",
                load_average().c_str());
    return 0;
  }

  ~Bench() {
    stop_publisher();
    feed_.reset();
    host_.reset();
    if (!log_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(log_dir_, ignored);
    }
  }

 private:
  // A bounded path inside the step around the middle, different per pair.
  double price_at(int pair, std::int64_t round) const {
    const double swing = step_ * 0.3 * std::sin(0.7 * static_cast<double>(round) + pair);
    return std::round((middle_ + swing) * 100) / 100;
  }

  static double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  static double seconds_between(const ProcessSample& a, const ProcessSample& b) {
    return std::chrono::duration<double>(b.at - a.at).count();
  }

  bool start_engine() {
    TestHost::Options host_options;
    host_options.show_engine_stderr = false;
    host_options.wait = 60000ms;
    host_ = std::make_unique<TestHost>(host_options);
    exchange_.attach(*host_);
    host_->on_frame([this](const support::ReceivedFrame& frame) {
      if (frame.type() != "response") return;
      std::lock_guard lock(mutex_);
      answers_[frame.id()] = frame.frame;
      changed_.notify_all();
    });
    if (!host_->start("bench-spot-grid")) {
      std::fprintf(stderr, "the engine did not start\n");
      return false;
    }
    if (options_.log) {
      char pattern[] = "/tmp/spot_grid_bench_XXXXXX";
      if (!mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
      log_dir_ = pattern;
      host_->send_raw(lib::json_util::encode(Json{{"type", "log_path"}, {"data", log_dir_}}).value());
    }
    feed_ = std::make_unique<SimPriceFeed>(exchange_);
    const auto pointed = host_->send_command(Json{{"method", "data_server"}, {"port", feed_->port()}});
    if (!pointed || pointed->value("success", Json()) != true) {
      std::fprintf(stderr, "the engine refused the data server\n");
      return false;
    }
    return true;
  }

  // Requests the engine made, by operation, from the exchange's own counts.
  std::map<std::string, int> asked() {
    std::map<std::string, int> out;
    for (const char* operation : OPERATIONS) out[operation] = exchange_.asked(operation);
    return out;
  }

  static std::string asked_per_second(const std::map<std::string, int>& before, const std::map<std::string, int>& after,
                                      double seconds) {
    std::string out;
    for (const auto& [operation, count] : after) {
      const int delta = count - before.at(operation);
      if (delta == 0) continue;
      char item[96];
      std::snprintf(item, sizeof item, "%s%s %.1f", out.empty() ? "" : ", ", operation.c_str(), delta / seconds);
      out += item;
    }
    return out.empty() ? "none" : out;
  }

  Json grid_command(int grid) const {
    return Json{{"method", "strategy"},
                {"strategy_type", "gridOpen"},
                {"strategy_id", "bench-grid-" + std::to_string(grid)},
                {"identifier", identifier_of(grid % options_.pairs)},
                {"api_key_id", "bench-key"},
                {"maxPrice", MAX_PRICE},
                {"minPrice", MIN_PRICE},
                {"gridNumber", options_.levels},
                {"gridType", "1"},
                {"initCurrency", INVESTMENT},
                {"triggerType", ""}};
  }

  // Sends the creations with a bounded number in flight; false when one is refused.
  bool open_grids() {
    std::vector<std::string> ids;
    int refused = 0;
    std::size_t next_answer = 0;
    auto await_answer = [&](const std::string& id) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, 120s, [&] { return answers_.count(id) != 0; })) return false;
      const Json& answer = answers_[id];
      if (answer.value("success", Json()) != true) {
        if (++refused == 1) std::fprintf(stderr, "a grid was refused: %s\n", lib::json_util::encode(answer, "?").c_str());
      }
      return true;
    };
    for (int g = 0; g < options_.grids; ++g) {
      ids.push_back(lib::value_text::str(host_->send_command_nowait(grid_command(g))));
      if (ids.size() - next_answer >= static_cast<std::size_t>(options_.in_flight)) {
        if (!await_answer(ids[next_answer++])) return fail("a grid's creation was not answered");
      }
    }
    while (next_answer < ids.size()) {
      if (!await_answer(ids[next_answer++])) return fail("a grid's creation was not answered");
    }
    if (refused > 0) return fail(std::to_string(refused) + " grids were refused");
    return true;
  }

  bool fail(const std::string& why) const {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }

  // Waits until no placement, cancel or fill has come for longer than a
  // grid's order-check period (the grids place their orders one by one, and
  // the periodic check places what is still missing); the open orders then.
  std::size_t wait_layout() {
    auto activity = [this] {
      return std::make_tuple(exchange_.asked("createOrder"), exchange_.asked("cancelOrder"),
                             exchange_.open_orders().size(), exchange_.fills().size());
    };
    auto last = activity();
    auto still_since = Clock::now();
    const auto deadline = Clock::now() + 300s;
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(500ms);
      const auto now = activity();
      if (now != last) {
        last = now;
        still_since = Clock::now();
      } else if (std::get<2>(now) > 0 && Clock::now() - still_since > LAYOUT_QUIET) {
        break;
      }
    }
    if (Clock::now() >= deadline) std::printf("the layout did not settle within 300 s\n");
    return std::get<2>(last);
  }

  // The exchange's refusals of placements, by code and message.
  std::string refusals() const {
    std::map<std::string, int> counts;
    for (const support::SimError& e : exchange_.refusals()) ++counts[std::to_string(e.code) + " " + e.message];
    std::string out;
    for (const auto& [what, count] : counts) out += (out.empty() ? "" : "; ") + std::to_string(count) + " x " + what;
    return out.empty() ? "none" : out;
  }

  // The round's frames as the feed publishes them, kept for the yardstick.
  double yardstick() {
    for (int p = 0; p < options_.pairs; ++p) exchange_.set_price(identifier_of(p), price_at(p, ++yard_round_));
    std::vector<simdjson::padded_string> frames;
    frames.emplace_back(lib::json_util::encode(exchange_.ticker_frame(), std::string()));
    frames.emplace_back(lib::json_util::encode(exchange_.depth_frame(), std::string()));
    frames.emplace_back(lib::json_util::encode(exchange_.take_trades_frame(), std::string()));
    return yardstick_ns_per_pair(frames, options_.pairs);
  }

  void start_publisher(double rate) {
    stop_publisher();
    publishing_ = true;
    publisher_ = std::thread([this, rate] {
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
      auto next = Clock::now();
      while (publishing_) {
        const std::int64_t round = ++round_;
        for (int p = 0; p < options_.pairs; ++p) exchange_.set_price(identifier_of(p), price_at(p, round));
        feed_->publish();
        ++rounds_;
        next += period;
        if (next < Clock::now()) next = Clock::now();
        std::this_thread::sleep_until(next);
      }
    });
  }

  void stop_publisher() {
    publishing_ = false;
    if (publisher_.joinable()) publisher_.join();
  }

  Options options_;
  SimExchange exchange_;
  double step_ = 0;
  double middle_ = 0;
  std::unique_ptr<TestHost> host_;
  std::unique_ptr<SimPriceFeed> feed_;
  std::string log_dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Json> answers_;
  std::thread publisher_;
  std::atomic<bool> publishing_{false};
  std::atomic<std::int64_t> rounds_{0};
  std::int64_t round_ = 0;
  std::int64_t yard_round_ = 1000000;
};

}  // namespace

int main(int argc, char** argv) {
  // Progress lines show up as they come, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options options = parse_options(argc, argv);
  try {
    Bench bench(options);
    return bench.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "spot grid bench failed: %s\n", e.what());
    return 1;
  }
}
