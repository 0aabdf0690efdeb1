// The coin-margined futures grid's ends through the real engine binary on the
// simulated COIN-M perpetual "ethswapusd:binance": the stop with and without
// the close-out, a pause and its resume, a reset the grid refuses and one it
// applies, an order limit set by reset, and the take-profit, stop-loss and
// count stops.
//
// The cases but the neutral stops start the long grid of coin_params at
// 2150: 13 sheets a level, buys resting at 2000 and 2100, the levels at 2200
// and 2300 bought at once and selling at 2300 and 2400, 26 sheets held.
#include <gtest/gtest.h>

#include <set>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::future_grid_e2e;

namespace {

class FutureCoinGridStops : public FutureCoinGridEndToEnd {
 protected:
  static constexpr double HELD = 26;

  bool laid_out(const Market& m) {
    return open_prices(exchange(), m, "buy") == Prices{2000, 2100} && open_prices(exchange(), m, "sell") == Prices{2300, 2400} &&
           std::abs(net_position(m) - HELD) < 1e-9;
  }
  // A long grid of its own at 2150, laid out. Run it under ASSERT_NO_FATAL_FAILURE.
  void long_grid(const Market& m, Json extra = Json::object()) {
    start(m, coin_params(m, "long", 2150, std::move(extra)));
    ASSERT_TRUE(eventually([&] { return laid_out(m); })) << describe(exchange(), m);
    ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                     .is_null())
        << "no gridInfo with the layout";
  }
  // The sells placed from order `from` on, and the sheets they filled.
  double sold_since(const Market& m, std::size_t from) {
    double sold = 0;
    const auto all = orders_of(exchange(), m);
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].side == "sell") sold += all[i].filled;
    }
    return sold;
  }
  std::vector<Json> rounds_closed(const Market& m, std::size_t from) {
    std::vector<Json> out;
    for (const Json& r : records(host(), m.strategy_id, "gridOrderInfo", from)) {
      if (r.value("state", Json()) == "0") out.push_back(r);
    }
    return out;
  }
  // The close-out sold what the levels held and booked each held level's round.
  void closed_out(const Market& m, std::size_t orders_before, std::size_t frames_before, bool hedge = false) {
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
    EXPECT_NEAR(sold_since(m, orders_before), HELD, 1e-9) << describe(exchange(), m);
    // On a one-way account the close-out only reduces, so it never opens the
    // other way; on a hedge account it names the long side.
    const auto all = orders_of(exchange(), m);
    for (std::size_t i = orders_before; i < all.size(); ++i) {
      EXPECT_EQ(all[i].reduce_only, !hedge) << describe(exchange(), m);
      EXPECT_EQ(all[i].position_side, hedge ? "long" : "both") << describe(exchange(), m);
    }
    const auto rounds = rounds_closed(m, frames_before);
    EXPECT_EQ(rounds.size(), 2u);
    for (const Json& r : rounds) EXPECT_EQ(figure(r, "askFinishAmount"), 13) << text(r);
  }
};

// ---- the stop

TEST_F(FutureCoinGridStops, AStopWithTheCloseOutSellsWhatTheLevelsHoldAndBooksItOntoThem) {
  struct Case {
    const char* key;
    bool hedge;
  };
  for (const Case& c : {Case{"cgstopclose", false}, Case{"cgstophedge", true}}) {
    SCOPED_TRACE(c.key);
    const Market m = eth_swap(c.key, 2150, 1, c.hedge);
    ASSERT_NO_FATAL_FAILURE(long_grid(m));
    EXPECT_EQ(open_order_at(exchange(), m, "buy", 2100).position_side, c.hedge ? "long" : "both");
    const std::size_t orders_before = orders_of(exchange(), m).size();
    const std::size_t from = host().frame_count();
    const StopTaken taken = timed_stop(m, Json{{"sellWhenStopped", "1"}});
    EXPECT_EQ(taken.status, "processStop");
    // The close-out's passes end well within their ten minutes.
    EXPECT_LT(taken.took, DEADLINE);
    closed_out(m, orders_before, from, c.hedge);
    const Json info = last_info(m);
    EXPECT_EQ(info.value("strategyStatus", Json()), "cancelSuccess") << text(info);
    EXPECT_EQ(figure(info, "nowPosition"), 0) << text(info);
    EXPECT_EQ(figure(info, "finishNumber"), 2) << text(info);
    EXPECT_GT(figure(info, "stopTime"), 0) << text(info);
    EXPECT_TRUE(ids_in_both(info).empty()) << text(info);
    const auto profits = log_records(host(), m.strategy_id, "profitInfo");
    ASSERT_FALSE(profits.empty()) << "no profitInfo";
    EXPECT_EQ(profits.back().value("currency", Json()), "ETH") << text(profits.back());
    EXPECT_NEAR(figure(profits.back(), "gridProfit"), figure(info, "gridProfit"), 1e-9) << text(profits.back());
  }
}

TEST_F(FutureCoinGridStops, AStopWithoutTheCloseOutWithdrawsTheOrdersAndKeepsThePosition) {
  const Market m = eth_swap("cgstopkeep", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(m));
  const std::size_t orders_before = orders_of(exchange(), m).size();
  stop(m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), orders_before) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), HELD, 1e-9);
  const Json info = last_info(m);
  EXPECT_EQ(info.value("strategyStatus", Json()), "cancelSuccess") << text(info);
  EXPECT_EQ(figure(info, "nowPosition"), HELD) << text(info);
  EXPECT_EQ(figure(info, "finishNumber"), 0) << text(info);
}

// ---- pause and resume

TEST_F(FutureCoinGridStops, APauseCancelsNothingAndTheResumedGridBooksWhatFilledMeanwhile) {
  const Market m = eth_swap("cgpause", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(m));
  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", m.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }));
  EXPECT_TRUE(laid_out(m)) << "a pause cancels nothing: " << describe(exchange(), m);

  // The buy at 2100 fills while the grid sleeps; the resumed grid sells it one step up.
  move(m, 2099);
  const std::size_t placements = orders_of(exchange(), m).size();
  from = host().frame_count();
  const Json resumed = send(command("start", m.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  ASSERT_TRUE(eventually([&] { return open_sheets(m, "sell") == (std::multiset<std::pair<double, double>>{
                                                                      {2200, 13}, {2300, 13}, {2400, 13}}); }))
      << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), placements + 1) << "only the new sell: " << describe(exchange(), m);
  EXPECT_TRUE(reported_status(host(), m.strategy_id, "processRunning", from));
  EXPECT_NEAR(net_position(m), HELD + 13, 1e-9);
}

// ---- the reset

TEST_F(FutureCoinGridStops, ARefusedResetChangesNothingAndAnAppliedOneTakesEffectAtTheNextPass) {
  const Market m = eth_swap("cgreset", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(m));
  struct Bad {
    const char* name;
    Json params;
    const char* msg_key;
  };
  const std::vector<Bad> bad = {
      {"loss above profit", Json{{"profitPrice", 2250}, {"lossPrice", 2300}}, "gridProfitLessThanLossError"},
      {"close flag as a number", Json{{"profitPrice", 2160}, {"sellWhenStopped", 1}}, "sellWhenStopped"},
      {"negative order limit", Json{{"profitPrice", 2160}, {"limitOrderNumber", -1}}, "limitOrderNumber"},
      {"unknown trigger", Json{{"profitPrice", 2160}, {"triggerType", "eq"}}, "triggerType"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const Json answer = send(command("reset", m.strategy_id, b.params));
    EXPECT_NE(answer.value("success", Json()), true) << text(answer);
    EXPECT_NE(text(answer).find(b.msg_key), std::string::npos) << text(answer);
  }
  // None of them set the take-profit at 2160: the price passes it and the grid trades on.
  std::size_t from = host().frame_count();
  move(m, 2170);
  const Json later = wait_record(host(), m.strategy_id, "gridInfo", [](const Json&) { return true; }, from, 8000ms);
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", from)) << text(later);
  EXPECT_TRUE(laid_out(m)) << describe(exchange(), m);

  // Applied, the take-profit and the close-out flag reach the report and the next pass.
  from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"profitPrice", 2250}, {"sellWhenStopped", "1"}}));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  const Json shown = wait_record(host(), m.strategy_id, "gridInfo",
                                 [](const Json& r) { return figure(r, "profitPrice") == 2250; }, from);
  ASSERT_FALSE(shown.is_null()) << "no gridInfo with the new take-profit";
  EXPECT_EQ(shown.value("sellWhenStopped", Json()), "1") << text(shown);
  const std::size_t orders_before = orders_of(exchange(), m).size();
  from = host().frame_count();
  move(m, 2260);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
  ended(m);
  EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "profitSuccess") << text(last_info(m));
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  EXPECT_NEAR(sold_since(m, orders_before), HELD, 1e-9) << describe(exchange(), m);
}

// A reset that limits the grid to two open orders keeps the nearest level of
// each side working and withdraws the others; as the price moves, the window
// moves with it.
TEST_F(FutureCoinGridStops, AResetOrderLimitKeepsOnlyTheNearestLevelOfEachSideWorking) {
  const Market m = eth_swap("cgwindow", 2150);
  ASSERT_NO_FATAL_FAILURE(long_grid(m));
  const std::size_t from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"limitOrderNumber", 2}}));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), m, "buy") == Prices{2100} && open_prices(exchange(), m, "sell") == Prices{2300};
  })) << describe(exchange(), m);
  const Json shown = wait_record(host(), m.strategy_id, "gridInfo",
                                 [](const Json& r) { return r.value("limitOrderNumber", Json()) == "2"; }, from);
  EXPECT_FALSE(shown.is_null()) << "no gridInfo with the new limit";
  EXPECT_NEAR(net_position(m), HELD, 1e-9);

  // The buy at 2100 fills: its sell at 2200 is now the nearest, the sell at
  // 2300 is withdrawn, and the level at 2000 buys again.
  move(m, 2099);
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), m, "buy") == Prices{2000} && open_prices(exchange(), m, "sell") == Prices{2200};
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), HELD + 13, 1e-9);
}

// ---- take-profit and stop-loss

// A suite of its own: the take-profit reads the pair's candles of every
// minute the engine keeps, so no earlier case's prices may reach its bounds.
// Each case raises the bound above every price the ones before it showed.
class FutureCoinGridTriggers : public FutureCoinGridStops {};

TEST_F(FutureCoinGridTriggers, ATakeProfitOrStopLossSeenInThePriceATradeOrACandleStopsTheGridAsStarted) {
  struct Case {
    const char* key;
    Json params;
    Evidence evidence;
    double shown;
    const char* status;
    bool closed;
    const char* warning;
    double bound;
  };
  const std::vector<Case> cases = {
      {"cgtplast", {{"profitPrice", 2250}, {"sellWhenStopped", "1"}}, Evidence::last, 2255, "profitSuccess", true, "profit", 2250},
      // One trade through the take-profit between two at the last price.
      {"cgtptrade", {{"profitPrice", 2280}, {"sellWhenStopped", "1"}}, Evidence::trade, 2290, "profitSuccess", true, "profit", 2280},
      // Only the exchange's candle shows it.
      {"cgtpcandle", {{"profitPrice", 2320}, {"sellWhenStopped", "0"}}, Evidence::candle, 2330, "profitSuccess", false, "profit", 2320},
      {"cgsllast", {{"lossPrice", 1950}, {"sellWhenStopped", "0"}}, Evidence::last, 1940, "lossSuccess", false, "loss", 1950},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Market m = eth_swap(c.key, 2150);
    ASSERT_NO_FATAL_FAILURE(long_grid(m, c.params));
    const double held = net_position(m) + (c.evidence == Evidence::last && c.shown < 2000 ? 2 * 13 : 0);
    const std::size_t orders_before = orders_of(exchange(), m).size();
    const std::size_t from = host().frame_count();
    show_price(exchange(), m.identifier, c.evidence, c.shown);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
    ended(m);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    const Json info = last_info(m);
    EXPECT_EQ(info.value("strategyStatus", Json()), c.status) << text(info);
    if (c.closed) {
      EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
      EXPECT_NEAR(sold_since(m, orders_before), held, 1e-9) << describe(exchange(), m);
      EXPECT_EQ(figure(info, "nowPosition"), 0) << text(info);
    } else {
      // The stop-loss's way down bought at 2100 and 2000 too; the position stays.
      EXPECT_NEAR(net_position(m), held, 1e-9) << describe(exchange(), m);
      EXPECT_NEAR(figure(info, "nowPosition"), held, 1e-9) << text(info);
    }
    // The close warning names the bound that was hit.
    const auto warned = keyed_warnings(host(), m.strategy_id, "gridWarning", c.warning, from);
    ASSERT_EQ(warned.size(), 1u) << told(host(), m.strategy_id, from);
    EXPECT_EQ(warned[0].value("warningStatus", Json()), "success") << text(warned[0]);
    EXPECT_EQ(figure(warned[0].value("params", Json::object()), "price"), c.bound) << text(warned[0]);
    // The next case starts from the grid's price.
    exchange().set_price(COIN_SWAP, 2150);
  }
}

// A neutral grid at 2150 (14 sheets a level, buys at 2000 and 2100, sells
// at 2300 and 2400, nothing held) stops at either bound of its stop-loss
// band, and after as many rounds of its two middle levels as it was given.
// The bounds lie beyond every price the case before showed.
TEST_F(FutureCoinGridTriggers, ANeutralGridStopsAtItsLossBandOrAfterItsCountOfMiddleRounds) {
  struct Case {
    const char* key;
    Json params;
    std::vector<double> path;  // last prices, each awaited until the grid has traded it
    const char* status;
    double held;  // sheets held after the stop
    double bound;  // the bound the close warning names; 0: none
  };
  const std::vector<Case> cases = {
      {"cgbandup", {{"maxLossPrice", 2350}, {"sellWhenStopped", "1"}}, {2360}, "lossSuccess", 0, 2350},
      {"cgbanddown", {{"minLossPrice", 1900}, {"sellWhenStopped", "0"}}, {1890}, "lossSuccess", 28, 1900},
      // The short middle level sells at 2300 and buys back at 2200: one round.
      {"cgcount", {{"profitNumber", 1}, {"sellWhenStopped", "1"}}, {2301, 2199}, "profitSuccess", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Market m = eth_swap(c.key, 2150);
    start(m, coin_params(m, "neutral", 2150, c.params));
    ASSERT_TRUE(eventually([&] {
      return open_prices(exchange(), m, "buy") == Prices{2000, 2100} && open_prices(exchange(), m, "sell") == Prices{2300, 2400};
    })) << describe(exchange(), m);
    const std::size_t from = host().frame_count();
    for (std::size_t i = 0; i < c.path.size(); ++i) {
      // Near the next price first, filling nothing.
      ASSERT_TRUE(settle(m, c.path[i] > 2150 ? 2290 : 2201)) << text(last_info(m));
      move(m, c.path[i]);
      if (i + 1 == c.path.size()) break;
      // The watched level must be seen open by a pass before it closes: the
      // count's state in the record turns to the short side once one has.
      ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{2000, 2100, 2200}; }))
          << describe(exchange(), m);
      ASSERT_TRUE(record_shows(m, [](const Json& r) { return r.value("profitState", Json()) == "s"; }))
          << text(last_info(m));
    }
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }));
    ended(m);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), c.held, 1e-9) << describe(exchange(), m);
    const Json info = last_info(m);
    EXPECT_EQ(info.value("strategyStatus", Json()), c.status) << text(info);
    EXPECT_NEAR(figure(info, "nowPosition"), c.held, 1e-9) << text(info);
    const auto warned = keyed_warnings(host(), m.strategy_id, "gridWarning", c.bound > 0 ? "loss" : "profit", from);
    ASSERT_EQ(warned.size(), 1u) << told(host(), m.strategy_id, from);
    if (c.bound > 0) {
      EXPECT_EQ(figure(warned[0].value("params", Json::object()), "price"), c.bound) << text(warned[0]);
    } else {
      EXPECT_EQ(figure(info, "profitNowNumber"), 1) << text(info);
      EXPECT_EQ(figure(info, "finishNumber"), 1) << text(info);
    }
    exchange().set_price(COIN_SWAP, 2150);
  }
}

}  // namespace
