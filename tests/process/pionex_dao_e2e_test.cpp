// The Pionex data-access objects of the engine binary against the simulated
// exchange's Pionex venue behind the test host: the factory's class for each
// product, a spot order reaching the host in Pionex's body with the client
// id and the broker tag the host's broker information named, then read
// back, cancelled and the balance read; and perpetual orders one-way and
// hedged, each in the form of the position mode the set-up read, with the
// positions, wallet, fee and funding the object reads after.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/sim_pionex.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SPOT = "btc_usdt:pionex";
constexpr const char* SWAP = "btc_usdt_perp:pionex";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

Json get_dao(const char* identifier, const char* key, const char* as) {
  return step("get_dao", Json{{"identifier", identifier}, {"api_key_id", key}, {"binding", true}, {"as", as}});
}

Json on(const char* dao, const char* op, Json fields = Json::object()) {
  fields["dao"] = dao;
  return step(op, std::move(fields));
}

Json place(const char* dao, const char* verb, Json price, Json amount, const char* as) {
  return on(dao, "place", {{"verb", verb}, {"price", price}, {"amount", amount}, {"trade", nullptr}, {"as", as}});
}

class PionexDaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    for (const char* product : {"spot", "swap"}) {
      support::SimPair pair = support::pionex_pair("btc", product);
      exchange_->add_pair(pair);
      exchange_->set_price(pair.identifier, 20000);
    }
    host_ = support::launch_probe_engine(*exchange_, "e2e-pionex-dao");
  }
  static void TearDownTestSuite() {
    host_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  SimExchange& exchange() { return *exchange_; }

  Json run_script(const Json& strategy_id, const Json& script) {
    return support::run_probe_script(*host_, strategy_id, script, SPOT, 30000ms);
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

TEST_F(PionexDaoEndToEnd, TheFactoryBuildsThePionexObjectOfEachProduct) {
  const Json results = run_script("pionex-factory", Json::array({get_dao(SPOT, "key-f", "spot"),
                                                                 get_dao(SWAP, "key-f", "swap")}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value("class", Json()), "PionexV1SpotDao") << text(results[0]);
  EXPECT_EQ(results[1].value("class", Json()), "PionexV1SwapDao") << text(results[1]);
  EXPECT_EQ(results[0].value("symbol", Json()), "BTC_USDT");
  EXPECT_EQ(results[1].value("symbol", Json()), "BTC_USDT_PERP");
}

TEST_F(PionexDaoEndToEnd, ASpotLimitBuyReachesTheHostInPionexsBodyAndIsReadBack) {
  exchange().set_balance("USDT", 1000, "key-spot");
  const std::size_t from = exchange().requests("createOrder").size();
  const Json script = Json::array({
      get_dao(SPOT, "key-spot", "spot"),
      place("spot", "taker_open_long", 19000, 0.01, "rest"),
      on("spot", "by_client_id", {{"order", "rest"}}),
      on("spot", "cancel", {{"order", "rest"}}),
      on("spot", "balance"),
  });
  const Json results = run_script("pionex-spot", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(results[1].value("code", Json()), 200) << text(results[1]);
  EXPECT_EQ(results[2].value("order_id", Json()), results[1]["order"]["order_id"]) << text(results[2]);
  EXPECT_EQ(results[2].value("state", Json()), "open") << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  const std::vector<Json> sent = exchange().requests("createOrder");
  ASSERT_EQ(sent.size(), from + 1);
  Json body = sent.back()["sign_data"]["body"];
  // The host's spot tag, the strategy prefix, "s", all 13 clock digits and the index.
  static const std::regex id_form("SimSpotBroker[A-Z]{0,4}s[0-9]{16}");
  EXPECT_TRUE(std::regex_match(body.value("clientOrderId", ""), id_form)) << text(body);
  body["clientOrderId"] = "CLID";
  EXPECT_EQ(text(body), R"({"symbol": "BTC_USDT", "price": "19000.00", "size": "0.0100", "side": "BUY", )"
                        R"("type": "LIMIT", "clientOrderId": "CLID", "brokerId": "SimSpotBroker"})");
  EXPECT_EQ(sent.back()["url"], "/pionex/v7/createOrder");
  EXPECT_EQ(text(exchange().requests("balance").back()["send_data"]["forward"]), R"({"coin": "btc,usdt"})");
  EXPECT_NEAR(results[4]["currency"].value("total", 0.0), 1000, 1e-9) << text(results[4]);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(PionexDaoEndToEnd, PerpetualOrdersGoInTheFormOfTheModeTheSetUpRead) {
  for (const char* key : {"key-oneway", "key-hedge"}) {
    exchange().set_futures_balance("USDT", 10000, key);
    exchange().set_leverage(SWAP, 10, key);
  }
  exchange().set_hedge_mode(true, "key-hedge");
  for (const bool hedge : {false, true}) {
    const char* key = hedge ? "key-hedge" : "key-oneway";
    SCOPED_TRACE(key);
    const std::size_t from = exchange().requests("createOrder").size();
    const Json script = Json::array({
        get_dao(SWAP, key, "c"),
        on("c", "futures_account"),
        on("c", "init_account_conf"),
        place("c", "taker_open_long", 20000, 3, "long"),
        place("c", "maker_close_long", 21000.5, 1, "close"),
        place("c", "market_open_short", nullptr, 0.5, "short"),
        on("c", "by_client_id", {{"order", "close"}}),
        on("c", "cancel", {{"order", "close"}}),
        on("c", "futures_account"),
        on("c", "fee"),
        on("c", "fund_ratio"),
    });
    const Json results = run_script(std::string("pionex-perpetual-") + key, script);
    ASSERT_EQ(results.size(), script.size());
    // Before the set-up has read the mode no position is asked: its entries would be misfiled.
    EXPECT_FALSE(results[1].value("position_read", true)) << text(results[1]);
    EXPECT_EQ(results[2].value("position_mode", Json()), hedge ? "dual" : "both") << text(results[2]);
    for (std::size_t i : {3u, 4u, 5u, 7u}) EXPECT_EQ(results[i].value("code", Json()), 200) << i << ": " << text(results[i]);
    EXPECT_EQ(results[6].value("order_id", Json()), results[4]["order"]["order_id"]) << text(results[6]);
    EXPECT_EQ(results[6].value("state", Json()), "open") << text(results[6]);
    const std::vector<Json> sent = exchange().requests("createOrder");
    ASSERT_EQ(sent.size(), from + 3);
    static const std::regex id_form("SimFuturesBroker[A-Z]{0,4}s[0-9]{16}");
    std::vector<std::string> bodies;
    for (std::size_t i = from; i < sent.size(); ++i) {
      Json body = sent[i]["sign_data"]["body"];
      EXPECT_TRUE(std::regex_match(body.value("clientOrderId", ""), id_form)) << text(body);
      body["clientOrderId"] = "CLID";
      bodies.push_back(text(body));
      EXPECT_EQ(sent[i].value("url", ""), "/pionex/swap/v7/createOrder");
      EXPECT_EQ(text(sent[i]["send_data"]["orders"]),
                std::string(R"({"dbkey": "btc_usdt_perp:pionex", "isDual": ")") + (hedge ? "true" : "false") + R"("})");
    }
    const std::string open_side = hedge ? R"("positionSide": "LONG", )" : R"("positionSide": "BOTH", )";
    const std::string close_side = hedge ? R"("positionSide": "LONG", )" : R"("positionSide": "BOTH", "reduceOnly": true, )";
    const std::string short_side = hedge ? R"("positionSide": "SHORT", )" : R"("positionSide": "BOTH", )";
    const std::string tail = R"("clientOrderId": "CLID", "brokerId": "SimFuturesBroker"})";
    const std::vector<std::string> expected = {
        R"({"symbol": "BTC_USDT_PERP", "price": "20000.00", "size": "3.0000", )" + open_side +
            R"("side": "BUY", "type": "LIMIT", )" + tail,
        R"({"symbol": "BTC_USDT_PERP", "price": "21000.50", "size": "1.0000", )" + close_side +
            R"("side": "SELL", "type": "POSTONLY", )" + tail,
        R"({"symbol": "BTC_USDT_PERP", "size": "0.5000", )" + short_side + R"("side": "SELL", "type": "MARKET_QTY", )" +
            tail,
    };
    EXPECT_EQ(bodies, expected);
    // Three coins bought at once, half a coin sold at once: a one-way account
    // nets them, a hedge one holds both sides; the object reads them so.
    const Json& account = results[8];
    EXPECT_TRUE(account.value("position_read", false)) << text(account);
    EXPECT_TRUE(account.value("balance_read", false)) << text(account);
    EXPECT_DOUBLE_EQ(account["position"]["long"].value("total", 0.0), hedge ? 3 : 2.5) << text(account);
    EXPECT_DOUBLE_EQ(account["position"]["short"].value("total", 0.0), hedge ? 0.5 : 0) << text(account);
    EXPECT_NEAR(account["balance"]["usdt"].value("total", 0.0), exchange().margin("USDT", key).wallet, 1e-9)
        << text(account);
    // The perpetual's own rates, and its funding asked without a signature.
    EXPECT_EQ(text(results[9]),
              R"({"open_maker": "0.0002", "open_taker": "0.0005", "close_maker": "0.0002", "close_taker": "0.0005"})");
    EXPECT_EQ(results[10].value("fund_ratio", Json()), 0.0001) << text(results[10]);
    EXPECT_EQ(results[10].value("fund_time", Json()), exchange().next_funding_time(*exchange().pair(SWAP)));
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
