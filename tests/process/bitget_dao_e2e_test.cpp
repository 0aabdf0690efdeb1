// The Bitget v2 data-access objects of the engine binary against the
// simulated exchange's Bitget venue behind the test host: the factory's class
// for a USDT-FUTURES and a spot pair, the exact body an order reaches the
// host with, a failed position fetch that keeps nobody waiting, and a request
// for the exchange's own streams, which Bitget pairs do not have. Each case
// trades on a key of its own.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_bitget.h"
#include "support/sim_exchange.h"
#include "support/strategy_e2e.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SPOT = "btc_usdt:bitget";
constexpr const char* SWAP = "btc_usdt_swap:bitget";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

using support::probe_get_dao;
using support::probe_on;

Json place(const char* dao, const char* verb, Json price, Json amount, Json trade = nullptr) {
  return probe_on(dao, "place", {{"verb", verb}, {"price", price}, {"amount", amount}, {"trade", trade}, {"as", verb}});
}

const Json USDT = {{"margin_coin", "USDT"}};

class BitgetDaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    support::add_bitget_routes(*exchange_, nullptr);
    for (const char* product : {"spot", "swap"}) {
      const support::SimPair pair = support::bitget_pair("btc", product);
      exchange_->add_pair(pair);
      exchange_->set_price(pair.identifier, 3);
    }
    host_ = support::launch_probe_engine(*exchange_, "e2e-bitget-dao");
  }
  static void TearDownTestSuite() {
    host_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }
  void TearDown() override { exchange_->clear_failures(); }

  SimExchange& exchange() { return *exchange_; }
  TestHost& host() { return *host_; }

  Json run_script(const Json& strategy_id, const Json& script) {
    return support::run_probe_script(*host_, strategy_id, script, SPOT, 30000ms);
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

TEST_F(BitgetDaoEndToEnd, TheFactoryBuildsTheFuturesObjectOfTheProductTypeAndTheSpotObject) {
  const Json results = run_script("bitget-factory", Json::array({
                                                        probe_get_dao(SWAP, "key-f", "c", USDT),
                                                        probe_get_dao(SPOT, "key-f", "s"),
                                                        probe_get_dao(SWAP, "key-f", "none"),
                                                    }));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value("class", Json()), "BitgetV2FutureDao") << text(results[0]);
  // The pair record's first-generation code "umcbl" is the product type the v2 requests name.
  EXPECT_EQ(text(results[0]["extra"]), R"({"margin_coin": "USDT", "api_type": "USDT-FUTURES"})");
  EXPECT_EQ(results[0].value("symbol", Json()), "BTCUSDT");
  EXPECT_EQ(results[1].value("class", Json()), "BitgetV2SpotDao") << text(results[1]);
  EXPECT_EQ(results[2]["error"].value("message", Json()), "需要传入保证金币种") << text(results[2]);
}

// A grid's maker open long on a one-way isolated account, then the same
// account in hedge mode: the body Bitget takes in each mode and the host's
// mode marker.
TEST_F(BitgetDaoEndToEnd, OrdersReachTheHostInBitgetsBodyForEachPositionMode) {
  for (const char* key : {"key-net", "key-dual"}) {
    exchange().set_futures_balance("USDT", 1000, key);
    exchange().set_leverage(SWAP, 10, key);
    exchange().set_isolated(SWAP, true, key);
  }
  exchange().set_hedge_mode(true, "key-dual");
  static const std::regex grid_id("velqorGRIDs[0-9]{11}");
  for (const bool dual : {false, true}) {
    const char* key = dual ? "key-dual" : "key-net";
    SCOPED_TRACE(key);
    const std::size_t from = exchange().requests("createOrder").size();
    const Json script = Json::array({
        probe_get_dao(SWAP, key, "c", {{"margin_coin", "USDT"}, {"request_origin", "grid"}}),
        probe_on("c", "init_account_conf"),
        place("c", "maker_open_long", 2.5, 10),
        place("c", "market_open_long", nullptr, 2),
        place("c", "taker_close_long", 2.9, 1),
        probe_on("c", "futures_account"),
    });
    const Json results = run_script(std::string("bitget-orders-") + key, script);
    ASSERT_EQ(results.size(), script.size());
    EXPECT_EQ(results[1].value("position_mode", Json()), dual ? "dual" : "both") << text(results[1]);
    for (std::size_t i : {2u, 3u, 4u}) EXPECT_EQ(results[i].value("code", Json()), 200) << text(results[i]);
    const std::vector<Json> sent = exchange().requests("createOrder");
    ASSERT_EQ(sent.size(), from + 3);
    std::vector<std::string> bodies;
    for (std::size_t i = from; i < sent.size(); ++i) {
      Json body = sent[i]["sign_data"]["body"];
      EXPECT_TRUE(std::regex_match(body.value("clientOid", ""), grid_id)) << text(body);
      body["clientOid"] = "CLID";
      bodies.push_back(text(body));
      EXPECT_EQ(text(sent[i]["send_data"]["orders"]),
                std::string(R"({"dbkey": "btc_usdt_swap:bitget", "isDual": ")") + (dual ? "true" : "false") + R"("})");
    }
    const std::string head =
        R"({"symbol": "BTCUSDT", "marginCoin": "USDT", "productType": "USDT-FUTURES", )";
    const std::vector<std::string> expected =
        dual ? std::vector<std::string>{
                   head + R"("size": "10", "price": "2.5", "marginMode": "isolated", "side": "buy", "tradeSide": "open", "orderType": "limit", "force": "post_only", "clientOid": "CLID"})",
                   head + R"("size": "2", "marginMode": "isolated", "side": "buy", "tradeSide": "open", "orderType": "market", "force": "gtc", "clientOid": "CLID"})",
                   head + R"("size": "1", "price": "2.9", "marginMode": "isolated", "side": "buy", "tradeSide": "close", "orderType": "limit", "force": "gtc", "clientOid": "CLID"})"}
             : std::vector<std::string>{
                   head + R"("size": "10", "price": "2.5", "marginMode": "isolated", "side": "buy", "orderType": "limit", "force": "post_only", "clientOid": "CLID"})",
                   head + R"("size": "2", "marginMode": "isolated", "side": "buy", "orderType": "market", "force": "gtc", "clientOid": "CLID"})",
                   head + R"("size": "1", "price": "2.9", "marginMode": "isolated", "side": "sell", "reduceOnly": "YES", "orderType": "limit", "force": "gtc", "clientOid": "CLID"})"};
    EXPECT_EQ(bodies, expected);
    // Two bought at market, one sold back at 2.9; the maker order rests at 2.5.
    EXPECT_DOUBLE_EQ(exchange().position(SWAP, dual ? "long" : "both", key).size, 1);
    EXPECT_TRUE(results[5].value("position_read", false)) << text(results[5]);
    EXPECT_DOUBLE_EQ(results[5]["position"]["long"].value("total", 0.0), 1) << text(results[5]);
    EXPECT_EQ(results[5]["position"]["long"].value("isolated", Json()), true) << text(results[5]);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(BitgetDaoEndToEnd, AFailedPositionFetchLeavesNobodyWaitingAndTheNextCallerAsksAtOnce) {
  exchange().set_futures_balance("USDT", 1000, "key-retry");
  support::SimFailure busy;
  busy.fault = support::SimFault::retry;
  busy.operation = "position";
  exchange().inject(busy);
  const int asked_before = exchange().asked("position");
  const Json results = run_script("bitget-position-retry", Json::array({
                                                               probe_get_dao(SWAP, "key-retry", "c", USDT),
                                                               probe_on("c", "init_account_conf"),
                                                               probe_on("c", "futures_account"),
                                                               probe_get_dao(SWAP, "key-retry", "d", USDT),
                                                               probe_on("d", "init_account_conf"),
                                                               probe_on("d", "futures_account"),
                                                           }));
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_FALSE(results[2].value("position_read", true)) << text(results[2]);
  EXPECT_TRUE(results[5].value("position_read", false)) << text(results[5]);
  EXPECT_EQ(exchange().asked("position") - asked_before, 2) << "the failed fetch and the one after it";
  // The second object's account settings came from the key and symbol's shared reply.
  EXPECT_EQ(results[4].value("position_mode", Json()), "both") << text(results[4]);
}

// Asked for the exchange's own book and ticker too, a Bitget pair subscribes
// nothing there (the client logs it once per kind) and reads the data server.
TEST_F(BitgetDaoEndToEnd, AnExchangeStreamRequestSubscribesNothingAndThePricesComeFromTheDataServer) {
  support::SimPriceFeed feed(exchange());
  const auto pointed = host().send_command(Json{{"method", "data_server"}, {"port", feed.port()}});
  ASSERT_TRUE(pointed && pointed->value("success", Json()) == true) << (pointed ? text(*pointed) : "no answer");
  exchange().set_price(SPOT, 3.5);
  std::future<Json> script = std::async(std::launch::async, [this] {
    return run_script("bitget-stream", Json::array({
                                           probe_get_dao(SPOT, "key-stream", "s"),
                                           probe_on("s", "market", {{"is_market", true}, {"tries", 400}, {"every_ms", 20}}),
                                       }));
  });
  // The object's ticker and book are asked of the data server; one publication
  // after both is what the object waits for.
  const bool asked = support::strategy_e2e::eventually([&] {
    const std::map<std::string, int> asked_for = feed.received_by_type();
    return asked_for.count("single") && asked_for.count("depth");
  }, 30000ms);
  if (asked) feed.publish();
  const Json results = script.get();
  ASSERT_TRUE(asked) << "the object asked the data server for no ticker and book";
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(text(results[1]), text(Json{{"last", 3.5}, {"bid", 3.49}, {"ask", 3.51}}));
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
