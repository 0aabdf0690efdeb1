// The triangular arbitrage of the engine binary against the simulated
// exchange: ETH/BTC on a spot key and the ETH and BTC perpetuals on a
// futures key. The runner reads the three pairs' configurations from the
// exchange and refuses legs it cannot trade before it builds anything: a
// leg or a leg's key missing or wrong, a pair the exchange does not list,
// pairs of the wrong types, and pairs whose coins close no cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/tri_arb_e2e.h"

namespace {

using namespace support::tri_arb_e2e;

TEST_F(TriArbEndToEnd, LegsThatCloseNoCycleOrCannotBeTradedAreRefusedAtStart) {
  // Perpetuals of two other coins, for legs that leave the cycle open.
  TriSetup others;
  others.coin = "sol";
  others.currency = "bnb";
  others.spot_price = 0.2;
  others.coin_price = 100;
  others.currency_price = 500;
  const TriLegs other = legs("triother", others);

  struct Case {
    const char* name;
    // What the case changes in the parameters of its legs.
    std::function<void(Json& params, const TriLegs& l)> change;
    int code;
    const char* msg;
    const char* log_key;
    Json params_out;
    const char* process_status;
  };
  const Json none = Json::object();
  const std::vector<Case> cases = {
      {"trinotert", [](Json& p, const TriLegs&) { p.erase("tertiary"); }, 10016, "参数tertiary有误",
       "params_error", {{"param", "tertiary"}}, "processError"},
      {"triside", [](Json& p, const TriLegs&) { p["secondary"]["side"] = "buy"; }, 10016,
       "参数secondary.side有误", "params_error", {{"param", "secondary.side"}}, "processError"},
      {"trinoid", [](Json& p, const TriLegs&) { p["primary"].erase("identifier"); }, 10016,
       "参数primary.identifier有误", "params_error", {{"param", "primary.identifier"}}, "processError"},
      {"triunlisted", [](Json& p, const TriLegs&) { p["tertiary"]["identifier"] = "xrp_usdt_swap:binance"; }, 10013,
       "获取交易对xrp_usdt_swap:binance配置有误", "trading_conf_error",
       {{"trading", "xrp_usdt_swap:binance"}}, "processPaused"},
      // The spot pair must lead and both others be contracts.
      {"triperpfirst",
       [](Json& p, const TriLegs& l) {
         p["primary"] = leg_params(l.coin_swap, "bid");
         p["secondary"] = leg_params(l.spot, "ask");
       },
       10015, "暂不支持该类型套利策略", "strategy_not_support", none, "processError"},
      {"trispotleg", [](Json& p, const TriLegs& l) { p["tertiary"] = leg_params(l.spot, "bid"); }, 10015,
       "暂不支持该类型套利策略", "strategy_not_support", none, "processError"},
      // Contracts whose coins do not settle both of the spot pair's.
      {"tritwocoin", [](Json& p, const TriLegs& l) { p["tertiary"] = leg_params(l.coin_swap, "bid"); }, 10016,
       "参数identifier有误", "params_error", {{"param", "identifier"}}, "processError"},
      {"tritwocur", [](Json& p, const TriLegs& l) { p["secondary"] = leg_params(l.currency_swap, "ask"); }, 10016,
       "参数identifier有误", "params_error", {{"param", "identifier"}}, "processError"},
      {"trithird",
       [&other](Json& p, const TriLegs&) { p["tertiary"] = leg_params(other.coin_swap, "bid"); }, 10016,
       "参数identifier有误", "params_error", {{"param", "identifier"}}, "processError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriLegs l = legs(c.name);
    Json params = tri_params(l);
    c.change(params, l);
    const std::size_t from = host().frame_count();
    const Json answer = create(l, params);
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), c.msg) << text(answer);
    EXPECT_EQ(answer.value("log_key", Json()), c.log_key) << text(answer);
    EXPECT_EQ(text(answer.value("params", Json())), text(c.params_out)) << text(answer);
    EXPECT_EQ(answer.value("processStatus", Json()), c.process_status) << text(answer);
    // The runner told the host before it answered, and left nothing on the exchange.
    const auto reports = status_reports(host(), l.spot.strategy_id, from);
    ASSERT_EQ(reports.size(), 1u) << told(l, from);
    EXPECT_EQ(reports[0].value("status", Json()), c.process_status) << text(reports[0]);
    EXPECT_EQ(reports[0].value("msg_key", Json()), c.log_key) << text(reports[0]);
    EXPECT_TRUE(untouched(l)) << holdings(l);
  }
  EXPECT_TRUE(untouched(other)) << holdings(other);
  EXPECT_NE(send(Json{{"method", "has_strategy"}}).value("success", Json()), true);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// The legs every case sets up close the cycle either way round: the runner
// takes them past its checks and builds the spot-contract triangle, which
// starts, watches and stops without trading.
TEST_F(TriArbEndToEnd, TheSpotPairAndBothPerpetualsStartInEitherOrder) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "quote coin's perpetual secondary" : "coin's perpetual secondary");
    const TriLegs l = legs(swapped ? "triswapped" : "triclosed");
    Json params = tri_params(l);
    if (swapped) std::swap(params["secondary"], params["tertiary"]);
    const std::size_t from = host().frame_count();
    const Json answer = create(l, params);
    ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
    EXPECT_FALSE(wait_info(l, [](const Json&) { return true; }, from).is_null()) << told(l, from);
    stop(l);
    EXPECT_TRUE(untouched(l)) << holdings(l);
  }
}

// Past the runner's checks the strategy reads its own parameters: a bad
// value is refused by name before any order is placed, the trade unit last,
// once the legs are built (counted in the quote coin while the spot leg
// buys, in its coin while it sells).
TEST_F(TriArbEndToEnd, BadParametersAreRefusedByNameAtInit) {
  struct Case {
    const char* name;
    Json extra;  // top-level keys replaced
    std::function<void(Json& params)> change;
    const char* param;
  };
  const auto none = [](Json&) {};
  const std::vector<Case> cases = {
      {"triunitcoin", Json{{"tradeUnit", "ETH"}}, none, "tradeUnit"},
      {"triunitnone", Json::object(), [](Json& p) { p.erase("tradeUnit"); }, "tradeUnit"},
      {"triunitask", Json{{"tradeUnit", "BTC"}}, [](Json& p) { p["primary"]["side"] = "ask"; }, "tradeUnit"},
      {"tritype", Json::object(), [](Json& p) { p["tertiary"]["priceType"] = "limit"; }, "tertiary.priceType"},
      {"trinumber0", Json{{"number", 0}}, none, "number"},
      {"trinumbertxt", Json{{"number", "abc"}}, none, "number"},
      {"triopentxt", Json{{"openRatio", "abc"}}, none, "openRatio"},
      {"tritotal0", Json{{"totalTrade", 0}}, none, "totalTrade"},
      {"trione", Json{{"oneTrade", -1}}, none, "oneTrade"},
      {"trilever", Json::object(), [](Json& p) { p["secondary"]["leverage"] = 0; }, "secondary.leverage"},
      {"tritrade", Json::object(), [](Json& p) { p["primary"]["trade"] = -1; }, "primary.trade"},
      {"trisheet", Json::object(), [](Json& p) { p["tertiary"]["sheet"] = "-2"; }, "tertiary.sheet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriLegs l = legs(c.name);
    Json params = tri_params(l, c.extra);
    c.change(params);
    const Json answer = create(l, params);
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), std::string("参数") + c.param + "有误") << text(answer);
    EXPECT_EQ(answer.value("log_key", Json()), "params_error") << text(answer);
    EXPECT_EQ(text(answer.value("params", Json())), text(Json{{"param", c.param}})) << text(answer);
    EXPECT_EQ(answer.value("strategyStatus", Json()), "initFailed") << text(answer);
    EXPECT_TRUE(untouched(l)) << holdings(l);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// The status record: the three leg records as the strategy keeps them (its
// figures written back as text, each leg's symbol, how its "sheet" reads),
// then the thresholds and sizes as text, the trade unit and the status, and
// what the host's channel adds. A "checkSymbol" the host sent is kept, an
// empty one included.
TEST_F(TriArbEndToEnd, TheStatusRecordCarriesElevenEntriesAndTheLegRecordsAsText) {
  const TriLegs l = legs("triinfo");
  Json params = tri_params(l, Json{{"openRatio", 0.002}, {"number", 2}, {"usedTrade", -0.5}});
  params["secondary"]["checkSymbol"] = "";
  params["tertiary"]["fee"] = -0.5;
  params["tertiary"]["leverage"] = 2;
  params["primary"]["trade"] = "abc";
  const std::size_t from = host().frame_count();
  start(l, params);
  const Json info = wait_info(l, [](const Json&) { return true; }, from);
  ASSERT_FALSE(info.is_null()) << told(l, from);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  const std::vector<std::string> own = {"primary",  "secondary", "tertiary",  "openRatio",
                                        "closeRatio", "number",  "totalTrade", "oneTrade",
                                        "usedTrade", "tradeUnit", "strategyStatus"};
  ASSERT_GE(keys.size(), own.size()) << text(info);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + own.size()), own) << text(info);
  std::vector<std::string> added(keys.begin() + own.size(), keys.end());
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{"method", "strategy_id", "strategy_type", "updateTime"})) << text(info);
  EXPECT_EQ(info.value("openRatio", Json()), "0.002");
  EXPECT_EQ(info.value("closeRatio", Json()), "0.5");
  EXPECT_EQ(info.value("number", Json()), "2.0");
  EXPECT_EQ(info.value("totalTrade", Json()), "0.1");
  EXPECT_EQ(info.value("oneTrade", Json()), "0.02");
  EXPECT_EQ(info.value("usedTrade", Json()), "-0.5");
  EXPECT_EQ(info.value("tradeUnit", Json()), "BTC");
  EXPECT_EQ(info.value("strategyStatus", Json()), "running");
  EXPECT_EQ(info.value("method", Json()), INFO);

  struct Leg {
    const char* role;
    const char* check_symbol;
    const char* sheet_unit;
    const char* leverage;
    const char* fee;
  };
  const std::vector<Leg> expected = {
      {"primary", "ETHBTC", "ETH", "1", "0"},
      {"secondary", "", "ETH", "5.0", "0"},
      {"tertiary", "BTCUSDT", "BTC", "2.0", "-0.5"},
  };
  for (const Leg& e : expected) {
    SCOPED_TRACE(e.role);
    const Json leg = leg_of(info, e.role);
    EXPECT_EQ(leg.value("checkSymbol", Json()), e.check_symbol) << text(leg);
    // Binance's USDT perpetuals trade in coins, as the spot pair does.
    EXPECT_EQ(leg.value("sheetIsCont", Json()), false) << text(leg);
    EXPECT_EQ(leg.value("sheetUnit", Json()), e.sheet_unit) << text(leg);
    EXPECT_EQ(leg.value("leverage", Json()), e.leverage) << text(leg);
    EXPECT_EQ(leg.value("fee", Json()), e.fee) << text(leg);
    for (const char* key : {"trade", "price", "amount", "sheet"}) {
      EXPECT_EQ(leg.value(key, Json()), "0") << key << " " << text(leg);
    }
  }
  stop(l);
  EXPECT_TRUE(untouched(l)) << holdings(l);
}

}  // namespace
