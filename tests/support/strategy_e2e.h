// What the end-to-end tests of every trading strategy share: the test build
// of the engine binary served by the simulated exchange and fed by its price
// stream, a pair and an account of its own per case, the host's commands, and
// the readers of what the host and the exchange saw.
//
// One engine serves a suite; every case trades its own pair on its own
// account, so the cases do not meet (failures are injected only while a
// single strategy talks to the exchange). The test build of the binary caps
// the engine's waits and runs its steady clock ENGINE_TIME_SCALE times as
// fast, so passes that come every few seconds in production come every
// fraction of a second here and minute-long checks every few seconds;
// periods the strategies measure on the wall clock stay as they are.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/engine_test_clock.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

namespace support::strategy_e2e {

using lib::Json;
using support::SimExchange;
using support::SimFailure;
using support::SimFault;
using support::SimOrder;
using support::SimPair;
using support::SimPriceFeed;
using namespace std::chrono_literals;

// Generous: the machine may be busy building while the strategy runs.
inline constexpr std::chrono::milliseconds DEADLINE = 60000ms;

inline std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = DEADLINE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A figure of a record, sent as a number or as its text.
inline double figure(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return std::nan("");
  return lib::number_util::get_number(record[key]).value_or(std::nan(""));
}

// One strategy of a case: its pair, the account it trades on and its strategy id.
struct Market {
  std::string identifier;
  std::string coin;
  std::string key;
  std::string strategy_id;
};

// A host command to the runner of `strategy_type` ("gridOpen", "dca", ...).
inline Json strategy_command(const char* strategy_type, const std::string& method, const std::string& strategy_id,
                             Json params = Json::object()) {
  params["method"] = method;
  params["strategy_type"] = strategy_type;
  params["strategy_id"] = strategy_id;
  return params;
}

inline bool of_strategy(const ReceivedFrame& frame, const std::string& strategy_id) {
  return frame.strategy_id == strategy_id;
}

// The payloads of one strategy's frames of a type ("info", "log", "warning")
// and method from frame `from` on, in arrival order.
inline std::vector<Json> frames_of(const TestHost& host, const std::string& strategy_id, const char* type,
                                   const char* method, std::size_t from = 0) {
  std::vector<Json> out;
  const auto frames = host.strategy_frames(strategy_id, from);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].type() != type) continue;
    if (frames[i].payload.value("method", Json(nullptr)) == method) out.push_back(frames[i].payload);
  }
  return out;
}

// The status and order records ("gridInfo", "dcaOrders", ...) of one strategy from frame `from` on.
inline std::vector<Json> records(const TestHost& host, const std::string& strategy_id, const char* method,
                                 std::size_t from = 0) {
  return frames_of(host, strategy_id, "info", method, from);
}

// The log records of one kind ("profitInfo", ...) of one strategy from frame `from` on.
inline std::vector<Json> log_records(const TestHost& host, const std::string& strategy_id, const char* method,
                                     std::size_t from = 0) {
  return frames_of(host, strategy_id, "log", method, from);
}

// The first frame payload of the kind from frame `from` on that satisfies
// `match`; null when none came in time.
inline Json wait_frame(const TestHost& host, const std::string& strategy_id, const char* type, const char* method,
                       const std::function<bool(const Json&)>& match, std::size_t from = 0,
                       std::chrono::milliseconds limit = DEADLINE) {
  Json found = nullptr;
  eventually(
      [&] {
        for (const Json& record : frames_of(host, strategy_id, type, method, from)) {
          if (match(record)) {
            found = record;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

inline Json wait_record(const TestHost& host, const std::string& strategy_id, const char* method,
                        const std::function<bool(const Json&)>& match, std::size_t from = 0,
                        std::chrono::milliseconds limit = DEADLINE) {
  return wait_frame(host, strategy_id, "info", method, match, from, limit);
}

// The runner's status reports ("processRunning", "processStop", ...) of one strategy from frame `from` on.
inline std::vector<Json> status_reports(const TestHost& host, const std::string& strategy_id, std::size_t from = 0) {
  std::vector<Json> out;
  const auto frames = host.strategy_frames(strategy_id, from);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Json& p = frames[i].payload;
    if (frames[i].type() == "log" && p.value("log_key", Json()) == "status") {
      out.push_back(p);
    }
  }
  return out;
}

// Runners on the plain base send their last word as a log of its own key
// ("processStop") rather than as a status report; either counts.
inline bool reported_status(const TestHost& host, const std::string& strategy_id, const char* status,
                            std::size_t from = 0) {
  for (const Json& report : status_reports(host, strategy_id, from)) {
    if (report.value("status", Json()) == status) return true;
  }
  const auto frames = host.strategy_frames(strategy_id, from);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].type() == "log" && frames[i].payload.value("log_key", Json()) == status) {
      return true;
    }
  }
  return false;
}

// How long a spread strategy's order steps must have been quiet before it
// tells the phase finished, on the engine's steady clock.
inline constexpr std::chrono::milliseconds PHASE_QUIET = std::chrono::seconds(10);

// The states of order-phase reports ("start", "finish"), in order.
inline std::vector<std::string> phase_states(const std::vector<Json>& reports) {
  std::vector<std::string> out;
  for (const Json& report : reports) out.push_back(report.value("state", std::string("?")));
  return out;
}

// Order-phase reports as a spread strategy tells them, told whole: they begin
// with a start, never tell two finishes in a row and end with the last step's
// finish. A finish waits until the steps before it have been quiet for
// `quiet` (PHASE_QUIET as real time at the suite's scale), so steps further
// apart than that (on a busy machine) are told finished between them. Each
// report carries the engine's own stamp ("time", wall milliseconds) taken as
// it goes: a start's before any answer its round awaits is read, a finish's
// after the quiet time from the step that ended the phase. So a finish's
// stamp lies at least `quiet` after the stamp of the start before it, and
// load can only widen that. With `ends_down` the run went down after its
// last start: its last finish is told as the run ends, quiet or not.
inline bool phases_told_whole(const std::vector<Json>& reports, std::chrono::milliseconds quiet,
                              bool ends_down = false) {
  const std::vector<std::string> states = phase_states(reports);
  if (states.empty() || states.front() != "start" || states.back() != "finish") return false;
  // Stamps are whole milliseconds.
  const double least = static_cast<double>(quiet.count()) - 1;
  double started = 0;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const double stamp = lib::number_util::get_number(reports[i].value("time", Json()), 0.0).value_or(0);
    if (states[i] == "start") {
      started = stamp;
      continue;
    }
    if (i > 0 && states[i - 1] == "finish") return false;
    const bool told_at_end = ends_down && i + 1 == states.size();
    if (!told_at_end && !(stamp - started >= least)) return false;
  }
  return true;
}

// ---- what the exchange holds for one account

inline std::vector<SimOrder> orders_of(const SimExchange& exchange, const Market& market, bool open_only = false) {
  std::vector<SimOrder> out;
  for (const SimOrder& order : exchange.orders()) {
    if (order.account != market.key || order.identifier != market.identifier) continue;
    if (open_only && !order.is_open()) continue;
    out.push_back(order);
  }
  return out;
}

inline std::multiset<double> open_prices(const SimExchange& exchange, const Market& market, const char* side) {
  std::multiset<double> out;
  for (const SimOrder& order : orders_of(exchange, market, true)) {
    if (order.side == side) out.insert(order.price);
  }
  return out;
}

inline std::string describe(const SimExchange& exchange, const Market& market) {
  std::string out;
  for (const SimOrder& order : orders_of(exchange, market)) {
    out += order.side + " " + order.type + " " + std::to_string(order.price) + " " + order.state + "; ";
  }
  return out.empty() ? "no orders" : out;
}

// How many orders the account has at `price` on `side`, whatever became of them.
inline int placed_at(const SimExchange& exchange, const Market& market, const char* side, double price) {
  int count = 0;
  for (const SimOrder& order : orders_of(exchange, market)) {
    if (order.side == side && std::abs(order.price - price) < 1e-9) ++count;
  }
  return count;
}

// The market's open order on `side` at `price`; an empty record when none rests there.
inline SimOrder open_order_at(const SimExchange& exchange, const Market& market, const char* side, double price) {
  for (const SimOrder& order : orders_of(exchange, market, true)) {
    if (order.side == side && order.price == price) return order;
  }
  return SimOrder{};
}

using Prices = std::multiset<double>;

// ---- the engines

// What the test build cuts the engine's waits to, unless a suite says otherwise.
inline constexpr std::chrono::milliseconds ENGINE_WAIT_CAP = 300ms;
// How many times as fast the test build's steady clock runs, unless a suite
// says otherwise: a strategy's minute-long check comes every few seconds, in
// the same order among its other periods.
inline constexpr double ENGINE_TIME_SCALE = 10;

// The scale a suite asked for, unless ENGINE_E2E_TIME_SCALE (1 to 1000) sets
// every suite's: 1 runs the engine in real time, to tell a fault of the
// scaled clock from one of the case.
inline double engine_time_scale(double asked) {
  if (const char* text = std::getenv("ENGINE_E2E_TIME_SCALE")) {
    const auto scale = lib::number_util::get_number(Json(std::string(text)));
    if (scale && *scale >= 1 && *scale <= engine_test_clock::LARGEST_TIME_SCALE) return *scale;
  }
  return asked;
}

// A span of the engine's steady time as real time, at `scale` as the engine
// runs it (engine_time_scale): what a period of the engine lasts for the
// test, the exchange and the host, e.g. the least gap between two requests
// of a loop or how long a failure the exchange plays must last to span a
// time-out. Rounded down, so a bound on a gap keeps its slack.
inline std::chrono::milliseconds engine_time(std::chrono::milliseconds span, double scale = ENGINE_TIME_SCALE) {
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(static_cast<double>(span.count()) / engine_time_scale(scale)));
}

// The engine of the test build, served by the exchange and fed by the feed,
// its waits cut to `wait_cap` and its steady clock running `time_scale` times
// as fast. With ENGINE_E2E_LOG_DIR set (an existing directory) the engine
// writes its logs there, for a look at what a failing case did.
inline std::unique_ptr<TestHost> launch_engine(SimExchange& exchange, SimPriceFeed& feed, const std::string& connect_id,
                                               std::chrono::milliseconds wait_cap = ENGINE_WAIT_CAP,
                                               double time_scale = ENGINE_TIME_SCALE) {
  std::unique_ptr<TestHost> host = launch_probe_engine(exchange, connect_id, wait_cap, engine_time_scale(time_scale));
  if (!host) return nullptr;
  if (const char* log_dir = std::getenv("ENGINE_E2E_LOG_DIR")) {
    host->send_raw(lib::json_util::encode(Json{{"type", "log_path"}, {"data", log_dir}}, "{}"));
  }
  const auto pointed = host->send_command(Json{{"method", "data_server"}, {"port", feed.port()}});
  if (!pointed || pointed->value("success", Json()) != true) return nullptr;
  return host;
}

// Streams the exchange's prices every few milliseconds while it lives, as
// the host's data server does: the market of every pair it was given trades
// at its current price, and ticker, book and trades go out.
class Publisher {
 public:
  Publisher(SimExchange& exchange, SimPriceFeed& feed)
      : thread_([this, &exchange, &feed] {
          while (!done_) {
            // In one step: a price a case moves meanwhile is not put back.
            for (const std::string& identifier : pairs()) exchange.trade_at_last(identifier);
            feed.publish();
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Publisher() {
    done_ = true;
    thread_.join();
  }
  void add(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    pairs_.push_back(identifier);
  }

 private:
  std::vector<std::string> pairs() {
    std::lock_guard lock(mutex_);
    return pairs_;
  }
  std::mutex mutex_;
  std::vector<std::string> pairs_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Lists `pair` (its coin upper case) at `price` for a case of its own: an
// account "key-" and the name with `usdt`, the strategy id `id_prefix` and the name.
inline Market list_market(SimExchange& exchange, Publisher& publisher, const SimPair& pair, const std::string& name,
                          double price, double usdt, const std::string& id_prefix) {
  Market m{pair.identifier, pair.coin, "key-" + name, id_prefix + name};
  exchange.add_pair(pair);
  exchange.set_balance("USDT", usdt, m.key);
  exchange.set_price(m.identifier, price);
  publisher.add(m.identifier);
  return m;
}

// A spot pair against USDT named after a case: "potp" is "potp_usdt:binance",
// the symbol "POTPUSDT", the coin "POTP".
inline SimPair usdt_pair(const std::string& name) {
  std::string coin;
  for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SimPair pair;
  pair.identifier = name + "_usdt:binance";
  pair.symbol = coin + "USDT";
  pair.coin = coin;
  pair.currency = "USDT";
  return pair;
}

// BTC on a Binance spot pair and an OKX swap, the account `key` holding
// 100000 USDT in each wallet and `coins` BTC, its swap at 10x.
inline void btc_spot_and_swap(SimExchange& exchange, const std::string& key, double coins = 0) {
  const SimPair swap = okex_pair("btc", "swap");
  exchange.add_pair(usdt_pair("btc"));
  exchange.add_pair(swap);
  exchange.set_balance("USDT", 100000, key);
  if (coins > 0) exchange.set_balance("BTC", coins, key);
  exchange.set_futures_balance("USDT", 100000, key);
  exchange.set_leverage(swap.identifier, 10, key);
}

// A spot pair of its own at `price` and an account of its own with `usdt`;
// the strategy id is `id_prefix` and the name.
inline Market open_market(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                          double usdt, const std::string& id_prefix) {
  SimPair pair = usdt_pair(name);
  // Sizes in steps of 0.001, so the orders' amounts read plainly in the checks.
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  return list_market(exchange, publisher, pair, name, price, usdt, id_prefix);
}

// A limit order of `amount` at `price` placed on `account` straight at the
// exchange, as the user would: an order for a strategy to watch.
inline SimOrder rest_limit(SimExchange& exchange, const std::string& account, const std::string& identifier,
                           const std::string& side, double price, double amount) {
  SimPlacement placement;
  placement.account = account;
  placement.identifier = identifier;
  placement.side = side;
  placement.type = "limit";
  placement.price = price;
  placement.amount = amount;
  return exchange.place(placement);
}

// A placement the exchange carries out whose answer never reaches the
// engine: the relay answers its re-ask with the host's time-out (5001).
inline SimFailure lost_placement_answer() {
  SimFailure lost;
  lost.fault = SimFault::no_answer;
  lost.operation = "createOrder";
  lost.performed = true;
  lost.answer_at_ask = 2;
  lost.answer_code = 5001;
  return lost;
}

// A Binance USD-M perpetual of `coin` as "btcswapusdt:binance" lists it:
// coins to 3 places from 0.001, prices to 2 places.
inline SimPair usd_perpetual(const std::string& identifier, const std::string& coin) {
  SimPair pair;
  pair.identifier = identifier;
  pair.symbol = coin + "USDT";
  pair.coin = coin;
  pair.currency = "USDT";
  pair.trade_type = "swap";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.price_precision = 2;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

// One engine, exchange and price stream per suite, and the commands of one
// runner type; a strategy a case left running is stopped after it.
class StrategyEndToEnd : public ::testing::Test {
 protected:
  // `id_prefix` starts the strategy id of each case's market().
  explicit StrategyEndToEnd(const char* strategy_type, const char* id_prefix = "")
      : strategy_type_(strategy_type), id_prefix_(id_prefix) {}

  static void SetUpTestSuite() { set_up_suite(ENGINE_WAIT_CAP); }
  // For a suite whose cases need the engine's own waits longer than the
  // usual cap (a pause a stop must cut short), or its time at another scale
  // (1: real time, for a period the host's protocol fixes): its
  // SetUpTestSuite calls this.
  static void set_up_suite(std::chrono::milliseconds wait_cap, double time_scale = ENGINE_TIME_SCALE) {
    time_scale_ = time_scale;
    exchange_ = std::make_unique<SimExchange>();
    feed_ = std::make_unique<SimPriceFeed>(*exchange_);
    publisher_ = std::make_unique<Publisher>(*exchange_, *feed_);
    host_ = launch_engine(*exchange_, *feed_, "e2e-strategies", wait_cap, time_scale);
  }
  static void TearDownTestSuite() {
    host_.reset();
    publisher_.reset();
    feed_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }
  // A strategy left running would meet the failures later cases inject, and
  // failures a case left unused (it failed early) would meet later cases.
  void TearDown() override {
    if (exchange_) exchange_->clear_failures();
    for (const std::string& id : running_) host_->send_command(command("stop", id));
    for (const std::string& id : running_) {
      eventually([&] { return reported_status(*host_, id, "processStop"); }, 30000ms);
    }
  }

  SimExchange& exchange() { return *exchange_; }
  TestHost& host() { return *host_; }

  Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) const {
    return strategy_command(strategy_type_, method, strategy_id, std::move(params));
  }

  Json send(const Json& payload) {
    const auto answer = host().send_command(payload);
    if (!answer) {
      ADD_FAILURE() << "no answer to " << text(payload);
      return Json::object();
    }
    return *answer;
  }

  // Starts the strategy and expects the engine to take it.
  void start(const Market& m, const Json& params) {
    const Json answer = send(command("strategy", m.strategy_id, params));
    ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
    running_.push_back(m.strategy_id);
  }

  // Stops the strategy; the stop is over once the runner reports it.
  void stop(const Market& m, Json params = Json::object()) {
    const std::size_t from = host().frame_count();
    const Json answer = send(command("stop", m.strategy_id, std::move(params)));
    // A run that ended by itself just before the stop came is no longer
    // there to stop: its own end report stands for the stop's.
    if (answer.value("log_key", Json()) == "strategy_miss" &&
        reported_status(host(), m.strategy_id, "processStop", 0)) {
      std::erase(running_, m.strategy_id);
      return;
    }
    EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << "no stop report for " << m.strategy_id;
    std::erase(running_, m.strategy_id);
  }

  // How a stop went: the time from the command to the runner's last report
  // ("processStop", or "processError" for a run that ended failing), and
  // that report; DEADLINE and an empty status when none came.
  struct StopTaken {
    std::chrono::milliseconds took = DEADLINE;
    std::string status;
  };
  StopTaken timed_stop(const Market& m, Json params = Json::object()) {
    const std::size_t from = host().frame_count();
    const auto sent = std::chrono::steady_clock::now();
    const Json id = host().send_command_nowait(command("stop", m.strategy_id, std::move(params)));
    StopTaken out;
    const bool reported = eventually([&] {
      for (const char* status : {"processStop", "processError"}) {
        if (reported_status(host(), m.strategy_id, status, from)) out.status = status;
      }
      return !out.status.empty();
    });
    if (reported) {
      out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    }
    const auto answer = host().wait_response(id);
    EXPECT_TRUE(answer && answer->value("success", Json()) == true) << (answer ? text(*answer) : "no answer");
    std::erase(running_, m.strategy_id);
    return out;
  }

  // The strategy ended on its own: later cases need not stop it.
  void ended(const Market& m) { std::erase(running_, m.strategy_id); }

  void move(const Market& m, double price) { exchange().set_price(m.identifier, price); }

  // A spot pair of its own at `price` and an account of its own with `usdt`.
  Market market(const std::string& name, double price, double usdt = 1000) {
    return open_market(exchange(), *publisher_, name, price, usdt, id_prefix_);
  }

  // A span of the suite's engine's time as real time (engine_time).
  static std::chrono::milliseconds engine_time(std::chrono::milliseconds span) {
    return support::strategy_e2e::engine_time(span, time_scale_);
  }

  static inline double time_scale_ = ENGINE_TIME_SCALE;
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<SimPriceFeed> feed_;
  static inline std::unique_ptr<Publisher> publisher_;
  static inline std::unique_ptr<TestHost> host_;
  std::vector<std::string> running_;

 private:
  const char* strategy_type_;
  const char* id_prefix_;
};

// How long the request channel waits for the answer to a request, on the
// engine's steady clock: never capped, only scaled.
inline constexpr std::chrono::milliseconds REQUEST_TIME_OUT = std::chrono::seconds(300);

// A suite of `Fixture`'s cases that wait out spans of the engine's steady time
// no cap cuts: the request channel's time-out (REQUEST_TIME_OUT), periods of
// half a minute and more that a loop measures as time gone by. An engine of
// its own at four times the usual scale with its cap raised as much, so that
// a wait cut to the cap (a loop's tick, a channel's re-ask) lasts as long in
// real time as at the usual settings, while those spans pass four times as
// fast.
template <class Fixture>
class LongSpansSpedUp : public Fixture {
 protected:
  static void SetUpTestSuite() { Fixture::set_up_suite(4 * ENGINE_WAIT_CAP, 4 * ENGINE_TIME_SCALE); }
};

// Sends a host command the engine must take: an answer, and a successful one.
inline void send_taken(TestHost& on, const Json& payload) {
  const auto answer = on.send_command(payload);
  ASSERT_TRUE(answer) << "no answer to " << text(payload);
  EXPECT_EQ(answer->value("success", Json()), true) << text(*answer);
}

// ---- the strategies' own logs

// The logs a strategy sent under one log key ("splitSuccess", ...) from frame
// `from` on: their payloads, in arrival order.
inline std::vector<Json> keyed_logs(const TestHost& host, const std::string& strategy_id, const char* log_key,
                                    std::size_t from = 0) {
  std::vector<Json> out;
  const auto frames = host.strategy_frames(strategy_id, from);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Json& p = frames[i].payload;
    if (frames[i].type() == "log" && p.value("log_key", Json()) == log_key) {
      out.push_back(p);
    }
  }
  return out;
}

// The warnings of one kind (`method`, "customizeWarning", ...) and key
// ("warningKey") a strategy sent from frame `from` on, in arrival order.
inline std::vector<Json> keyed_warnings(const TestHost& host, const std::string& strategy_id, const char* method,
                                        const char* key, std::size_t from = 0) {
  std::vector<Json> out;
  for (const Json& w : frames_of(host, strategy_id, "warning", method, from)) {
    if (w.value("warningKey", Json()) == key) out.push_back(w);
  }
  return out;
}

// A member of a status record that travels as JSON text ("orderList", ...),
// decoded; an empty object when it is absent or no object.
inline Json json_member(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return Json::object();
  const Json& value = record[key];
  if (value.is_object()) return value;
  const Json decoded =
      lib::json_util::decode(value.is_string() ? value.get<std::string>() : std::string("{}"), Json::object());
  return decoded.is_object() ? decoded : Json::object();
}

// The first log of the key from frame `from` on; null when none came in time.
inline Json wait_user_log(const TestHost& host, const std::string& strategy_id, const char* log_key,
                          std::size_t from = 0, std::chrono::milliseconds limit = DEADLINE) {
  Json found = nullptr;
  eventually(
      [&] {
        const auto logs = keyed_logs(host, strategy_id, log_key, from);
        if (logs.empty()) return false;
        found = logs.front();
        return true;
      },
      limit);
  return found;
}

// The keys and params of a strategy's logs from frame `from` on, but those
// of `skipped` (a pass's routine log), for failure messages.
inline std::string told(const TestHost& host, const std::string& strategy_id, std::size_t from = 0,
                        const char* skipped = nullptr) {
  std::string out;
  const auto frames = host.strategy_frames(strategy_id, from);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].type() != "log") continue;
    const Json key = frames[i].payload.value("log_key", Json());
    if (skipped && key == skipped) continue;
    out += text(key) + " " + text(frames[i].payload.value("params", Json())) + "; ";
  }
  return out.empty() ? "nothing told" : out;
}

// The runner's last report of a run that ended by itself from frame `from`
// on: "processStop" or "processError"; null when none came in time.
inline Json end_report(const TestHost& host, const std::string& strategy_id, std::size_t from = 0,
                       std::chrono::milliseconds limit = DEADLINE) {
  Json found = nullptr;
  eventually(
      [&] {
        for (const Json& report : status_reports(host, strategy_id, from)) {
          const Json status = report.value("status", Json());
          if (status == "processStop" || status == "processError") found = report;
        }
        return !found.is_null();
      },
      limit);
  return found;
}

// ---- status records of strategies on several legs

// The last status record of the kind ("arbInfo", ...) from frame `from` on; null when none came.
inline Json last_record(const TestHost& host, const std::string& strategy_id, const char* method,
                        std::size_t from = 0) {
  const auto all = records(host, strategy_id, method, from);
  return all.empty() ? Json(nullptr) : all.back();
}

// A leg map of a status record ("primary", "secondary", ...); an empty object when absent.
inline Json leg_of(const Json& info, const char* role) {
  if (!info.is_object() || !info.contains(role) || !info[role].is_object()) return Json::object();
  return info[role];
}

// A figure of a leg map of a status record.
inline double leg_figure(const Json& info, const char* role, const char* key) { return figure(leg_of(info, role), key); }

// ---- prices a watch reads

// Where a stop watch sees a price: the last price (the pair trades there),
// one trade between two at the last price (a spike the ticker never shows),
// or only the exchange's candles.
enum class Evidence { last, trade, candle };

// Runs the exchange's clock a second into its next minute: a candle of a
// minute after the records made until now.
inline void into_next_minute(SimExchange& exchange) {
  exchange.advance_clock(std::chrono::milliseconds(60000 - exchange.now_ms() % 60000 + 1000));
}

inline void show_price(SimExchange& exchange, const std::string& identifier, Evidence evidence, double price) {
  switch (evidence) {
    case Evidence::last:
      exchange.set_price(identifier, price);
      break;
    case Evidence::trade:
      exchange.trade_spike(identifier, price);
      break;
    case Evidence::candle:
      exchange.trade_unseen(identifier, price);
      break;
  }
}

// ---- injected failures

// A failure of the exchange meeting the next request of `operation`; the
// case sets the rest (times, lasting, ...) on it before injecting it.
inline SimFailure failure(SimFault fault, const char* operation) {
  SimFailure out;
  out.fault = fault;
  out.operation = operation;
  return out;
}

// The next placement is carried out but its answer never reaches the relay,
// which gives up on it; each of `lookups` is refused for `refused` from its
// first ask on.
// Every failure the case injected has met its requests and, for a lasting
// one, seen its window end. A run may book what it found by another lookup
// while a refusal's window still runs, so a case waits for the window rather
// than reading the count once; a failure no request met never passes.
inline bool failures_spent(const SimExchange& exchange) {
  return eventually([&] { return exchange.pending_failures() == 0; });
}

inline void lose_create_answer(SimExchange& exchange, std::chrono::milliseconds refused,
                               std::initializer_list<const char*> lookups) {
  SimFailure lost = failure(SimFault::no_answer, "createOrder");
  lost.performed = true;
  lost.answer_at_ask = 3;
  lost.answer_code = 5001;
  exchange.inject(lost);
  for (const char* lookup : lookups) {
    SimFailure refusal = failure(SimFault::retry, lookup);
    refusal.lasting = refused;
    exchange.inject(refusal);
  }
}

}  // namespace support::strategy_e2e

// ---- restarts from the host's last status record

namespace support::strategy_e2e {

// An engine of a case's own that took `start_command` (the host's
// "strategy" command); null when it did not come up or refused it.
inline std::unique_ptr<TestHost> engine_running(SimExchange& exchange, SimPriceFeed& feed, const std::string& connect_id,
                                                const Json& start_command) {
  std::unique_ptr<TestHost> engine = launch_engine(exchange, feed, connect_id);
  if (!engine) return nullptr;
  const Json answer = engine->send_command(start_command).value_or(Json());
  if (answer.value("success", Json()) != true) {
    ADD_FAILURE() << "the engine refused " << text(start_command) << ": " << text(answer);
    return nullptr;
  }
  return engine;
}

// Sends `stop_command` (the host's "stop") to `engine`; true once the engine
// took it and the runner reported the stop.
inline bool stopped_on(TestHost& engine, const std::string& strategy_id, const Json& stop_command) {
  const std::size_t from = engine.frame_count();
  const Json answer = engine.send_command(stop_command).value_or(Json());
  if (answer.value("success", Json()) != true) {
    ADD_FAILURE() << "the engine refused " << text(stop_command) << ": " << text(answer);
    return false;
  }
  return eventually([&] { return reported_status(engine, strategy_id, "processStop", from); });
}

// Ends `engine` as a crash would and returns the last status record of the
// kind (`method`, "icebergInfo", ...) the strategy sent it; null when none came.
inline Json crash_engine(std::unique_ptr<TestHost>& engine, const std::string& strategy_id, const char* method) {
  engine->kill_engine();
  const auto sent = records(*engine, strategy_id, method);
  engine.reset();
  return sent.empty() ? Json(nullptr) : sent.back();
}

}  // namespace support::strategy_e2e
