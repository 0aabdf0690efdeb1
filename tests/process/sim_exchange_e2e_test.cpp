// The simulated exchange behind the test host, reached by the engine binary's
// own Binance spot data-access object: a scripted strategy of the test build
// runs data-access steps (tests/support/engine_test_dao_probe.h) through its
// runner's channel while the test moves the price and injects failures.
//
// One engine serves the suite; each case trades on an account of its own, as
// the balance caches are shared per API key across the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::SimFailure;
using support::SimFault;
using support::SimPair;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

SimPair spot_pair(const char* identifier, const char* symbol, const char* coin) {
  SimPair pair;
  pair.identifier = identifier;
  pair.symbol = symbol;
  pair.coin = coin;
  pair.currency = "USDT";
  pair.amount_precision = 5;
  return pair;
}

// Waits on the calling thread until the predicate holds, at most `limit`.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 15000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SimExchangeEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    exchange_->add_pair(spot_pair("btc_usdt:binance", "BTCUSDT", "BTC"));
    exchange_->add_pair(spot_pair("eth_usdt:binance", "ETHUSDT", "ETH"));
    exchange_->add_pair(spot_pair("sol_usdt:binance", "SOLUSDT", "SOL"));
    TestHost::Options options;
    options.binary = ENGINE_TEST_HOOKS_BINARY;
    // Re-asks come within a fraction of a second.
    options.engine_wait_cap = 300ms;
    host_ = std::make_unique<TestHost>(std::move(options));
    exchange_->attach(*host_);
    if (!host_->start("e2e-sim-exchange")) host_.reset();
  }
  static void TearDownTestSuite() {
    host_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  SimExchange& exchange() { return *exchange_; }
  TestHost& host() { return *host_; }

  // Runs the steps in a new strategy; their results, one per step.
  Json run_script(const Json& strategy_id, const Json& script) {
    return support::run_probe_script(host(), strategy_id, script, "btc_usdt:binance", 30000ms);
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

Json dao_step(const char* identifier, const char* key) {
  return step("get_dao", {{"identifier", identifier}, {"api_key_id", key}, {"binding", true}, {"as", "d"}});
}

TEST_F(SimExchangeEndToEnd, ALimitBuyRestsUntilThePriceComesDownThenShowsItsFillAndBalances) {
  exchange().set_balance("USDT", 1000, "key-fill");
  exchange().set_price("btc_usdt:binance", 100);
  const Json script = Json::array({dao_step("btc_usdt:binance", "key-fill"),
                                   step("place", {{"dao", "d"}, {"verb", "taker_open_long"}, {"price", 95},
                                                  {"amount", "0.01"}, {"as", "b"}}),
                                   step("detail", {{"dao", "d"}, {"order", "b"}}),
                                   step("wait_finished", {{"dao", "d"}, {"order", "b"}, {"tries", 300}, {"every_ms", 20}}),
                                   step("fills", {{"dao", "d"}, {"order", "b"}}),
                                   step("balance", {{"dao", "d"}}),
                                   step("open_orders", {{"dao", "d"}})});
  // The price moves once the engine has seen the order resting.
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    if (eventually([&] { return exchange().asked("getOrder") >= 1; })) {
      exchange().set_price("btc_usdt:binance", 94.5);
      moved = true;
    }
  });
  const Json results = run_script("sim-fill", script);
  mover.join();
  ASSERT_TRUE(moved);
  ASSERT_EQ(results.size(), script.size());

  EXPECT_EQ(results[0].value("symbol", Json()), "BTCUSDT") << text(results[0]);
  EXPECT_EQ(results[1].value("code", Json()), 200) << text(results[1]);
  const Json placed = results[1].value("order", Json::object());
  ASSERT_EQ(exchange().orders().size(), 1u);
  const support::SimOrder order = exchange().orders()[0];
  EXPECT_EQ(placed.value("order_id", Json()), order.id);
  EXPECT_EQ(placed.value("client_id", Json()), order.client_id);
  EXPECT_EQ(order.account, "key-fill");
  EXPECT_EQ(order.side, "buy");
  EXPECT_DOUBLE_EQ(order.price, 95);

  EXPECT_EQ(results[2].value("state", Json()), "open") << text(results[2]);
  const Json filled = results[3];
  EXPECT_EQ(filled.value("state", Json()), "closed") << text(filled);
  EXPECT_EQ(filled.value("filled", Json()), 0.01);
  EXPECT_EQ(filled.value("average_price", Json()), 95.0);
  EXPECT_EQ(filled.value("fee", Json()), -0.00001);
  EXPECT_EQ(filled.value("fee_type", Json()), 2);

  ASSERT_EQ(results[4].size(), 1u) << text(results[4]);
  EXPECT_EQ(results[4][0].value("price", Json()), 95.0);
  EXPECT_EQ(results[4][0].value("amount", Json()), 0.01);

  EXPECT_EQ(text(results[5]), text(Json{{"coin", {{"total", 0.00999}, {"free", 0.00999}}},
                                         {"currency", {{"total", 999.05}, {"free", 999.05}}}}));
  EXPECT_EQ(results[6], Json::array());
}

TEST_F(SimExchangeEndToEnd, EachInjectedFailureReachesTheEngineOnceAndLosesNothing) {
  exchange().set_balance("USDT", 1000, "key-fail");
  exchange().set_price("eth_usdt:binance", 2000);
  auto fail = [&](SimFault fault, const char* operation, int answer_at_ask = 0) {
    SimFailure failure;
    failure.fault = fault;
    failure.operation = operation;
    failure.answer_at_ask = answer_at_ask;
    exchange().inject(failure);
  };
  fail(SimFault::retry, "createOrder");
  fail(SimFault::too_many_requests, "createOrder");
  // Answered only at the engine's second re-ask.
  fail(SimFault::no_answer, "createOrder", 3);
  fail(SimFault::order_not_exist, "getOrder");
  fail(SimFault::cancel_leaves_open, "cancelOrder");
  const std::size_t before = exchange().orders().size();
  const int placements_before = exchange().asked("createOrder");

  auto place = [](const char* as) {
    return step("place", {{"dao", "d"}, {"verb", "taker_open_long"}, {"price", 1900}, {"amount", "0.01"}, {"as", as}});
  };
  const Json detail = step("detail", {{"dao", "d"}, {"order", "o"}});
  const Json cancel = step("cancel", {{"dao", "d"}, {"order", "o"}});
  const Json script = Json::array({dao_step("eth_usdt:binance", "key-fail"), place("busy"), place("limited"),
                                   place("o"), detail, detail, cancel, detail, cancel, detail});
  const Json results = run_script("sim-failures", script);
  ASSERT_EQ(results.size(), script.size());

  EXPECT_EQ(results[1].value("code", Json()), 10001) << text(results[1]);
  EXPECT_EQ(results[2].value("code", Json()), 429) << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  // Three placements came, one order stands: the withheld one, placed once.
  EXPECT_EQ(exchange().asked("createOrder") - placements_before, 3);
  ASSERT_EQ(exchange().orders().size(), before + 1);
  const support::SimOrder order = exchange().orders().back();
  EXPECT_EQ(results[3]["order"].value("order_id", Json()), order.id);

  // Unknown once: the stand-in the engine takes as cancelled; then the real record.
  EXPECT_EQ(results[4].value("state", Json()), "canceled") << text(results[4]);
  EXPECT_EQ(results[4].value("is_empty", Json()), true);
  EXPECT_EQ(results[5].value("state", Json()), "open") << text(results[5]);
  // A cancel taken but not carried out leaves the order open.
  EXPECT_EQ(results[6].value("code", Json()), 200) << text(results[6]);
  EXPECT_EQ(results[7].value("state", Json()), "open") << text(results[7]);
  EXPECT_EQ(results[8].value("code", Json()), 200) << text(results[8]);
  EXPECT_EQ(results[9].value("state", Json()), "canceled") << text(results[9]);
  EXPECT_EQ(exchange().order(order.id)->cancel_requests, 2);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_DOUBLE_EQ(exchange().balance("USDT", "key-fail").free, 1000);
}

TEST_F(SimExchangeEndToEnd, TheEnginesDataAccessObjectSeesThePricesTheFeedPublishes) {
  support::SimPriceFeed feed(exchange());
  const auto pointed = host().send_command(Json{{"method", "data_server"}, {"port", feed.port()}});
  ASSERT_TRUE(pointed && pointed->value("success", Json()) == true) << (pointed ? text(*pointed) : "no answer");
  exchange().set_price("sol_usdt:binance", 123.45);

  std::atomic<bool> done{false};
  std::thread publisher([&] {
    while (!done) {
      feed.publish();
      std::this_thread::sleep_for(20ms);
    }
  });
  const Json results = run_script("sim-prices", Json::array({dao_step("sol_usdt:binance", "key-price"),
                                                              step("market", {{"dao", "d"}, {"tries", 400}, {"every_ms", 20}})}));
  done = true;
  publisher.join();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_GE(feed.accepted(), 1);
  EXPECT_EQ(text(results[1]), text(Json{{"last", 123.45}, {"bid", 123.44}, {"ask", 123.46}}));
}

// The host refuses or delays the engine's status records by their method, as
// a busy or failing desktop would; records of other methods pass as usual.
TEST_F(SimExchangeEndToEnd, TheHostRefusesAndDelaysTheEnginesRecordsByTheirMethod) {
  support::ReportFault refuse_once;
  refuse_once.refuse = 1;
  refuse_once.refusal = support::Reply::fail(503, "host busy");
  host().fault_reports("probeStatus", refuse_once);
  support::ReportFault late;
  late.delay = 1500ms;
  late.delayed = 1;
  host().fault_reports("probeLate", late);
  auto report = [](const char* method, int n) {
    return step("report", {{"method", method}, {"info", {{"n", n}}}, {"timeout", 20}});
  };
  const Json results = run_script("sim-reports", Json::array({report("probeStatus", 1), report("probeStatus", 2),
                                                               report("probeLate", 3), report("probeLate", 4),
                                                               report("probeOther", 5)}));
  ASSERT_EQ(results.size(), 5u) << text(results);
  EXPECT_TRUE(results[0].contains("error")) << text(results[0]);
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(results[i].contains("answer")) << i << ": " << text(results[i]);
  EXPECT_GE(results[2].value("ms", 0), 1500) << text(results[2]);
  EXPECT_LT(results[3].value("ms", 0), 1500) << text(results[3]);
  EXPECT_EQ(host().refused_reports("probeStatus"), 1);
  EXPECT_EQ(host().delayed_reports("probeLate"), 1);
  EXPECT_EQ(host().refused_reports("probeOther") + host().delayed_reports("probeOther"), 0);
  // Each record reached the host once as a request of its own.
  int records = 0;
  for (const support::ReceivedFrame& frame : host().frames()) {
    if (frame.type() == "info" && frame.payload.value("method", Json()) == "probeStatus") ++records;
  }
  EXPECT_EQ(records, 2);
}

}  // namespace
