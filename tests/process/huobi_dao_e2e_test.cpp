// The Huobi spot data-access object of the engine binary against the
// simulated exchange's Huobi venue behind the test host: the factory's class
// for a Huobi spot pair, the key's spot account learned first, the exact
// body each order reaches the host with (the maker buy as "buy-limit-maker"
// with "account-id" and a tagged "client-order-id"), and what the object
// reads back of the order and the account.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/sim_huobi.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SPOT = "btc_usdt:huobipro";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

Json on(const char* dao, const char* op, Json fields = Json::object()) {
  fields["dao"] = dao;
  return step(op, std::move(fields));
}

Json place(const char* dao, const char* verb, Json price, Json amount, const char* as) {
  return on(dao, "place", {{"verb", verb}, {"price", price}, {"amount", amount}, {"trade", nullptr}, {"as", as}});
}

class HuobiDaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    exchange_->add_routes(support::sim_huobipro_routes());
    const support::SimPair pair = support::huobi_pair("btc");
    exchange_->add_pair(pair);
    exchange_->set_price(pair.identifier, 20000);
    host_ = support::launch_probe_engine(*exchange_, "e2e-huobi-dao");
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

TEST_F(HuobiDaoEndToEnd, TheFactoryBuildsTheSpotObjectAndAMakerBuyReachesTheHostInHuobisBody) {
  exchange().set_balance("USDT", 1000, "key-spot");
  const std::size_t refused_before = exchange().refusals().size();
  const Json script = Json::array({
      step("get_dao", {{"identifier", SPOT}, {"api_key_id", "key-spot"}, {"binding", true}, {"as", "spot"}}),
      on("spot", "init_account_conf"),
      place("spot", "maker_open_long", 19000, 0.01, "rest"),
      on("spot", "by_client_id", {{"order", "rest"}}),
      on("spot", "cancel", {{"order", "rest"}}),
      on("spot", "balance"),
      on("spot", "fee"),
  });
  const Json results = run_script("huobi-spot", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(results[0].value("class", Json()), "HuobiproV1SpotDao") << text(results[0]);
  EXPECT_EQ(results[0].value("symbol", Json()), "btcusdt") << text(results[0]);
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[3].value("order_id", Json()), results[2]["order"]["order_id"]) << text(results[3]);
  EXPECT_EQ(results[3].value("state", Json()), "open") << text(results[3]);
  EXPECT_EQ(results[4].value("code", Json()), 200) << text(results[4]);
  const std::vector<Json> sent = exchange().requests("createOrder");
  ASSERT_EQ(sent.size(), 1u);
  Json body = sent[0]["sign_data"]["body"];
  static const std::regex id_form("HBS[A-Z]{0,4}s[0-9]{11}");
  EXPECT_TRUE(std::regex_match(body.value("client-order-id", ""), id_form)) << text(body);
  body["client-order-id"] = "CLID";
  const std::string account = std::to_string(support::huobi_spot_account_id(exchange().account_of(Json("key-spot"))));
  EXPECT_EQ(text(body), R"({"symbol": "btcusdt", "account-id": )" + account +
                            R"(, "type": "buy-limit-maker", "amount": "0.01", "price": "19000", "client-order-id": "CLID"})");
  EXPECT_EQ(exchange().requests("accountId").size(), 1u);
  EXPECT_EQ(text(exchange().requests("balance").back()["send_data"]["forward"]),
            R"({"accid": )" + account + R"(, "coin": "btc,usdt"})");
  EXPECT_NEAR(results[5]["currency"].value("total", 0.0), 1000, 1e-9) << text(results[5]);
  EXPECT_EQ(results[6].value("open_maker", Json()), 0.002) << text(results[6]);
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
