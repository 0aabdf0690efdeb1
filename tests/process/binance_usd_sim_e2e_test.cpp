// The Binance USD-M data-access object of the engine binary against the
// simulated exchange behind the test host: the factory's choice for the key,
// the account configuration, orders by position mode, and the position and
// futures wallet read back as the object caches them, while the test moves
// the price. Each case trades on an account of its own, as the position and
// balance replies are shared per API key across the process.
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
using support::SimPair;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SWAP = "eth_usdt_swap:binance";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 15000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

double number(const Json& value) { return value.is_number() ? value.get<double>() : -1e300; }

class BinanceUsdSimEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    // The probe strategy's own pair.
    SimPair spot;
    spot.identifier = "btc_usdt:binance";
    spot.symbol = "BTCUSDT";
    spot.coin = "BTC";
    spot.currency = "USDT";
    exchange_->add_pair(spot);
    SimPair swap;
    swap.identifier = SWAP;
    swap.symbol = "ETHUSDT";
    swap.coin = "ETH";
    swap.currency = "USDT";
    swap.trade_type = "swap";
    swap.amount_precision = 0;
    swap.amount_min = 1;
    swap.contract_value = 0.1;
    swap.maker_fee = 0.0002;
    swap.taker_fee = 0.0005;
    exchange_->add_pair(swap);
    exchange_->set_price(SWAP, 2000);
    TestHost::Options options;
    options.binary = ENGINE_TEST_HOOKS_BINARY;
    options.engine_wait_cap = 300ms;
    host_ = std::make_unique<TestHost>(std::move(options));
    exchange_->attach(*host_);
    if (!host_->start("e2e-binance-usd-sim")) host_.reset();
  }
  static void TearDownTestSuite() {
    host_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  SimExchange& exchange() { return *exchange_; }

  // A futures account of its own: 1000 USDT at leverage 10.
  void fund(const char* key, bool hedge) {
    exchange().set_futures_balance("USDT", 1000, key);
    exchange().set_leverage(SWAP, 10, key);
    exchange().set_hedge_mode(hedge, key);
  }

  Json run_script(const Json& strategy_id, const Json& script) {
    return support::run_probe_script(*host_, strategy_id, script, "btc_usdt:binance", 30000ms);
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

Json usd_steps(const char* key) {
  return Json::array({step("account_dao", {{"identifier", SWAP}, {"api_key_id", key}, {"as", "usd"}}),
                      step("init_account_conf", {{"dao", "usd"}})});
}

void add(Json& script, Json more) {
  for (Json& one : more) script.push_back(std::move(one));
}

Json place(const char* verb, double price, int amount, const char* as) {
  return step("place", {{"dao", "usd"}, {"verb", verb}, {"price", price}, {"amount", amount}, {"as", as}});
}

TEST_F(BinanceUsdSimEndToEnd, AOneWayPositionAndWalletFollowTheFillsTheObjectReads) {
  fund("key-usd", false);
  Json script = usd_steps("key-usd");
  add(script, Json::array({place("taker_open_long", 2000, 10, "open"), place("maker_close_long", 2050, 4, "close"),
                           step("futures_account", {{"dao", "usd"}}),
                           step("wait_finished", {{"dao", "usd"}, {"order", "close"}, {"tries", 300}, {"every_ms", 20}}),
                           step("futures_account", {{"dao", "usd"}})}));
  // The closing order fills once the engine has looked at it resting.
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    // After the wallet was read twice (the cache, then the free margin).
    if (eventually([&] { return exchange().asked("balance") >= 2 && exchange().asked("getOrder") >= 1; })) {
      exchange().set_price(SWAP, 2050);
      moved = true;
    }
  });
  const Json results = run_script("usd-one-way", script);
  mover.join();
  ASSERT_TRUE(moved);
  ASSERT_EQ(results.size(), script.size());

  EXPECT_EQ(text(results[0]), R"({"account_type": "normal", "class": "BinanceV1UsdDao", "extra": {}})");
  EXPECT_EQ(text(results[1]), R"({"result": true, "position_mode": "both"})");
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  // 10 sheets long at 2000, 4 of them held by the reduce-only close; wallet
  // 1000 less the taker fee, margin 10 x 0.1 x 2000 / 10.
  const Json& before = results[4];
  EXPECT_EQ(text(before["position"]), R"({"long": {"total": 10.0, "free": 6.0, "averagePrice": 2000.0}, )"
                                      R"("short": {"total": 0, "free": 0, "averagePrice": 0}})");
  EXPECT_EQ(text(before["balance"]), R"({"usdt": {"total": 999.0, "free": 799.0, "unrealisedPnl": 0.0}})");
  EXPECT_EQ(before.value("margin_free", Json()), 799.0);

  EXPECT_EQ(results[5].value("state", Json()), "closed") << text(results[5]);
  EXPECT_EQ(results[5].value("filled", Json()), 4.0) << text(results[5]);
  // 4 closed 50 up, less the maker fee; the 6 left 50 up at 2050.
  const Json& after = results[6];
  EXPECT_TRUE(after.value("position_read", false) && after.value("balance_read", false)) << text(after);
  EXPECT_EQ(text(after["position"]["long"]), R"({"total": 6.0, "free": 6.0, "averagePrice": 2000.0})");
  EXPECT_NEAR(number(after["balance"]["usdt"]["total"]), 1000 - 1 + 20 - 0.164, 1e-9) << text(after);
  EXPECT_NEAR(number(after["balance"]["usdt"]["unrealisedPnl"]), 30, 1e-9) << text(after);
  EXPECT_NEAR(number(after["margin_free"]), 1018.836 + 30 - 120, 1e-9) << text(after);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(BinanceUsdSimEndToEnd, AHedgeAccountsSidesComeBackApart) {
  fund("key-hedge", true);
  exchange().set_price(SWAP, 2000);
  Json script = usd_steps("key-hedge");
  add(script, Json::array({place("taker_open_long", 2010, 3, "long"), place("taker_open_short", 1990, 2, "short"),
                           step("futures_account", {{"dao", "usd"}})}));
  const Json results = run_script("usd-hedge", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(text(results[1]), R"({"result": true, "position_mode": "dual"})");
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  EXPECT_EQ(text(results[4]["position"]), R"({"long": {"total": 3.0, "free": 3.0, "averagePrice": 2000.0}, )"
                                          R"("short": {"total": 2.0, "free": 2.0, "averagePrice": 2000.0}})");
  const auto orders = exchange().orders();
  ASSERT_GE(orders.size(), 2u);
  EXPECT_EQ(orders[orders.size() - 2].position_side, "long");
  EXPECT_EQ(orders.back().position_side, "short");
  EXPECT_FALSE(orders.back().reduce_only);
}

}  // namespace
