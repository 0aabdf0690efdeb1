// The triangular arbitrage of the engine binary against the simulated
// exchange: ETH/BTC on a spot key and the ETH and BTC perpetuals on a
// futures key. The runner reads the three pairs' configurations from the
// exchange and refuses legs it cannot trade before it builds anything: a
// leg or a leg's key missing or wrong, a pair the exchange does not list,
// pairs of the wrong types, and pairs whose coins close no cycle.
#include <gtest/gtest.h>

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
// takes them past its checks, to the implementation that serves them (a
// binary that builds none answers that it does not support them).
TEST_F(TriArbEndToEnd, TheSpotPairAndBothPerpetualsPassTheRunnersChecksInEitherOrder) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "quote coin's perpetual secondary" : "coin's perpetual secondary");
    const TriLegs l = legs(swapped ? "triswapped" : "triclosed");
    Json params = tri_params(l);
    if (swapped) std::swap(params["secondary"], params["tertiary"]);
    const Json answer = create(l, params);
    if (answer.value("success", Json()) == true) {
      stop(l);
    } else {
      EXPECT_EQ(answer.value("code", Json()), 10030) << text(answer);
      EXPECT_EQ(answer.value("log_key", Json()), "notSupportMethod") << text(answer);
    }
    EXPECT_TRUE(untouched(l)) << holdings(l);
  }
}

}  // namespace
