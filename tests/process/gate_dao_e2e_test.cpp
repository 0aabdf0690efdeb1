// The Gate data-access objects of the engine binary against the simulated
// exchange's Gate venue behind the test host: the factory's class for each
// product with the key type it was given, the exact body each order reaches
// the host with, and what the objects read back of the account. Each case
// trades on a key of its own.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/sim_gate.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SPOT = "btc_usdt:gate";
constexpr const char* SWAP = "btc_usdt_swap:gate";
constexpr const char* FUTURE = "btc_usdt_future:gate";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

Json get_dao(const char* identifier, const char* key, const char* as, Json more = Json::object()) {
  Json fields = Json{{"identifier", identifier}, {"api_key_id", key}, {"binding", true}, {"as", as}};
  fields.update(more);
  return step("get_dao", std::move(fields));
}

Json on(const char* dao, const char* op, Json fields = Json::object()) {
  fields["dao"] = dao;
  return step(op, std::move(fields));
}

Json place(const char* dao, const char* verb, Json price, Json amount, Json trade = nullptr, const char* as = nullptr) {
  return on(dao, "place", {{"verb", verb}, {"price", price}, {"amount", amount}, {"trade", trade}, {"as", as ? as : verb}});
}

class GateDaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    // Contracts of a hundredth of a coin, in whole contracts (one place, as
    // the pair cache reads a precision of 0 as none given).
    for (const char* product : {"spot", "swap", "future"}) {
      support::SimPair pair = support::gate_pair("btc", product);
      if (pair.is_contract()) pair.amount_precision = 1;
      exchange_->add_pair(pair);
      exchange_->set_price(pair.identifier, 20000);
    }
    host_ = support::launch_probe_engine(*exchange_, "e2e-gate-dao");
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

  // The bodies of the placements since `from`, each client id checked
  // ("t-", the origin's code if it has one, "s", 13 clock digits and the index) and then
  // written as CLID, so that the rest compares as text.
  std::vector<std::string> bodies_since(std::size_t from) {
    static const std::regex id_form("t-[A-Z]{0,4}s[0-9]{16}");
    std::vector<std::string> out;
    const std::vector<Json> sent = exchange().requests("createOrder");
    for (std::size_t i = from; i < sent.size(); ++i) {
      Json body = sent[i]["sign_data"]["body"];
      EXPECT_TRUE(std::regex_match(body.value("text", ""), id_form)) << text(body);
      body["text"] = "CLID";
      out.push_back(text(body));
    }
    return out;
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

TEST_F(GateDaoEndToEnd, TheFactoryBuildsTheGateObjectOfEachProductWithItsKeyType) {
  struct Case {
    Json step;
    const char* cls;
    const char* extra;
  };
  const std::vector<Case> cases = {
      {get_dao(SPOT, "key-f", "spot", {{"key_type", "unified"}}), "GateV1SpotDao", R"({"key_type": "unified"})"},
      {get_dao(SWAP, "key-f", "swap", {{"key_type", "classic"}}), "GateV1SwapDao", R"({"key_type": "classic"})"},
      {get_dao(FUTURE, "key-f", "future"), "GateV1FutureDao", R"({"key_type": null})"},
  };
  Json script = Json::array();
  for (const Case& c : cases) script.push_back(c.step);
  const Json results = run_script("gate-factory", script);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(text(cases[i].step));
    EXPECT_EQ(results[i].value("class", Json()), cases[i].cls) << text(results[i]);
    EXPECT_EQ(text(results[i]["extra"]), cases[i].extra);
    EXPECT_EQ(results[i].value("symbol", Json()), exchange().pair(cases[i].step["identifier"])->symbol);
  }
}

// A perpetual's orders one-way and dual: the mode read first (nothing asked
// by a path the mode picks before), each order's exact body and the host's
// mode marker, a size of no whole contract refused without a request.
TEST_F(GateDaoEndToEnd, PerpetualOrdersReachTheHostInWholeContractsWithTheModeMarker) {
  for (const char* key : {"key-net", "key-dual"}) {
    exchange().set_futures_balance("USDT", 1000, key);
    exchange().set_leverage(SWAP, 10, key);
  }
  exchange().set_hedge_mode(true, "key-dual");
  for (const bool dual : {false, true}) {
    const char* key = dual ? "key-dual" : "key-net";
    SCOPED_TRACE(key);
    const std::size_t from = exchange().requests("createOrder").size();
    const int positions_before = exchange().asked("position");
    const Json script = Json::array({
        get_dao(SWAP, key, "c", {{"key_type", "classic"}}),
        on("c", "futures_account"),
        on("c", "init_account_conf"),
        place("c", "taker_open_long", 20000, 3),
        place("c", "maker_close_long", 21000.5, 1),
        place("c", "market_open_short", nullptr, 0.5),
        on("c", "futures_account"),
    });
    const Json results = run_script(std::string("gate-perpetual-") + key, script);
    ASSERT_EQ(results.size(), script.size());
    // Before the mode is read no position is asked: its path is the mode's.
    EXPECT_FALSE(results[1].value("position_read", true)) << text(results[1]);
    EXPECT_EQ(results[2].value("position_mode", Json()), dual ? "dual" : "both") << text(results[2]);
    EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
    EXPECT_EQ(results[4].value("code", Json()), 200) << text(results[4]);
    EXPECT_EQ(results[5].value("code", Json()), 10010) << text(results[5]);
    const std::vector<std::string> expected = {
        R"({"contract": "BTC_USDT", "size": "3", "price": "20000", "reduce_only": false, "tif": "gtc", "text": "CLID"})",
        R"({"contract": "BTC_USDT", "size": "-1", "price": "21000.5", "reduce_only": true, "tif": "poc", "text": "CLID"})",
    };
    EXPECT_EQ(bodies_since(from), expected);
    const std::vector<Json> sent = exchange().requests("createOrder");
    ASSERT_EQ(sent.size(), from + expected.size());
    for (std::size_t i = from; i < sent.size(); ++i) {
      EXPECT_EQ(text(sent[i]["send_data"]["orders"]),
                std::string(R"({"dbkey": "btc_usdt_swap:gate", "isDual": ")") + (dual ? "true" : "false") + R"("})");
      EXPECT_EQ(text(sent[i]["send_data"]["forward"]), R"({"accountType": "classic", "settle": "usdt"})");
    }
    // Three contracts bought at once; what the object reads of its sides.
    EXPECT_DOUBLE_EQ(exchange().position(SWAP, dual ? "long" : "both", key).size, 3);
    EXPECT_TRUE(results[6].value("position_read", false)) << text(results[6]);
    EXPECT_EQ(results[6]["position"]["long"].value("total", 0.0), 3) << text(results[6]);
    EXPECT_GT(exchange().asked("position"), positions_before);
  }
  for (const Json& asked : exchange().requests("position")) {
    EXPECT_NE(asked["sign_data"].value("request_url", ""), "") << "a position asked with no path: " << text(asked);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// The shared account record: a fetch that fails leaves nobody waiting on
// it, so the set-up's next try asks again at once and reads the mode.
TEST_F(GateDaoEndToEnd, AFailedAccountFetchIsFollowedByAGoodOne) {
  exchange().set_futures_balance("USDT", 1000, "key-retry");
  support::SimFailure busy;
  busy.fault = support::SimFault::retry;
  busy.operation = "balance";
  exchange().inject(busy);
  const int asked_before = exchange().asked("balance");
  const Json results =
      run_script("gate-account-retry", Json::array({get_dao(SWAP, "key-retry", "c"), on("c", "init_account_conf")}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(results[1].value("position_mode", Json()), "both") << text(results[1]);
  EXPECT_EQ(exchange().asked("balance") - asked_before, 2) << "the failed fetch and the one after it";
}

TEST_F(GateDaoEndToEnd, SpotOrdersReachTheHostInGatesBodyAndAreReadBack) {
  exchange().set_balance("USDT", 1000, "key-spot");
  exchange().set_balance("BTC", 0.02, "key-spot");
  const std::size_t from = exchange().requests("createOrder").size();
  const std::size_t refused_before = exchange().refusals().size();
  const Json script = Json::array({
      get_dao(SPOT, "key-spot", "spot", {{"key_type", "classic"}}),
      place("spot", "maker_open_long", 19000, 0.01, nullptr, "rest"),
      on("spot", "by_client_id", {{"order", "rest"}}),
      on("spot", "cancel", {{"order", "rest"}}),
      // A market buy spends its value; a sell of all the free coin cut down, never more.
      place("spot", "market_open_long", 20000, 0.005),
      place("spot", "taker_close_long", 20000, 0.0249999),
      on("spot", "balance"),
      on("spot", "fee"),
  });
  const Json results = run_script("gate-spot", script);
  ASSERT_EQ(results.size(), script.size());
  for (std::size_t i : {1u, 4u, 5u}) EXPECT_EQ(results[i].value("code", Json()), 200) << i << ": " << text(results[i]);
  EXPECT_EQ(results[2].value("order_id", Json()), results[1]["order"]["order_id"]) << text(results[2]);
  EXPECT_EQ(results[2].value("state", Json()), "open") << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  const std::vector<std::string> expected = {
      R"({"currency_pair": "BTC_USDT", "price": "19000.00", "amount": "0.0100", "side": "buy", "type": "limit", )"
      R"("time_in_force": "poc", "text": "CLID"})",
      R"({"currency_pair": "BTC_USDT", "side": "buy", "type": "market", "time_in_force": "ioc", "amount": "100", )"
      R"("text": "CLID"})",
      R"({"currency_pair": "BTC_USDT", "price": "20000.00", "amount": "0.0249", "side": "sell", "type": "limit", )"
      R"("time_in_force": "gtc", "text": "CLID"})",
  };
  EXPECT_EQ(bodies_since(from), expected);
  EXPECT_EQ(text(exchange().requests("createOrder").back()["send_data"]["orders"]), R"({"dbkey": "btc_usdt:gate"})");
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  EXPECT_EQ(text(exchange().requests("balance").back()["send_data"]["forward"]),
            R"({"accountType": "classic", "coin": "btc,usdt"})");
  // 0.02 and the 0.005 bought less its fee, less the 0.0249 sold: what the object reads.
  const double left = exchange().balance("BTC", "key-spot").total;
  EXPECT_NEAR(left, 0.00009, 1e-9);
  EXPECT_NEAR(results[6]["coin"].value("total", 0.0), left, 1e-9) << text(results[6]);
  EXPECT_EQ(results[7].value("open_maker", Json()), "0.002") << text(results[7]);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
