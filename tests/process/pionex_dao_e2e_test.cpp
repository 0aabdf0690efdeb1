// The Pionex data-access objects of the engine binary against the simulated
// exchange's Pionex venue behind the test host: the factory's class for each
// product, and a spot order reaching the host in Pionex's body with the
// client id and the broker tag the host's broker information named, then
// read back, cancelled and the balance read.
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

}  // namespace
