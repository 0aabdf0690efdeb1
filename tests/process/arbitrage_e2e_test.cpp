// The spread arbitrage of the engine binary against the simulated exchange:
// a spot pair bought against its USD-M perpetual sold, on one account. The
// runner refuses legs it cannot trade before it builds anything, and starts
// the positive USDT-margined class on a spot leg that buys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

TEST_F(ArbEndToEnd, LegsThatCannotBeTradedAreRefusedAtStart) {
  struct Case {
    const char* name;
    Json extra;
    Json primary_extra;
    const char* msg_key;
    const char* param;  // the key a parameter error names
  };
  const std::vector<Case> cases = {
      {"arbsame", Json::object(), Json{{"side", "bid"}}, "the_same_order_side", nullptr},
      {"arblev", Json::object(), Json{{"leverage", 0}}, "params_error", "primary.leverage"},
      {"arbptype", Json::object(), Json{{"priceType", "cheap"}}, "params_error", "primary.priceType"},
      {"arbnum", Json{{"number", 0}}, Json::object(), "params_error", "number"},
      {"arbopen", Json{{"openRatio", "x"}}, Json::object(), "params_error", "openRatio"},
      {"arbfeeop", Json{{"openOperator", "xor"}}, Json::object(), "params_error", "openOperator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = legs(c.name, 100);
    const std::size_t from = host().frame_count();
    send(command("strategy", l.spot.strategy_id, arb_params(l, c.extra, c.primary_extra)));
    const Json end = end_report(l.spot.strategy_id, from);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), c.msg_key) << text(end);
    if (c.param) EXPECT_NE(text(end).find(c.param), std::string::npos) << text(end);
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
    EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  }
}

TEST_F(ArbEndToEnd, ASpotLegBuyingAgainstThePerpetualStartsAndStops) {
  const Legs l = legs("arbrun", 100);
  const std::size_t from = host().frame_count();
  start(l, arb_params(l));
  EXPECT_TRUE(eventually([&] { return reported_status(host(), l.spot.strategy_id, "processRunning", from); }));
  const Json info = wait_info(l, [](const Json&) { return true; }, from);
  ASSERT_FALSE(info.is_null());
  stop(l);
}

// The status record at start: the budget split over the legs inversely to
// their leverage, figures as number text, and each leg's symbol and units.
TEST_F(ArbEndToEnd, TheStatusRecordSplitsTheBudgetAndNamesEachLeg) {
  const Legs l = legs("arbinfo", 100);
  start(l, arb_params(l, Json{{"openRatio", 0.5}, {"oneTrade", 100.5}}, Json{{"leverage", 3}}));
  const Json info = wait_info(l, [](const Json& r) { return figure(r, "oneTrade") == 100.5; });
  ASSERT_FALSE(info.is_null()) << text(last_info(l));
  const Json primary = leg_of(info, "primary");
  const Json secondary = leg_of(info, "secondary");
  EXPECT_EQ(primary.value("currency", Json()), "250.0") << text(info);
  EXPECT_EQ(secondary.value("currency", Json()), "750.0") << text(info);
  EXPECT_EQ(primary.value("leverage", Json()), "3.0") << text(info);
  EXPECT_EQ(info.value("openRatio", Json()), "0.5") << text(info);
  EXPECT_EQ(info.value("closeRatio", Json()), "-0.5") << text(info);
  EXPECT_EQ(info.value("totalTrade", Json()), "1000.0") << text(info);
  EXPECT_EQ(info.value("oneTrade", Json()), "100.5") << text(info);
  EXPECT_EQ(primary.value("checkSymbol", Json()), "ARBINFOUSDT") << text(info);
  EXPECT_EQ(secondary.value("checkSymbol", Json()), "ARBINFOUSDT") << text(info);
  EXPECT_EQ(primary.value("sheetIsCont", Json()), false) << text(info);
  EXPECT_EQ(primary.value("sheetUnit", Json()), "ARBINFO") << text(info);
  EXPECT_EQ(secondary.value("sheetUnit", Json()), "ARBINFO") << text(info);
  for (const char* key : {"trade", "amount", "sheet", "price"}) {
    EXPECT_EQ(primary.value(key, Json()), "0") << key << " " << text(info);
    EXPECT_EQ(secondary.value(key, Json()), "0") << key << " " << text(info);
  }
  stop(l);
}

// One full cycle: the perpetual 2 % above spot opens the whole budget in
// one round (the contract sold short, the coin bought), the spread back at 0
// closes all of it in one round. Each round is one order phase told to the
// host: the state "start" as it begins, its line ("openStart", "closeStart"),
// and a single "finish" once no order step has run for the quiet interval,
// about 11 s later.
TEST_F(ArbEndToEnd, ASpreadOpensAndItsReturnClosesEverything) {
  const Legs l = legs("arbcycle", 100);
  const Market& spot = l.spot;
  const Market& swap = l.swap;
  exchange().set_price(swap.identifier, 102);
  const auto short_size = [&] { return exchange().position(swap.identifier, "both", swap.key).size; };
  const auto coins = [&] { return exchange().balance(spot.coin, spot.key).total; };
  const auto states_of = [](const std::vector<Json>& reports) {
    std::vector<std::string> out;
    for (const Json& r : reports) out.push_back(r.value("state", std::string("?")));
    return out;
  };
  // The phase from frame `phase_from` on: one "start", its line once, then one "finish".
  const auto one_phase = [&](std::size_t phase_from, const char* line) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(eventually(
        [&] {
          const std::vector<Json> reports = state_reports(l, phase_from);
          return !reports.empty() && reports.back().value("state", Json()) == "finish";
        },
        30000ms))
        << "states " << text(Json(states_of(state_reports(l, phase_from)))) << " told " << told(l, phase_from);
    const std::vector<Json> reports = state_reports(l, phase_from);
    ASSERT_EQ(states_of(reports), (std::vector<std::string>{"start", "finish"}));
    // Ten seconds of the engine's steady time without a phase; the host's
    // stamps are real time.
    const double quiet = figure(reports[1], "time") - figure(reports[0], "time");
    EXPECT_GE(quiet, static_cast<double>(engine_time(10000ms).count())) << text(Json(reports));
    EXPECT_LT(quiet, static_cast<double>(engine_time(20000ms).count())) << text(Json(reports));
    EXPECT_EQ(logs(l, line, phase_from).size(), 1u) << told(l, phase_from);
  };
  const std::size_t from = host().frame_count();
  start(l, cycle_params(l));
  ASSERT_TRUE(eventually([&] { return short_size() < 0 && coins() > 0; }, 60000ms))
      << "short " << short_size() << " coins " << coins();
  // Both legs are worth about the 500 each leg was given.
  EXPECT_TRUE(eventually([&] { return std::abs(short_size()) * 0.1 * 102 > 400 && coins() * 100 > 400; }, 30000ms))
      << "short " << short_size() << " coins " << coins();
  one_phase(from, "openStart");
  const std::size_t closing_from = host().frame_count();
  exchange().set_price(swap.identifier, 100);
  EXPECT_TRUE(eventually([&] { return short_size() == 0 && coins() < 0.001; }, 60000ms))
      << "short " << short_size() << " coins " << coins();
  one_phase(closing_from, "closeStart");
  // No second "finish" of the opening came meanwhile.
  EXPECT_EQ(states_of(state_reports(l, from)), (std::vector<std::string>{"start", "finish", "start", "finish"}));
  stop(l);
}

}  // namespace
