// The Bybit linear data-access object of the engine binary against the
// simulated exchange behind the test host: the factory's choice for a Bybit
// perpetual, the account set-up (margin mode from the account information,
// position mode from the positions), an order that reaches the host with
// its exact body, and the position and wallet read back as the object
// caches them, on a one-way and on a hedge account. Each case trades on an
// account of its own, as the position and account replies are shared per
// API key across the process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_bybit.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::SimPair;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SWAP = "eth_usdt_swap:bybit";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

class BybitUsdSimEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    exchange_->add_routes(support::sim_bybit_routes());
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
    swap.market = "bybit";
    swap.trade_type = "swap";
    swap.amount_precision = 2;
    swap.amount_min = 0.01;
    swap.contract_value = 1;
    swap.maker_fee = 0.0002;
    swap.taker_fee = 0.00055;
    exchange_->add_pair(swap);
    exchange_->set_price(SWAP, 2000);
    host_ = support::launch_probe_engine(*exchange_, "e2e-bybit-usd-sim");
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

  // The exchange body of the last order the host received.
  Json last_order_body() {
    const auto requests = exchange().requests("createOrder");
    if (requests.empty()) return nullptr;
    return requests.back().value("sign_data", Json::object()).value("body", Json(nullptr));
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

Json set_up(const char* key) {
  return Json::array({step("get_dao", {{"identifier", SWAP}, {"api_key_id", key}, {"binding", true}, {"as", "d"}}),
                      step("init_account_conf", {{"dao", "d"}})});
}

Json place(const char* verb, double price, double amount, const char* as) {
  return step("place", {{"dao", "d"}, {"verb", verb}, {"price", price}, {"amount", amount}, {"as", as}});
}

void add(Json& script, Json more) {
  for (Json& one : more) script.push_back(std::move(one));
}

// A client order id: the brand tag, no strategy prefix, "s", ten clock digits and the index.
const std::regex CLIENT_ID("velqors[0-9]{10}[0-9]{3}");

TEST_F(BybitUsdSimEndToEnd, AOneWayOrderReachesTheHostWithItsExactBodyAndThePositionFollows) {
  fund("key-one-way", false);
  Json script = set_up("key-one-way");
  add(script, Json::array({place("taker_open_long", 2010, 0.5, "open"), place("maker_close_long", 2100, 0.2, "close"),
                           step("futures_account", {{"dao", "d"}})}));
  const Json results = run_script("bybit-one-way", script);
  ASSERT_EQ(results.size(), script.size()) << text(results);
  EXPECT_EQ(results[0].value("symbol", Json()), "ETHUSDT") << text(results[0]);
  EXPECT_EQ(text(results[1]), R"({"result": true, "position_mode": "both"})");
  ASSERT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  ASSERT_EQ(results[3].value("code", Json()), 200) << text(results[3]);

  // The close, as the host received it.
  Json body = last_order_body();
  ASSERT_TRUE(body.is_object()) << text(body);
  const std::string client_id = body.value("orderLinkId", std::string());
  EXPECT_TRUE(std::regex_match(client_id, CLIENT_ID)) << client_id;
  body.erase("orderLinkId");
  EXPECT_EQ(text(body), R"({"category": "linear", "symbol": "ETHUSDT", "qty": "0.2", "price": "2100", "side": "Sell", )"
                        R"("positionIdx": 0, "reduceOnly": true, "orderType": "Limit", "timeInForce": "PostOnly"})");
  const Json orders = exchange().requests("createOrder").back().value("send_data", Json::object()).value("orders", Json());
  EXPECT_EQ(text(orders), R"({"dbkey": "eth_usdt_swap:bybit", "isDual": "false"})");

  // 0.5 coin long at 2000 (the taker's fill), 0.2 of it held by the resting close.
  const Json& account = results[4];
  EXPECT_TRUE(account.value("position_read", false) && account.value("balance_read", false)) << text(account);
  EXPECT_EQ(account["position"]["long"]["total"], 0.5) << text(account);
  EXPECT_EQ(account["position"]["long"]["free"], 0.3) << text(account);
  EXPECT_EQ(text(account["position"]["short"]), R"({"total": 0, "free": null, "averagePrice": null, "leverage": null})");
  EXPECT_TRUE(account["balance"]["usdt"]["total"].is_number()) << text(account);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(BybitUsdSimEndToEnd, AHedgeAccountsOrdersNameTheirSideAndComeBackApart) {
  fund("key-hedge", true);
  Json script = set_up("key-hedge");
  add(script, Json::array({place("taker_open_long", 2010, 0.3, "long"), place("taker_open_short", 1990, 0.2, "short"),
                           place("maker_close_short", 1900, 0.1, "close"), step("futures_account", {{"dao", "d"}})}));
  const Json results = run_script("bybit-hedge", script);
  ASSERT_EQ(results.size(), script.size()) << text(results);
  EXPECT_EQ(text(results[1]), R"({"result": true, "position_mode": "dual"})");
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(results[i].value("code", Json()), 200) << text(results[i]);
  Json body = last_order_body();
  body.erase("orderLinkId");
  EXPECT_EQ(text(body), R"({"category": "linear", "symbol": "ETHUSDT", "qty": "0.1", "price": "1900", "side": "Buy", )"
                        R"("positionIdx": 2, "orderType": "Limit", "timeInForce": "PostOnly"})");
  const Json& account = results[5];
  EXPECT_EQ(account["position"]["long"]["total"], 0.3) << text(account);
  EXPECT_EQ(account["position"]["short"]["total"], 0.2) << text(account);
  EXPECT_EQ(account["position"]["short"]["free"], 0.1) << text(account);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
