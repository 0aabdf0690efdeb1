// The triangular arbitrage of the engine binary stopped, paused, reset and
// failed while it holds a cycle (ETH/BTC bought on the spot key, the ETH
// perpetual sold and the BTC perpetual bought on the futures key): a stop
// that sells closes every leg (the perpetuals reduce-only), one that does not
// keeps them; a paused strategy opens nothing until it is resumed; a reset
// the strategy refuses changes nothing, one it takes is traded on; a
// placement whose answer is lost on one leg is placed and booked once; and a
// new engine handed the last status record keeps the cycle and closes it once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tri_arb_e2e.h"

namespace {

using namespace support::tri_arb_e2e;
using support::TestHost;

class TriArbFaults : public TriArbCycles {};

TEST_F(TriArbFaults, AStopClosesEveryLegOnlyWhenAskedToSell) {
  struct Case {
    const char* name;
    Json stop_params;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"trisell", Json{{"sellWhenStopped", "1"}}, true},
      {"trikeep", Json{{"sellWhenStopped", "0"}}, false},
      {"triplain", Json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriLegs l = legs(c.name);
    open_cycle(l, cycle_params(l));
    if (HasFatalFailure()) return;
    const double coins = spot_coins(l);
    const std::vector<std::size_t> opened = order_counts(l);
    const std::size_t from = host().frame_count();
    stop(l, c.stop_params);
    EXPECT_TRUE(nothing_open(l)) << holdings(l);
    const Json last = last_info(l, from);
    if (!c.closes) {
      EXPECT_TRUE(cycle_open(l)) << holdings(l);
      EXPECT_EQ(spot_coins(l), coins) << holdings(l);
      EXPECT_EQ(order_counts(l), opened) << holdings(l);
      EXPECT_TRUE(booked(l, last)) << text(last);
      continue;
    }
    EXPECT_TRUE(flat(l)) << holdings(l) << "; " << told(l, from);
    const std::vector<SimOrder> spot = orders_of(exchange(), l.spot);
    ASSERT_EQ(spot.size(), opened[0] + 1) << holdings(l);
    EXPECT_EQ(spot.back().side, "sell");
    const std::vector<SimOrder> coin = orders_of(exchange(), l.coin_swap);
    ASSERT_EQ(coin.size(), opened[1] + 1) << holdings(l);
    EXPECT_EQ(coin.back().side, "buy");
    EXPECT_TRUE(coin.back().reduce_only) << "the coin's perpetual is bought back reduce-only";
    const std::vector<SimOrder> currency = orders_of(exchange(), l.currency_swap);
    ASSERT_EQ(currency.size(), opened[2] + 1) << holdings(l);
    EXPECT_EQ(currency.back().side, "sell");
    EXPECT_TRUE(currency.back().reduce_only) << "the quote coin's perpetual is sold back reduce-only";
    EXPECT_EQ(leg_figure(last, "secondary", "sheet"), 0) << text(last);
    EXPECT_EQ(leg_figure(last, "tertiary", "sheet"), 0) << text(last);
  }
}

TEST_F(TriArbFaults, APausedStrategyOpensNothingUntilItIsResumed) {
  const TriLegs l = legs("tripause");
  // Out of the cycle's reach: it watches until the reset below.
  start(l, cycle_params(l, Json{{"openRatio", 0.5}}));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());

  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", l.spot.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), l.spot.strategy_id, "processPaused", from); }));
  // Within reach now; a paused watch does not look.
  const Json reset_answer = reset(l, Json{{"openRatio", -0.01}});
  EXPECT_EQ(reset_answer.value("success", Json()), true) << text(reset_answer);
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(untouched(l)) << holdings(l);

  from = host().frame_count();
  const Json resumed = send(command("start", l.spot.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  EXPECT_TRUE(eventually([&] { return cycle_open(l); })) << holdings(l) << "; " << told(l, from);
  EXPECT_TRUE(reported_status(host(), l.spot.strategy_id, "processRunning", from));
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
}

// Each refused reset would open the cycle at once if any of it were taken.
TEST_F(TriArbFaults, ARefusedResetChangesNothingAndATakenOneIsTradedOn) {
  const TriLegs l = legs("trireset");
  start(l, cycle_params(l, Json{{"openRatio", 0.5}}));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());
  struct Case {
    Json params;
    const char* param;
  };
  const std::vector<Case> cases = {
      {Json{{"openRatio", -0.01}, {"number", 0}}, "number"},
      {Json{{"openRatio", -0.01}, {"totalTrade", 0}}, "totalTrade"},
      {Json{{"openRatio", -0.01}, {"oneTrade", -1}}, "oneTrade"},
      {Json{{"openRatio", -0.01}, {"tertiary", {{"priceType", "limit"}}}}, "tertiary.priceType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    const Json answer = reset(l, c.params);
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), std::string("参数") + c.param + "有误") << text(answer);
    EXPECT_EQ(answer.value("log_key", Json()), "params_error") << text(answer);
    EXPECT_EQ(text(answer.value("params", Json())), text(Json{{"param", c.param}})) << text(answer);
  }
  // A few passes of the watch at the old threshold.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(untouched(l)) << holdings(l) << "; " << told(l);

  const std::size_t from = host().frame_count();
  const Json taken = reset(l, Json{{"openRatio", -0.01}, {"number", 2}, {"tertiary", {{"priceType", "over"}}}});
  EXPECT_EQ(taken.value("success", Json()), true) << text(taken);
  ASSERT_TRUE(eventually([&] { return cycle_open(l); })) << holdings(l) << "; " << told(l, from);
  const Json booked_record = wait_info(l, [&](const Json& r) { return booked(l, r); }, from);
  ASSERT_FALSE(booked_record.is_null()) << holdings(l) << " booked " << text(last_info(l));
  EXPECT_EQ(booked_record.value("openRatio", Json()), "-0.01") << text(booked_record);
  EXPECT_EQ(booked_record.value("number", Json()), "2.0") << text(booked_record);
  EXPECT_EQ(booked_record.value("totalTrade", Json()), "0.02") << text(booked_record);
  EXPECT_EQ(leg_of(booked_record, "tertiary").value("priceType", Json()), "over") << text(booked_record);
  EXPECT_EQ(leg_of(booked_record, "secondary").value("priceType", Json()), "market") << text(booked_record);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
}

// The first placement of the opening (whichever leg it is) is carried out,
// its answer never reaches the engine and the lookups by client id are
// refused for a while: the leg adopts its order once a lookup finds it, so
// no leg is placed twice and each is booked once.
TEST_F(TriArbFaults, AnOpeningWhoseAnswerIsLostOnOneLegPlacesEachLegOnceAndBooksItOnce) {
  const TriLegs l = legs("trilost");
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId"});
  open_cycle(l, cycle_params(l));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(failures_spent(exchange())) << holdings(l);
  EXPECT_GE(exchange().asked("getOrderByClientId"), 2) << "refused, then asked again";
  // The budget is spent: later passes place nothing more.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(cycle_open(l)) << holdings(l);
  EXPECT_EQ(order_counts(l), (std::vector<std::size_t>{1, 1, 1})) << holdings(l);
  const Json last = last_info(l);
  EXPECT_TRUE(booked(l, last)) << holdings(l) << " booked " << text(last);
  EXPECT_NEAR(leg_figure(last, "primary", "trade"), CYCLE_TRADE, 0.001) << "the spot leg's spending, once: " << text(last);
  EXPECT_TRUE(logs(l, "orderError").empty()) << told(l);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
}

// An engine opens the cycle and ends as a crash would; a new engine handed
// its last "triArbInfo" keeps the cycle (it opens nothing more) and a stop
// that sells closes it once.
TEST_F(TriArbFaults, ANewEngineGivenTheLastStatusRecordKeepsTheCycleAndClosesItOnce) {
  const TriLegs l = legs("trirestart");
  std::unique_ptr<TestHost> first = engine_running(exchange(), *feed_, "e2e-tri-restart-1",
                                                   command("strategy", l.spot.strategy_id, cycle_params(l)));
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return cycle_open(l); })) << holdings(l);
  const auto booked_now = [&](const Json& r) { return booked(l, r); };
  ASSERT_FALSE(wait_record(*first, l.spot.strategy_id, INFO, booked_now).is_null()) << holdings(l);
  const Json last = crash_engine(first, l.spot.strategy_id, INFO);
  ASSERT_TRUE(booked_now(last)) << text(last);
  const std::vector<std::size_t> opened = order_counts(l);

  std::unique_ptr<TestHost> second =
      engine_running(exchange(), *feed_, "e2e-tri-restart-2", command("strategy", l.spot.strategy_id, last));
  ASSERT_TRUE(second);
  const Json resumed = wait_record(*second, l.spot.strategy_id, INFO, booked_now);
  ASSERT_FALSE(resumed.is_null()) << "the new engine does not book the cycle: "
                                  << text(support::tri_arb_e2e::last_info(*second, l.spot.strategy_id));
  EXPECT_EQ(resumed.value("usedTrade", Json()), last.value("usedTrade", Json()));
  // The ratio still calls for an opening; the budget is spent.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(order_counts(l), opened) << holdings(l);

  ASSERT_TRUE(
      stopped_on(*second, l.spot.strategy_id, command("stop", l.spot.strategy_id, Json{{"sellWhenStopped", "1"}})));
  EXPECT_TRUE(flat(l)) << holdings(l);
  EXPECT_EQ(order_counts(l), (std::vector<std::size_t>{opened[0] + 1, opened[1] + 1, opened[2] + 1})) << holdings(l);
  EXPECT_TRUE(orders_of(exchange(), l.coin_swap).back().reduce_only) << holdings(l);
  EXPECT_TRUE(orders_of(exchange(), l.currency_swap).back().reduce_only) << holdings(l);
}

}  // namespace
