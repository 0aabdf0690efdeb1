// The OKX data-access objects of the engine binary against the simulated
// exchange behind the test host: the factory's class for each product and
// trade type, the exact body each family's order reaches the host with (a
// client id under the partner code the host gave, OKX's trade mode, position
// side and reduce-only), what the objects read back of the account, and
// orders going on under the built-in partner code while the host gives none.
// Each case trades on a key of its own: the account configuration, balance
// and position replies are shared per key across the process.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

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

constexpr const char* SPOT = "btc_usdt:okex";
constexpr const char* SWAP = "btc_usdt_swap:okex";
constexpr const char* FUTURE = "btc_usdt_future:okex";
constexpr const char* OPTION = "btc_usd_option:okex";
constexpr const char* BROKER = "SIMOKXBROKER0016";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

class OkexDaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    for (const char* product : {"spot", "swap", "future"}) exchange_->add_pair(support::okex_pair("btc", product));
    // Listed for the factory only: the exchange trades no options.
    SimPair option = support::okex_pair("btc", "future");
    option.identifier = OPTION;
    option.symbol = "BTC-USD-270326-20000-C";
    option.currency = "USD";
    option.trade_type = "option";
    option.underlying = "BTC-USD";
    exchange_->add_pair(option);
    for (const char* identifier : {SPOT, SWAP, FUTURE}) exchange_->set_price(identifier, 20000);
    TestHost::Options options;
    options.binary = ENGINE_TEST_HOOKS_BINARY;
    options.engine_wait_cap = 300ms;
    host_ = std::make_unique<TestHost>(std::move(options));
    exchange_->attach(*host_);
    if (!host_->start("e2e-okex-dao")) host_.reset();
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

  // The bodies of the placements since `from`, each with its client id
  // checked (the partner code, "s", 8 clock digits and the index) and then
  // written as CLID, so that the rest compares as text.
  std::vector<std::string> bodies_since(std::size_t from) {
    static const std::regex id_form(std::string(BROKER) + "s[0-9]{11}");
    std::vector<std::string> out;
    const std::vector<Json> sent = exchange().requests("createOrder");
    for (std::size_t i = from; i < sent.size(); ++i) {
      Json body = sent[i]["sign_data"]["body"];
      if (body.contains("clOrdId")) {
        const std::string id = body["clOrdId"].is_string() ? body["clOrdId"].get<std::string>() : text(body["clOrdId"]);
        EXPECT_TRUE(std::regex_match(id, id_form)) << id;
        body["clOrdId"] = "CLID";
      }
      out.push_back(text(body));
    }
    return out;
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

Json get_dao(const char* identifier, const char* key, const char* as, Json more = Json::object()) {
  Json fields = Json{{"identifier", identifier}, {"api_key_id", key}, {"binding", true}, {"as", as}};
  fields.update(more);
  return step("get_dao", std::move(fields));
}

Json on(const char* dao, const char* op, Json fields = Json::object()) {
  fields["dao"] = dao;
  return step(op, std::move(fields));
}

Json place(const char* dao, const char* verb, Json price, Json amount, Json trade = nullptr) {
  return on(dao, "place", {{"verb", verb}, {"price", price}, {"amount", amount}, {"trade", trade}, {"as", verb}});
}

TEST_F(OkexDaoEndToEnd, TheFactoryBuildsTheOkxClassOfEachProductAndTradeType) {
  struct Case {
    Json step;
    const char* cls;
  };
  const std::vector<Case> cases = {
      {get_dao(SPOT, "key-f", "spot"), "OKExV1SpotDao"},
      {get_dao(SPOT, "key-f", "cross", {{"trade_type", "margin"}, {"margin_coin", "usdt"}}), "OKExV1MarginDao"},
      {get_dao(SPOT, "key-f", "iso", {{"trade_type", "margin"}, {"isolated", true}, {"margin_coin", "usdt"}}),
       "OKExV1MarginDao"},
      {get_dao(SWAP, "key-f", "swap"), "OKExV1SwapDao"},
      {get_dao(FUTURE, "key-f", "future"), "OKExV1FutureDao"},
      {get_dao(OPTION, "key-f", "option"), "OKExV1OptionDao"},
  };
  Json script = Json::array();
  for (const Case& c : cases) script.push_back(c.step);
  const Json results = run_script("okex-factory", script);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(text(cases[i].step));
    EXPECT_EQ(results[i].value("class", Json()), cases[i].cls) << text(results[i]);
    EXPECT_EQ(results[i].value("symbol", Json()), exchange().pair(cases[i].step["identifier"])->symbol);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(OkexDaoEndToEnd, EachFamilysOrderReachesTheHostWithItsExactBody) {
  exchange().set_balance("USDT", 1000, "key-spot");
  exchange().set_margin_balance("USDT", 1000, "key-margin", "BTC-USDT");
  exchange().set_margin_balance("BTC", 0.01, "key-margin", "BTC-USDT");
  for (const char* key : {"key-swap", "key-hedge"}) {
    exchange().set_futures_balance("USDT", 1000, key);
    exchange().set_leverage(SWAP, 10, key);
  }
  exchange().set_hedge_mode(true, "key-hedge");
  const std::size_t from = exchange().requests("createOrder").size();
  const Json script = Json::array({
      get_dao(SPOT, "key-spot", "spot"),
      on("spot", "init_account_conf"),
      place("spot", "taker_open_long", 19000, 0.01),
      place("spot", "market_open_long", 20000, 0.01),
      get_dao(SPOT, "key-margin", "m", {{"trade_type", "margin"}, {"isolated", true}, {"margin_coin", "usdt"}}),
      on("m", "init_account_conf"),
      place("m", "maker_open_long", 19000, 0.01),
      place("m", "taker_close_long", 21000, 0.005),
      get_dao(SWAP, "key-swap", "net"),
      on("net", "init_account_conf"),
      place("net", "taker_open_long", 20000, 2),
      place("net", "taker_close_long", 21000, 1),
      get_dao(SWAP, "key-hedge", "dual"),
      on("dual", "init_account_conf"),
      place("dual", "taker_open_short", 20000, 1),
  });
  const Json results = run_script("okex-bodies", script);
  ASSERT_EQ(results.size(), script.size());
  for (std::size_t i : {2u, 3u, 6u, 7u, 10u, 11u, 14u}) {
    EXPECT_EQ(results[i].value("code", Json()), 200) << i << ": " << text(results[i]);
  }
  EXPECT_EQ(results[9].value("position_mode", Json()), "both") << text(results[9]);
  EXPECT_EQ(results[13].value("position_mode", Json()), "dual") << text(results[13]);

  const std::string tail = R"("clOrdId": "CLID", "tag": ")" + std::string(BROKER) + R"("})";
  const std::vector<std::string> expected = {
      // Spot in cash below multi-currency margin; a market buy spends its value.
      R"({"instId": "BTC-USDT", "px": "19000", "tdMode": "cash", "sz": "0.01", "side": "buy", "ordType": "limit", )" + tail,
      R"({"instId": "BTC-USDT", "px": null, "tdMode": "cash", "side": "buy", "ordType": "market", "sz": "200", )" + tail,
      // Isolated margin in its currency; the close reduces only.
      R"({"instId": "BTC-USDT", "px": "19000", "sz": "0.01", "tdMode": "isolated", "ccy": "USDT", "side": "buy", )"
      R"("ordType": "post_only", )" + tail,
      R"({"instId": "BTC-USDT", "px": "21000", "sz": "0.005", "tdMode": "isolated", "ccy": "USDT", )"
      R"("reduceOnly": true, "side": "sell", "ordType": "limit", )" + tail,
      // A one-way swap: the net side, the close reduce-only.
      R"({"instId": "BTC-USDT-SWAP", "side": "buy", "ordType": "limit", "sz": "2", "px": "20000", "tdMode": "cross", )"
      R"("posSide": "net", )" + tail,
      R"({"instId": "BTC-USDT-SWAP", "side": "sell", "ordType": "limit", "sz": "1", "px": "21000", "tdMode": "cross", )"
      R"("posSide": "net", "reduceOnly": true, )" + tail,
      // A hedge swap: the side named, never reduce-only.
      R"({"instId": "BTC-USDT-SWAP", "side": "sell", "ordType": "limit", "sz": "1", "px": "20000", "tdMode": "cross", )"
      R"("posSide": "short", )" + tail,
  };
  EXPECT_EQ(bodies_since(from), expected);
  // The relay's order record: the pair's key, and on contracts the position mode.
  const std::vector<Json> sent = exchange().requests("createOrder");
  ASSERT_EQ(sent.size(), from + expected.size());
  EXPECT_EQ(text(sent[from]["send_data"]["orders"]), R"({"dbkey": "btc_usdt:okex"})");
  EXPECT_EQ(text(sent[from + 4]["send_data"]["orders"]), R"({"dbkey": "btc_usdt_swap:okex", "isDual": "false"})");
  EXPECT_EQ(text(sent[from + 6]["send_data"]["orders"]), R"({"dbkey": "btc_usdt_swap:okex", "isDual": "true"})");
  // What the exchange made of them.
  EXPECT_DOUBLE_EQ(exchange().position(SWAP, "both", "key-swap").size, 2);
  EXPECT_DOUBLE_EQ(exchange().position(SWAP, "short", "key-hedge").size, 1);
  EXPECT_EQ(exchange().asked("brokerInfo"), 1) << "the partner codes hold for 300 s";
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// What the account level of the key decides: spot's trade mode, and whether
// contracts trade at all; a dated future takes the swap's body under its own id.
TEST_F(OkexDaoEndToEnd, TheAccountLevelChoosesSpotsTradeModeAndSpotModeTradesNoContracts) {
  exchange().set_balance("USDT", 1000, "key-lv3");
  exchange().set_account_level(3, "key-lv3");
  exchange().set_futures_balance("USDT", 1000, "key-lv3");
  exchange().set_leverage(FUTURE, 10, "key-lv3");
  exchange().set_account_level(1, "key-lv1");
  exchange().set_futures_balance("USDT", 1000, "key-lv1");
  const std::size_t from = exchange().requests("createOrder").size();
  const Json script = Json::array({
      get_dao(SPOT, "key-lv3", "spot"),
      on("spot", "init_account_conf"),
      place("spot", "maker_close_short", 19000, 0.01),
      get_dao(FUTURE, "key-lv3", "fut"),
      on("fut", "init_account_conf"),
      place("fut", "taker_open_short", 20000, 1),
      get_dao(SWAP, "key-lv1", "simple"),
      on("simple", "init_account_conf"),
  });
  const Json results = run_script("okex-levels", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[5].value("code", Json()), 200) << text(results[5]);
  EXPECT_TRUE(results[7].contains("error")) << "spot mode trades no contracts: " << text(results[7]);
  const std::string tail = R"("clOrdId": "CLID", "tag": ")" + std::string(BROKER) + R"("})";
  const std::vector<std::string> expected = {
      R"({"instId": "BTC-USDT", "px": "19000", "tdMode": "cross", "sz": "0.01", "side": "buy", "ordType": "post_only", )" +
          tail,
      R"({"instId": "BTC-USDT-270326", "side": "sell", "ordType": "limit", "sz": "1", "px": "20000", "tdMode": "cross", )"
      R"("posSide": "net", )" + tail,
  };
  EXPECT_EQ(bodies_since(from), expected);
  EXPECT_DOUBLE_EQ(exchange().position(FUTURE, "both", "key-lv3").size, -1);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(OkexDaoEndToEnd, AMarginShortBorrowsItsCoinReadsTheLoanAndIsClosedWhole) {
  exchange().set_margin_balance("USDT", 1000, "key-mx");
  exchange().set_borrow_limit("BTC", 1, "key-mx");
  const Json script = Json::array({
      get_dao(SPOT, "key-mx", "m", {{"trade_type", "margin"}, {"margin_coin", "usdt"}}),
      on("m", "init_account_conf"),
      place("m", "market_open_short", 20000, 0.1),
      on("m", "futures_account"),
      on("m", "position_close"),
      on("m", "futures_account"),
  });
  const Json results = run_script("okex-margin", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  const Json& open = results[3];
  EXPECT_TRUE(open.value("position_read", false) && open.value("balance_read", false)) << text(open);
  EXPECT_EQ(text(open["position"]["short"]), R"({"total": 0.1, "free": 0.1, "averagePrice": 0.0, "liab": 0.1})");
  EXPECT_EQ(text(open["position"]["long"]), R"({"total": 0, "free": 0, "averagePrice": 0, "liab": 0})");
  EXPECT_EQ(open["balance"]["btc"].value("crossed_liab", Json()), 0.1) << text(open);
  EXPECT_EQ(open["balance"]["btc"].value("isolated_liab", Json()), 0.0) << text(open);

  EXPECT_FALSE(results[4]["reply"].is_null()) << text(results[4]);
  const std::vector<Json> closes = exchange().requests("positionClose");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(text(closes[0]["sign_data"]["body"]),
            R"({"posSide": "net", "mgnMode": "cross", "ccy": "USDT", "tag": ")" + std::string(BROKER) +
                R"(", "instId": "BTC-USDT"})");
  EXPECT_NEAR(exchange().margin_asset("BTC", "key-mx").borrowed, 0, 1e-12);
  EXPECT_EQ(results[5]["position"]["short"].value("total", Json()), 0) << text(results[5]);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(OkexDaoEndToEnd, TheObjectsReadTheirBalancesAndPositionsFromTheSharedReplies) {
  exchange().set_balance("USDT", 500, "key-read");
  exchange().set_balance("BTC", 0.25, "key-read");
  exchange().set_futures_balance("USDT", 1000, "key-read");
  exchange().set_leverage(SWAP, 10, "key-read");
  const Json script = Json::array({
      get_dao(SPOT, "key-read", "spot"),
      on("spot", "init_account_conf"),
      get_dao(SWAP, "key-read", "swap"),
      on("swap", "init_account_conf"),
      place("swap", "taker_open_long", 20000, 3),
      place("swap", "maker_close_long", 21000, 1),
      on("swap", "futures_account"),
      on("spot", "balance"),
  });
  const Json results = run_script("okex-read", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(results[4].value("code", Json()), 200) << text(results[4]);
  EXPECT_EQ(results[5].value("code", Json()), 200) << text(results[5]);
  const Json& account = results[6];
  EXPECT_TRUE(account.value("position_read", false) && account.value("balance_read", false)) << text(account);
  // 3 sheets long at 20000, one of them held by the reduce-only close.
  const Json& held = account["position"]["long"];
  EXPECT_EQ(held.value("total", Json()), 3.0) << text(account);
  EXPECT_EQ(held.value("free", Json()), 2.0) << text(account);
  EXPECT_EQ(held.value("averagePrice", Json()), 20000.0) << text(account);
  EXPECT_EQ(held.value("leverage", Json()), 10.0) << text(account);
  EXPECT_EQ(account["position"]["short"].value("total", Json()), 0) << text(account);
  // One trading account: the futures wallet and the spot USDT under one figure.
  const SimExchange::Json usdt = account["balance"]["usdt"];
  EXPECT_NEAR(usdt.value("total", 0.0), 1500 - 3 * 0.01 * 20000 * 0.0005, 1e-9) << text(account);
  EXPECT_EQ(text(results[7]["coin"]), R"({"total": 0.25, "free": 0.25})") << text(results[7]);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// A fresh engine, whose partner codes are still the built-in ones.
class OkexPartnerCodesEndToEnd : public OkexDaoEndToEnd {};

TEST_F(OkexPartnerCodesEndToEnd, WhileTheHostGivesNoCodesOrdersGoOnWithTheBuiltInOneAndAskOnce) {
  exchange().set_balance("USDT", 1000, "key-codes");
  support::SimFailure refused;
  refused.fault = support::SimFault::retry;
  refused.operation = "brokerInfo";
  refused.lasting = 60000ms;
  exchange().inject(refused);
  const std::size_t from = exchange().requests("createOrder").size();
  const Json script = Json::array({
      get_dao(SPOT, "key-codes", "spot"),
      on("spot", "init_account_conf"),
      place("spot", "taker_open_long", 19000, 0.01),
      place("spot", "taker_open_long", 18000, 0.01),
  });
  const Json results = run_script("okex-codes", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  // One ask, refused; the second order waits for no other.
  EXPECT_EQ(exchange().asked("brokerInfo"), 1);
  const std::vector<Json> sent = exchange().requests("createOrder");
  ASSERT_EQ(sent.size(), from + 2);
  for (std::size_t i = from; i < sent.size(); ++i) {
    const Json& body = sent[i]["sign_data"]["body"];
    const std::string tag = body.value("tag", "");
    EXPECT_EQ(tag.size(), 16u) << text(body);
    EXPECT_NE(tag, BROKER) << text(body);
    EXPECT_EQ(body.value("clOrdId", "").rfind(tag + "s", 0), 0u) << text(body);
  }
}

}  // namespace
