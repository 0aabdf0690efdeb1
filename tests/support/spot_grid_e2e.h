// What the spot grid's end-to-end tests share: a simulated exchange behind
// the test build of the engine binary, a price stream, the grid's parameters
// and the readers of what the host and the exchange saw.
//
// One engine serves a suite; every case trades its own pair on its own
// account, so the cases do not meet (failures are injected only while a
// single grid talks to the exchange). The test build of the binary cuts the
// engine's waits, so the grid's ten-second passes come every few seconds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

namespace support::spot_grid_e2e {

using lib::Json;
using support::SimExchange;
using support::SimFailure;
using support::SimFault;
using support::SimOrder;
using support::SimPriceFeed;
using namespace std::chrono_literals;

// Generous: the machine may be busy building while the grid runs.
inline constexpr std::chrono::milliseconds DEADLINE = 60000ms;
// A placement refused without an order waits half a minute before its level tries again.
inline constexpr std::chrono::milliseconds RETRY_DEADLINE = 120000ms;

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

// One grid of a case: its pair, the account it trades on and its strategy id.
struct Market {
  std::string identifier;
  std::string coin;
  std::string key;
  std::string strategy_id;
};

// The grid of most cases: 4 arithmetic levels buying at 90, 95, 100 and 105,
// each selling one step (5) higher, with 1000 USDT.
inline Json grid_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"maxPrice", 110},
              {"minPrice", 90},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 1000},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  params["method"] = method;
  params["strategy_type"] = "gridOpen";
  params["strategy_id"] = strategy_id;
  return params;
}

inline bool of_strategy(const ReceivedFrame& frame, const std::string& strategy_id) {
  return frame.payload.is_object() && frame.payload.value("strategy_id", Json(nullptr)) == strategy_id;
}

// The payloads of one grid's frames of a type ("info", "log") and method from frame `from` on, in arrival order.
inline std::vector<Json> frames_of(const TestHost& host, const std::string& strategy_id, const char* type,
                                   const char* method, std::size_t from = 0) {
  std::vector<Json> out;
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (frames[i].type() != type || !of_strategy(frames[i], strategy_id)) continue;
    if (frames[i].payload.value("method", Json(nullptr)) == method) out.push_back(frames[i].payload);
  }
  return out;
}

// The records ("gridInfo", "gridOrderInfo") of one grid from frame `from` on, in arrival order.
inline std::vector<Json> records(const TestHost& host, const std::string& strategy_id, const char* method,
                          std::size_t from = 0) {
  return frames_of(host, strategy_id, "info", method, from);
}

// The first record of the kind from frame `from` on that satisfies `match`; null when none came in time.
inline Json wait_record(const TestHost& host, const std::string& strategy_id, const char* method,
                 const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
  Json found = nullptr;
  eventually(
      [&] {
        for (const Json& record : records(host, strategy_id, method, from)) {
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

// The levels of a "gridInfo" record, decoded from its "orderList".
inline std::vector<Json> levels_of(const Json& info) {
  std::vector<Json> out;
  const Json decoded = lib::json_util::decode(info.value("orderList", std::string("{}")), Json::object());
  for (const auto& [id, level] : decoded.items()) out.push_back(level);
  return out;
}

inline bool reported_status(const TestHost& host, const std::string& strategy_id, const char* status, std::size_t from = 0) {
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    const Json& p = frames[i].payload;
    if (frames[i].type() == "log" && of_strategy(frames[i], strategy_id) && p.value("log_key", Json()) == "status" &&
        p.value("status", Json()) == status) {
      return true;
    }
  }
  return false;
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
    out += order.side + " " + std::to_string(order.price) + " " + order.state + "; ";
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

using Prices = std::multiset<double>;

// The layout at 102: buys rest at 90, 95 and 100; the level at 105 bought at
// once and sells at 110.
inline bool laid_out(const SimExchange& exchange, const Market& market) {
  return open_prices(exchange, market, "buy") == Prices{90, 95, 100} &&
         open_prices(exchange, market, "sell") == Prices{110};
}

// ---- the engines

// The engine of the test build, served by the exchange and fed by the feed.
inline std::unique_ptr<TestHost> launch_engine(SimExchange& exchange, SimPriceFeed& feed, const std::string& connect_id) {
  TestHost::Options options;
  options.binary = ENGINE_TEST_HOOKS_BINARY;
  options.engine_wait_cap = 300ms;
  auto host = std::make_unique<TestHost>(std::move(options));
  exchange.attach(*host);
  if (!host->start(connect_id)) return nullptr;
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
            for (const std::string& identifier : pairs()) {
              if (const auto price = exchange.price(identifier)) exchange.set_price(identifier, *price);
            }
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

// A pair of its own at `price` and an account of its own with `usdt`.
inline Market open_market(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                   double usdt = 1000) {
  std::string coin;
  for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Market m{name + "_usdt:binance", coin, "key-" + name, "grid-" + name};
  SimPair pair;
  pair.identifier = m.identifier;
  pair.symbol = coin + "USDT";
  pair.coin = coin;
  pair.currency = "USDT";
  // Sizes in steps of 0.001, so the levels' amounts read plainly in the checks.
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  exchange.add_pair(pair);
  exchange.set_balance("USDT", usdt, m.key);
  exchange.set_price(m.identifier, price);
  publisher.add(m.identifier);
  return m;
}

class SpotGridEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    feed_ = std::make_unique<SimPriceFeed>(*exchange_);
    publisher_ = std::make_unique<Publisher>(*exchange_, *feed_);
    host_ = launch_engine(*exchange_, *feed_, "e2e-spot-grid");
  }
  static void TearDownTestSuite() {
    host_.reset();
    publisher_.reset();
    feed_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }
  // A grid left running would meet the failures later cases inject.
  void TearDown() override {
    for (const std::string& id : running_) host_->send_command(command("stop", id));
    for (const std::string& id : running_) {
      eventually([&] { return reported_status(*host_, id, "processStop"); }, 30000ms);
    }
  }

  SimExchange& exchange() { return *exchange_; }
  TestHost& host() { return *host_; }

  Market market(const std::string& name, double price, double usdt = 1000) {
    return open_market(exchange(), *publisher_, name, price, usdt);
  }

  Json send(const Json& payload) {
    const auto answer = host().send_command(payload);
    if (!answer) {
      ADD_FAILURE() << "no answer to " << text(payload);
      return Json::object();
    }
    return *answer;
  }

  // Starts the grid and expects the engine to take it.
  void start(const Market& m, const Json& params) {
    const Json answer = send(command("strategy", m.strategy_id, params));
    ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
    running_.push_back(m.strategy_id);
  }
  void start(const Market& m) { start(m, grid_params(m)); }

  // Stops the grid; the stop is over once the runner reports it.
  void stop(const Market& m, Json params = Json::object()) {
    const std::size_t from = host().frame_count();
    const Json answer = send(command("stop", m.strategy_id, std::move(params)));
    EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << "no stop report for " << m.strategy_id;
    std::erase(running_, m.strategy_id);
  }

  void move(const Market& m, double price) { exchange().set_price(m.identifier, price); }

  Json last_info(const Market& m) {
    const auto all = records(host(), m.strategy_id, "gridInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }

  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<SimPriceFeed> feed_;
  static inline std::unique_ptr<Publisher> publisher_;
  static inline std::unique_ptr<TestHost> host_;
  std::vector<std::string> running_;
};

}  // namespace support::spot_grid_e2e
