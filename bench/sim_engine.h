// What the benchmarks of many strategies in one shipped engine share: the
// engine binary launched and keyed by the test host on a simulated exchange
// of its own with one pair per strategy (and beside each its USDT-margined
// perpetual, or only that, when asked; and any further pairs a bench lists)
// and its prices published by the host's data server (SimEngine); the creation of the strategies with a bounded number in
// flight and the wait until their orders are laid out; the price stream that
// moves every pair of one or more engines in rounds at a rate (PriceStream);
// and the engine process seen from outside: CPU time and memory from /proc,
// and the requests it asked the host for.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/json_util.h"
#include "lib/value_text.h"
#include "support/sim_binance_wire.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

namespace bench {

using lib::Json;
using Clock = std::chrono::steady_clock;

// ---- the command line and the run

// Hands each "--key=value" or "--flag" argument to `take(key, value)` (value
// empty for a flag), which returns false for an option it does not know.
template <class Take>
bool read_options(int argc, char** argv, Take take) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    if (!take(arg.substr(0, eq), value)) {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// Builds the bench on its options and runs it; 1 when it throws.
template <class Bench, class Options>
int run_bench(const Options& options, const char* name) {
  // Progress lines show up as they come, also through a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    Bench bench(options);
    return bench.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", name, e.what());
    return 1;
  }
}

// What a bench of one kind of strategy in an engine beside the grid engine
// takes, besides its strategies' count; a bench's own options derive from it.
struct GridSideOptions {
  int grids = 200;
  int levels = 10;
  double rate = 1;  // price rounds per second
  // Each phase; whole multiples of the grids' 10 s order check and 30 s profit report.
  double seconds = 60;
  bool log = true;
  int in_flight = 50;

  // Takes --grids=N, --levels=N, --rate=R, --seconds=S and --no-log; false for another key.
  bool take(const std::string& key, const std::string& value) {
    if (key == "--grids") {
      grids = std::atoi(value.c_str());
    } else if (key == "--levels") {
      levels = std::atoi(value.c_str());
    } else if (key == "--rate") {
      rate = std::atof(value.c_str());
    } else if (key == "--seconds") {
      seconds = std::atof(value.c_str());
    } else if (key == "--no-log") {
      log = false;
    } else {
      return false;
    }
    return true;
  }
  // The grids and the phase of a --quick run.
  void quick() {
    grids = 20;
    seconds = 20;
  }
  bool valid() const { return grids > 0 && levels >= 2 && rate > 0 && seconds > 0; }
};

// ---- the engine process seen from outside

struct ProcessSample {
  double cpu_seconds = 0;  // utime + stime, in clock ticks (10 ms)
  // Time on a CPU by the scheduler's count, to the nanosecond, summed over
  // the threads alive at the sample: a short span of a few strategies
  // spends fewer ticks than the tick count can tell apart.
  double run_seconds = 0;
  double rss_mb = 0;
  double hwm_mb = 0;
  Clock::time_point at;
};

inline ProcessSample sample(pid_t pid) {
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
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) out.run_seconds += ns / 1e9;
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

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}
inline double seconds_between(const ProcessSample& a, const ProcessSample& b) {
  return std::chrono::duration<double>(b.at - a.at).count();
}
// CPU seconds the process spent per second between two samples, by the scheduler's count.
inline double run_per_second(const ProcessSample& a, const ProcessSample& b) {
  return (b.run_seconds - a.run_seconds) / seconds_between(a, b);
}

inline std::string load_average() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// ---- requests the engine made

// The exchange's operations, for the request rates of each phase.
inline constexpr const char* OPERATIONS[] = {"createOrder", "getOrder", "getOrderByClientId", "getOpenOrders",
                                             "getOrders", "orderTrade", "cacheOrderTrade", "cancelOrder",
                                             "getTradeFee", "balance", "accountConfig", "brokerInfo", "conf",
                                             "loadTradingConf", "loadSymbolConf", "syncTime", "klineData",
                                             "unserved"};

using RequestCounts = std::map<std::string, int>;

// The counts between two readings, each divided by `per` ("1.5" per second,
// per pass, ...), as "operation rate" items; "none" when nothing was asked.
inline std::string counts_per(const RequestCounts& before, const RequestCounts& after, double per,
                              const char* format = "%s%s %.1f") {
  std::string out;
  for (const auto& [operation, count] : after) {
    const auto found = before.find(operation);
    const int delta = count - (found == before.end() ? 0 : found->second);
    if (delta == 0) continue;
    char item[96];
    std::snprintf(item, sizeof item, format, out.empty() ? "" : ", ", operation.c_str(), delta / per);
    out += item;
  }
  return out.empty() ? "none" : out;
}

// The counts of the entries [first, first + count) of a split by pair, summed.
inline RequestCounts sum_of(const std::vector<RequestCounts>& by_pair, int first, int count) {
  RequestCounts out;
  for (int p = first; p < first + count && p < static_cast<int>(by_pair.size()); ++p) {
    for (const auto& [operation, n] : by_pair[static_cast<std::size_t>(p)]) out[operation] += n;
  }
  return out;
}

// Every request of a split by pair, whatever pair it names.
inline RequestCounts all_of(const std::vector<RequestCounts>& by_pair) {
  return sum_of(by_pair, 0, static_cast<int>(by_pair.size()));
}

inline std::int64_t total_of(const RequestCounts& counts) {
  std::int64_t out = 0;
  for (const auto& [operation, n] : counts) out += n;
  return out;
}

// ---- one engine on a simulated exchange

// ASCII text in lower case ("C3" gives "c3"), as identifiers name coins.
inline std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class SimEngine {
 public:
  struct Options {
    int pairs = 1;
    // The quote balance of the one account every strategy trades in.
    double quote_balance = 0;
    // The price of a pair at a round of the stream.
    std::function<double(int pair, std::int64_t round)> price_at;
    // The connect id the host keys the engine under, and the prefix of its log directory.
    std::string name = "bench";
    bool log = true;
    // Sees every frame the engine sends the host, on the host's thread.
    std::function<void(const support::ReceivedFrame&)> on_frame;
    // Each pair also lists its USDT-margined perpetual (perpetual_of), on the
    // same price path, and the account holds a futures wallet of
    // `quote_balance` beside its spot balance (one-way, the venue's leverage).
    bool perpetuals = false;
    // Each pair also trades on the account's cross margin wallet, which holds
    // `quote_balance` of the quote and knows every coin (none held,
    // `borrow_limit` of it to borrow); every pair names its coin's type, as
    // a margin hedge's runner needs.
    bool margin = false;
    double borrow_limit = 50;
    // Every pair names its coin's type, by which the runners of hedges
    // match a spot pair with its contract (`margin` names them too).
    bool coin_types = false;
    // With `perpetuals`: false lists only the perpetuals, without their spot pairs.
    bool spot = true;
    // Further pairs the exchange lists beside the numbered ones (spot pairs
    // quoted in a coin, the perpetuals of coins with no pair of their own),
    // each at `listed_price_at(its index, round)` in every round.
    std::vector<support::SimPair> listed;
    std::function<double(int listed, std::int64_t round)> listed_price_at;
  };

  explicit SimEngine(Options options) : options_(std::move(options)) {
    for (int p = 0; p < options_.pairs && lists_spot(); ++p) {
      support::SimPair pair;
      pair.identifier = identifier_of(p);
      pair.symbol = "C" + std::to_string(p) + "USDT";
      pair.coin = "C" + std::to_string(p);
      pair.currency = "USDT";
      pair.amount_precision = 4;
      pair.price_precision = 2;
      if (names_coin_types()) pair.base_coin_type = pair.coin;
      exchange_.add_pair(pair);
      if (options_.margin) {
        exchange_.set_margin_balance(pair.coin, 0);
        exchange_.set_borrow_limit(pair.coin, options_.borrow_limit);
      }
    }
    if (options_.perpetuals) {
      for (int p = 0; p < options_.pairs; ++p) {
        support::SimPair perpetual = perpetual_pair("C" + std::to_string(p));
        if (names_coin_types()) perpetual.base_coin_type = perpetual.coin;
        exchange_.add_pair(perpetual);
      }
      exchange_.set_futures_balance("USDT", options_.quote_balance);
    }
    for (const support::SimPair& pair : options_.listed) exchange_.add_pair(pair);
    exchange_.set_balance("USDT", options_.quote_balance);
    if (options_.margin) exchange_.set_margin_balance("USDT", options_.quote_balance);
    set_prices(0);
  }
  SimEngine(const SimEngine&) = delete;
  SimEngine& operator=(const SimEngine&) = delete;

  ~SimEngine() {
    feed_.reset();
    host_.reset();
    if (!log_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(log_dir_, ignored);
    }
  }

  static std::string identifier_of(int pair) { return "c" + std::to_string(pair) + "_usdt:binance"; }
  // The perpetual beside a pair (Options::perpetuals); its symbol is the pair's.
  static std::string perpetual_of(int pair) { return "c" + std::to_string(pair) + "_usdt_swap:binance"; }
  // The USDT-margined perpetual of `coin` ("C3", "BTC"): "c3_usdt_swap:binance", "C3USDT".
  static support::SimPair perpetual_pair(const std::string& coin) {
    support::SimPair perpetual;
    perpetual.identifier = lowered(coin) + "_usdt_swap:binance";
    perpetual.symbol = coin + "USDT";
    perpetual.coin = coin;
    perpetual.currency = "USDT";
    perpetual.trade_type = "swap";
    perpetual.amount_precision = 3;
    perpetual.amount_min = 0.001;
    perpetual.price_precision = 2;
    perpetual.maker_fee = 0.0002;
    perpetual.taker_fee = 0.0005;
    return perpetual;
  }
  // The pair of an identifier (the spot pair's or its perpetual's) or of an
  // exchange symbol ("C12USDT"); none for another text.
  static std::optional<int> pair_of_identifier(const std::string& identifier) {
    if (const auto spot = number_between(identifier, "c", "_usdt:binance")) return spot;
    return number_between(identifier, "c", "_usdt_swap:binance");
  }
  static std::optional<int> pair_of_symbol(const std::string& symbol) { return number_between(symbol, "C", "USDT"); }

  // Launches and keys the engine, sets its log path and points it at the data
  // server; false (with the reason on stderr) when any of that fails.
  bool start() {
    using namespace std::chrono_literals;
    support::TestHost::Options host_options;
    host_options.show_engine_stderr = false;
    host_options.wait = 60000ms;
    host_ = std::make_unique<support::TestHost>(host_options);
    exchange_.attach(*host_);
    host_->on_frame([this](const support::ReceivedFrame& frame) {
      if (options_.on_frame) options_.on_frame(frame);
      const std::string type = frame.type();
      if (type == "data" && !frame.is_reask()) ++requests_;
      if (type == "info" || type == "warning" || type == "log") {
        const Json method = frame.payload.is_object() ? frame.payload.value("method", Json()) : Json();
        std::lock_guard lock(mutex_);
        ++reports_[method.is_string() ? method.get<std::string>() : type];
        return;
      }
      if (type != "response") return;
      const auto arrived = Clock::now();
      std::lock_guard lock(mutex_);
      answers_[frame.id()] = frame.frame;
      answered_at_[frame.id()] = arrived;
      changed_.notify_all();
    });
    if (!host_->start(options_.name)) return fail("the engine did not start");
    if (options_.log) {
      std::string pattern_text = "/tmp/" + options_.name + "_XXXXXX";
      std::vector<char> pattern(pattern_text.begin(), pattern_text.end());
      pattern.push_back('\0');
      if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
      log_dir_ = pattern.data();
      host_->send_raw(lib::json_util::encode(Json{{"type", "log_path"}, {"data", log_dir_}}).value());
    }
    feed_ = std::make_unique<support::SimPriceFeed>(exchange_);
    const auto pointed = host_->send_command(Json{{"method", "data_server"}, {"port", feed_->port()}});
    if (!pointed || pointed->value("success", Json()) != true) return fail("the engine refused the data server");
    return true;
  }

  // Sends the creations with at most `in_flight` unanswered; false when one is
  // refused or not answered. `what` names one strategy in the messages.
  bool open(const std::vector<Json>& commands, int in_flight, const std::string& what) {
    using namespace std::chrono_literals;
    std::vector<std::string> ids;
    int refused = 0;
    std::size_t next_answer = 0;
    auto await_answer = [&](const std::string& id) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, 120s, [&] { return answers_.count(id) != 0; })) return false;
      const Json& answer = answers_[id];
      if (answer.value("success", Json()) != true) {
        if (++refused == 1) {
          std::fprintf(stderr, "a %s was refused: %s\n", what.c_str(), lib::json_util::encode(answer, "?").c_str());
        }
      }
      return true;
    };
    const std::string unanswered = "a " + what + "'s creation was not answered";
    for (const Json& command : commands) {
      ids.push_back(lib::value_text::str(host_->send_command_nowait(command)));
      if (ids.size() - next_answer >= static_cast<std::size_t>(in_flight)) {
        if (!await_answer(ids[next_answer++])) return fail(unanswered);
      }
    }
    while (next_answer < ids.size()) {
      if (!await_answer(ids[next_answer++])) return fail(unanswered);
    }
    if (refused > 0) return fail(std::to_string(refused) + " " + what + "s were refused");
    return true;
  }

  // The round trips of a burst of commands: all sent back to back, none
  // awaited, then every answer awaited (at most `limit` in all).
  struct Burst {
    std::vector<double> round_trip_us;  // from each sending to its answer's arrival, in sending order
    std::map<std::string, int> outcomes;  // "success", else the answers' codes
    std::size_t unanswered = 0;

    // "success 1000" / "10030 1000", and the unanswered: the outcomes as a line.
    std::string outcomes_text() const {
      std::string out;
      for (const auto& [outcome, count] : outcomes) {
        out += (out.empty() ? "" : ", ") + outcome + " " + std::to_string(count);
      }
      if (unanswered > 0) out += (out.empty() ? "" : ", ") + std::string("unanswered ") + std::to_string(unanswered);
      return out.empty() ? "none" : out;
    }
  };
  Burst burst(const std::vector<Json>& commands, std::chrono::seconds limit) {
    std::vector<std::pair<std::string, Clock::time_point>> sent;
    sent.reserve(commands.size());
    for (const Json& command : commands) {
      const auto at = Clock::now();
      sent.emplace_back(lib::value_text::str(host_->send_command_nowait(command)), at);
    }
    Burst out;
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (const auto& [id, at] : sent) {
      if (!changed_.wait_until(lock, deadline, [&, &id = id] { return answers_.count(id) != 0; })) {
        ++out.unanswered;
        continue;
      }
      out.round_trip_us.push_back(std::chrono::duration<double, std::micro>(answered_at_[id] - at).count());
      const Json& answer = answers_[id];
      ++out.outcomes[answer.value("success", Json()) == true ? std::string("success")
                                                             : lib::value_text::str(answer.value("code", Json()))];
    }
    return out;
  }

  // Waits until no placement, cancel or fill has come for longer than
  // `quiet` (a strategy's period that places what is still missing), or for
  // a few seconds once `expected` orders are open, at most `limit`; the open
  // orders then.
  std::size_t wait_settled(std::chrono::seconds quiet, std::chrono::seconds limit,
                           std::optional<std::size_t> expected = std::nullopt) {
    using namespace std::chrono_literals;
    auto activity = [this] {
      return std::make_tuple(exchange_.asked("createOrder"), exchange_.asked("cancelOrder"),
                             exchange_.open_orders().size(), exchange_.fills().size());
    };
    auto last = activity();
    auto still_since = Clock::now();
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(500ms);
      const auto now = activity();
      if (now != last) {
        last = now;
        still_since = Clock::now();
      } else if (std::get<2>(now) > 0 && Clock::now() - still_since > quiet) {
        break;
      } else if (expected && std::get<2>(now) >= *expected && Clock::now() - still_since > EXPECTED_QUIET) {
        break;
      }
    }
    if (Clock::now() >= deadline) {
      std::printf("the layout did not settle within %lld s\n", static_cast<long long>(limit.count()));
    }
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

  // Requests the engine made, by operation, from the exchange's own counts.
  RequestCounts asked() const {
    RequestCounts out;
    for (const char* operation : OPERATIONS) out[operation] = exchange_.asked(operation);
    return out;
  }

  // Every pair (and perpetual) to its price of `round`, then one publication of them all.
  void publish_round(std::int64_t round) {
    set_prices(round);
    feed_->publish();
  }

  // The same counts split by the pair each request names: one entry per
  // pair, then one for the requests that name none (balances, the clock).
  std::vector<RequestCounts> asked_by_pair() const {
    std::vector<RequestCounts> out(static_cast<std::size_t>(options_.pairs) + 1);
    for (const char* operation : OPERATIONS) {
      for (const Json& payload : exchange_.requests(operation)) {
        const Json& params = support::sim_binance_wire::call_params(payload);
        const std::optional<int> pair =
            params.is_object() ? pair_of_symbol(support::sim_binance_wire::text_of(params.value("symbol", Json())))
                               : std::nullopt;
        ++out[pair ? static_cast<std::size_t>(*pair) : out.size() - 1][operation];
      }
    }
    return out;
  }

  // Messages the engine sent the host's data server so far, by type
  // (subscriptions, pings, ...).
  RequestCounts data_frames() const { return feed_->received_by_type(); }

  // Requests for the host to answer (re-asks not counted), so far.
  std::int64_t requests() const { return requests_.load(); }
  // Reports (info, warning and log frames) by the method they carry, else by frame type.
  RequestCounts reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  pid_t pid() const { return host_->pid(); }
  support::SimExchange& exchange() { return exchange_; }
  const support::SimExchange& exchange() const { return exchange_; }
  support::TestHost& host() { return *host_; }
  int pairs() const { return options_.pairs; }

 private:
  static constexpr std::chrono::seconds EXPECTED_QUIET{3};

  static std::optional<int> number_between(const std::string& text, std::string_view head, std::string_view tail) {
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
      return std::nullopt;
    }
    const std::string digits = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::atoi(digits.c_str());
  }

  void set_prices(std::int64_t round) {
    for (int p = 0; p < options_.pairs; ++p) {
      const double price = options_.price_at(p, round);
      if (lists_spot()) exchange_.set_price(identifier_of(p), price);
      if (options_.perpetuals) exchange_.set_price(perpetual_of(p), price);
    }
    for (std::size_t i = 0; i < options_.listed.size(); ++i) {
      exchange_.set_price(options_.listed[i].identifier, options_.listed_price_at(static_cast<int>(i), round));
    }
  }

  bool lists_spot() const { return options_.spot || !options_.perpetuals; }
  bool names_coin_types() const { return options_.margin || options_.coin_types; }

  static bool fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }

  Options options_;
  support::SimExchange exchange_;
  std::unique_ptr<support::TestHost> host_;
  std::unique_ptr<support::SimPriceFeed> feed_;
  std::string log_dir_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Json> answers_;
  std::map<std::string, Clock::time_point> answered_at_;
  std::atomic<std::int64_t> requests_{0};
  RequestCounts reports_;
};

// ---- the price stream

// The price path of the grids: a range cut into `levels` steps, each pair's
// price kept inside the step around the middle of the range (swinging by 30 %
// of a step either way, differently per pair), so that it never reaches a
// level of a grid on that range.
struct GridPath {
  double step = 0;
  double middle = 0;

  GridPath(double min_price, double max_price, int levels)
      : step((max_price - min_price) / levels), middle(min_price + step * (std::floor(levels / 2.0) + 0.5)) {}

  double at(int pair, std::int64_t round) const {
    const double swing = step * 0.3 * std::sin(0.7 * static_cast<double>(round) + pair);
    return std::round((middle + swing) * 100) / 100;
  }
};

// Moves every pair of the engines in rounds, `rate` rounds a second, on a
// thread of its own; each round publishes ticker, book and trades.
class PriceStream {
 public:
  explicit PriceStream(std::vector<SimEngine*> engines) : engines_(std::move(engines)) {}
  PriceStream(const PriceStream&) = delete;
  PriceStream& operator=(const PriceStream&) = delete;
  ~PriceStream() { stop(); }

  void start(double rate) {
    stop();
    publishing_ = true;
    publisher_ = std::thread([this, rate] {
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
      auto next = Clock::now();
      while (publishing_) {
        const std::int64_t round = ++round_;
        for (SimEngine* engine : engines_) engine->publish_round(round);
        ++rounds_;
        next += period;
        if (next < Clock::now()) next = Clock::now();
        std::this_thread::sleep_until(next);
      }
    });
  }

  void stop() {
    publishing_ = false;
    if (publisher_.joinable()) publisher_.join();
  }

  // Rounds published so far.
  std::int64_t rounds() const { return rounds_.load(); }

 private:
  std::vector<SimEngine*> engines_;
  std::thread publisher_;
  std::atomic<bool> publishing_{false};
  std::atomic<std::int64_t> rounds_{0};
  std::int64_t round_ = 0;
};

// ---- spot grids

// `grids` spot grids of `levels` levels, grid g on pair g % `pairs`: every
// grid a range of 100 to 200 cut into `levels` steps, which the price path of
// path() keeps off every level.
struct SpotGrids {
  static constexpr double MIN_PRICE = 100;
  static constexpr double MAX_PRICE = 200;
  static constexpr double INVESTMENT = 1000;
  // Longer than a grid's order check (10 s), which places what is still missing.
  static constexpr std::chrono::seconds LAYOUT_QUIET{12};

  int grids = 0;
  int pairs = 0;
  int levels = 10;

  GridPath path() const { return GridPath(MIN_PRICE, MAX_PRICE, levels); }
  // One account for all grids, with more than all of them invest.
  double quote_balance() const { return INVESTMENT * grids * 4; }

  std::vector<Json> commands() const {
    std::vector<Json> out;
    for (int grid = 0; grid < grids; ++grid) {
      out.push_back(Json{{"method", "strategy"},
                         {"strategy_type", "gridOpen"},
                         {"strategy_id", "bench-grid-" + std::to_string(grid)},
                         {"identifier", SimEngine::identifier_of(grid % pairs)},
                         {"api_key_id", "bench-key"},
                         {"maxPrice", MAX_PRICE},
                         {"minPrice", MIN_PRICE},
                         {"gridNumber", levels},
                         {"gridType", "1"},
                         {"initCurrency", INVESTMENT},
                         {"triggerType", ""}});
    }
    return out;
  }

  // An engine of `pairs` pairs priced along path().
  SimEngine::Options engine(std::string name, bool log) const {
    SimEngine::Options out;
    out.pairs = pairs;
    out.quote_balance = quote_balance();
    out.price_at = [path = path()](int pair, std::int64_t round) { return path.at(pair, round); };
    out.name = std::move(name);
    out.log = log;
    return out;
  }
};

// Creates the grids in their engine, then waits beside the caller until
// their orders are laid out, at most `limit`: the seconds from `start` until
// then; none (with the reason on stderr) when a creation was refused or not
// answered.
inline std::optional<std::future<double>> lay_out_grids(SimEngine& engine, const SpotGrids& grids, int in_flight,
                                                        Clock::time_point start, std::chrono::seconds limit) {
  if (!engine.open(grids.commands(), in_flight, "grid")) return std::nullopt;
  const auto orders = static_cast<std::size_t>(grids.grids) * grids.levels;
  return std::async(std::launch::async, [&engine, orders, start, limit] {
    engine.wait_settled(SpotGrids::LAYOUT_QUIET, limit, orders);
    return seconds_since(start);
  });
}

// ---- a measured span of an engine of strategies beside the grid engine

// Both engines sampled over the same span: CPU, the requests each asked the
// host to answer (re-asks not counted), the first engine's requests by the
// pair they name, its reports and the messages its data server received, and
// the fills of both.
struct Span {
  ProcessSample engine_a, engine_b, grid_a, grid_b;
  std::vector<RequestCounts> asked_a, asked_b;
  RequestCounts reports_a, reports_b;
  RequestCounts data_a, data_b;
  std::int64_t engine_requests = 0, grid_requests = 0;
  std::size_t fills = 0;
  std::string load;

  double seconds() const { return seconds_between(engine_a, engine_b); }
  double engine_cpu() const { return run_per_second(engine_a, engine_b); }
  double grid_cpu() const { return run_per_second(grid_a, grid_b); }
};

// Lets both engines settle for 2 s, then measures `seconds` of them.
inline Span measure_span(SimEngine& engine, SimEngine& grids, double seconds) {
  using namespace std::chrono_literals;
  std::this_thread::sleep_for(2s);
  Span span;
  const std::size_t fills_a = engine.exchange().fills().size() + grids.exchange().fills().size();
  span.asked_a = engine.asked_by_pair();
  span.reports_a = engine.reports();
  span.data_a = engine.data_frames();
  const std::int64_t engine_requests_a = engine.requests();
  const std::int64_t grid_requests_a = grids.requests();
  span.engine_a = sample(engine.pid());
  span.grid_a = sample(grids.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  span.engine_b = sample(engine.pid());
  span.grid_b = sample(grids.pid());
  span.asked_b = engine.asked_by_pair();
  span.reports_b = engine.reports();
  span.data_b = engine.data_frames();
  span.engine_requests = engine.requests() - engine_requests_a;
  span.grid_requests = grids.requests() - grid_requests_a;
  span.fills = engine.exchange().fills().size() + grids.exchange().fills().size() - fills_a;
  span.load = load_average();
  return span;
}

// "  60.0 s, load ...: <engine> x CPU s per s and y requests per s, the grid engine ...".
inline void print_span(const Span& span, const char* engine_name) {
  std::printf("  %.1f s, load %s: %s %.4f CPU s per s and %.1f requests per s, the grid engine %.4f and %.1f; fills "
              "%zu%s\n",
              span.seconds(), span.load.c_str(), engine_name, span.engine_cpu(),
              span.engine_requests / span.seconds(), span.grid_cpu(), span.grid_requests / span.seconds(), span.fills,
              span.fills > 0 ? " (the price path reached an order)" : "");
}

// ---- the summary

// The orders of one engine resting on the pairs [first, first + pairs) (all
// by default): "N open orders (x per strategy; b buys, s sells)".
inline std::string book_of(const SimEngine& engine, int strategies, int first = 0, int pairs = -1) {
  std::size_t open = 0;
  std::size_t buys = 0;
  for (const support::SimOrder& order : engine.exchange().open_orders()) {
    if (pairs >= 0) {
      const std::optional<int> pair = SimEngine::pair_of_identifier(order.identifier);
      if (!pair || *pair < first || *pair >= first + pairs) continue;
    }
    ++open;
    buys += order.side == "buy" ? 1 : 0;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%zu open orders (%.1f per strategy; %zu buys, %zu sells)", open,
                static_cast<double>(open) / strategies, buys, open - buys);
  return text;
}

// The memory lines of one engine: after the layout, at the end and at its
// peak (against the goal, when there is one), and per strategy above the
// engine without any.
inline void print_memory(const ProcessSample& empty, const ProcessSample& laid, const ProcessSample& end,
                         int strategies, const char* one, const char* many, std::optional<double> goal_mb) {
  std::printf("  VmRSS %.1f MB after the layout, %.1f MB at the end; VmHWM %.1f MB", laid.rss_mb, end.rss_mb,
              end.hwm_mb);
  if (goal_mb) std::printf(" (goal under %.0f MB: %.0f %% of it)", *goal_mb, 100.0 * end.hwm_mb / *goal_mb);
  std::printf("\n  per %s: %.1f kB resident above the engine without %s (%.1f MB)\n", one,
              (end.rss_mb - empty.rss_mb) * 1024.0 / strategies, many, empty.rss_mb);
}

}  // namespace bench
