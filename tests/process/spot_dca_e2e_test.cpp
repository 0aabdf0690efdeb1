// The spot DCA through the real engine binary on the simulated exchange: the
// host starts it with "dca", the engine's own Binance spot data-access object
// places, checks and cancels its orders there, and the prices reach it
// through the data-server double while the test moves them. Here: a whole
// round, the start trigger, the stop, pause and resume, and the exit rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "support/spot_dca_e2e.h"

// The strategy's parameters, the engines and the readers of the records.
using namespace support::spot_dca_e2e;

namespace {

// ---- a round

TEST_F(SpotDcaEndToEnd, ARoundBuysAtMarketAveragesDownSellsAtItsTakeProfitAndWaitsBeforeTheNext) {
  constexpr int OPEN_INTERVAL = 5;
  const Market m = market("round", 100);
  start(m, dca_params(m, Json{{"openInterval", OPEN_INTERVAL}}));

  // The first buy goes out at market for its quote value, and the host hears of it.
  const SimOrder first = round_laid_out(m);
  EXPECT_EQ(first.type, "market");
  EXPECT_EQ(first.quote_amount, 100);
  EXPECT_EQ(first.filled, 1);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u);
  const Json trigger = wait_record(host(), m.strategy_id, "dcaTriggerInfo", [](const Json&) { return true; });
  ASSERT_FALSE(trigger.is_null()) << "no dcaTriggerInfo";
  EXPECT_EQ(trigger.value("status", Json()), "success");
  EXPECT_EQ(trigger.value("message_type", Json()), "openOrderSuccess");
  EXPECT_EQ(trigger.value("identifier", Json()), m.identifier);
  EXPECT_EQ(trigger.value("order_type", Json()), "long");
  EXPECT_EQ(figure(trigger, "usdt_amount"), 100);
  EXPECT_EQ(figure(trigger, "group_id"), 1);

  // The take-profit sells the whole position, less the fee the buy paid in
  // coin; of the ladder's three levels only two rest at once.
  const SimOrder take_profit = *open_sell(m);
  EXPECT_EQ(take_profit.type, "limit");
  EXPECT_DOUBLE_EQ(take_profit.amount, sellable(coins(m)));
  EXPECT_EQ(placed_at(exchange(), m, "buy", 94), 0);

  // The buy at 98 fills: the take-profit moves to the new average plus 1%
  // for the whole position, and the window takes in the level at 94.
  std::size_t from = host().frame_count();
  move(m, 97.9);
  const double level_amount = std::floor(100 / 98.0 * 1000) / 1000;
  const double average = cents((100 + 98 * level_amount) / (1 + level_amount));
  const double repriced = cents(average * 1.01);
  ASSERT_TRUE(eventually([&] {
    const auto sell = open_sell(m);
    return sell && sell->price == repriced && open_prices(exchange(), m, "buy") == Prices{94, 96};
  })) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(open_sell(m)->amount, sellable(coins(m)));
  EXPECT_FALSE(exchange().order(take_profit.id)->is_open());
  const Json averaged = wait_round(m, [](const Json& r) { return !is_empty_map(r.value("dca", Json())); }, from);
  ASSERT_FALSE(averaged.is_null()) << "no dcaOrders with the ladder's fill";
  EXPECT_EQ(figure(averaged, "number"), 1);
  EXPECT_EQ(figure(averaged["first"], "price"), 100);
  EXPECT_EQ(averaged["first"].value("side", Json()), "bid");
  EXPECT_EQ(averaged["first"].value("op", Json()), "open");
  ASSERT_TRUE(averaged["dca"].contains("1")) << text(averaged);
  EXPECT_EQ(figure(averaged["dca"]["1"], "price"), 98);
  EXPECT_EQ(figure(averaged["dca"]["1"], "amount"), level_amount);

  // The take-profit fills: the round is booked and reported, its ladder cancelled.
  from = host().frame_count();
  const SimOrder last_take_profit = *open_sell(m);
  move(m, repriced + 0.5);
  const Json closed = wait_close(m, "profit", from);
  ASSERT_FALSE(closed.is_null()) << "no dcaOrders closing the round";
  EXPECT_EQ(figure(closed, "number"), 1);
  EXPECT_EQ(figure(closed["close"], "price"), repriced);
  EXPECT_EQ(figure(closed["close"], "amount"), last_take_profit.amount);
  const SimOrder sold = *exchange().order(last_take_profit.id);
  EXPECT_NEAR(figure(closed["close"], "trade"), sold.cost, 1e-6);
  EXPECT_NEAR(figure(closed["close"], "fee"), -sold.fee, 1e-6) << "the fee a sale pays in USDT";
  EXPECT_EQ(closed["close"].value("side", Json()), "ask");
  EXPECT_EQ(closed["close"].value("op", Json()), "close");
  EXPECT_FALSE(is_empty_map(closed.value("first", Json()))) << text(closed);
  EXPECT_TRUE(closed["dca"].contains("1")) << text(closed);
  const double win = figure(closed, "win");
  // Bought for 100 + 99.96, sold 1% above the average less the fees.
  EXPECT_GT(win, 0);
  EXPECT_LT(win, 0.01 * (100 + 98 * level_amount));
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m, true).empty(); })) << describe(exchange(), m);
  const Json profit = wait_frame(host(), m.strategy_id, "log", "profitInfo",
                                 [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(profit.is_null()) << "no profitInfo after the round";
  EXPECT_NEAR(figure(profit, "dcaProfit"), win, 1e-6);
  EXPECT_EQ(profit.value("currency", Json()), "USDT");
  const Json info = wait_record(host(), m.strategy_id, "dcaInfo",
                                [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(info.is_null()) << "no dcaInfo after the round";
  EXPECT_EQ(figure(info, "openIndex"), 2);
  EXPECT_EQ(figure(info, "dcaIndex"), 0);
  EXPECT_EQ(info.value("orderProfitId", Json()), "");

  // The next round's first buy waits for the pause between rounds.
  ASSERT_TRUE(eventually([&] { return placed(m, "buy", "market").size() == 2; })) << describe(exchange(), m);
  const std::int64_t round_end = exchange().order(last_take_profit.id)->finish_time;
  // The round's end is kept in whole seconds.
  EXPECT_GE(placed(m, "buy", "market").back().timestamp - round_end, (OPEN_INTERVAL - 1) * 1000);
}

// ---- the start trigger

TEST_F(SpotDcaEndToEnd, ATriggerBelowThePriceHoldsTheFirstBuyUntilThePriceHasFallenToIt) {
  const Market m = market("trig", 100);
  const Market stopped = market("trigstop", 100);
  start(m, dca_params(m, Json{{"triggerType", "lt"}, {"triggerPrice", 98}}));
  start(stopped, dca_params(stopped, Json{{"triggerType", "lt"}, {"triggerPrice", 98}}));
  const Json waiting = wait_record(host(), m.strategy_id, "dcaInfo",
                                   [](const Json& r) { return r.value("isTriggered", Json()) == "0"; });
  EXPECT_FALSE(waiting.is_null()) << text(last_info(m));
  ASSERT_TRUE(eventually([&] { return !reported_states(m).empty(); }));
  EXPECT_EQ(reported_states(m).front(), "waitTrigger");
  // Passes come every few hundred milliseconds: a few seconds at 100 are many passes.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  EXPECT_TRUE(warnings(m, "trigger").empty());
  // A strategy stopped before its trigger ends as cancelled without having traded.
  const std::size_t stopped_from = host().frame_count();
  stop(stopped);
  EXPECT_EQ(final_state(stopped, stopped_from), "canceled");
  EXPECT_TRUE(orders_of(exchange(), stopped).empty()) << describe(exchange(), stopped);

  const std::size_t from = host().frame_count();
  move(m, 97.5);
  ASSERT_TRUE(eventually([&] { return !warnings(m, "trigger", from).empty(); })) << "no trigger warning";
  const Json warning = warnings(m, "trigger", from).front();
  EXPECT_EQ(warning.value("warningStatus", Json()), "success");
  EXPECT_EQ(warning["params"].value("dbKey", Json()), m.identifier);
  EXPECT_EQ(warning["params"].value("dcaType", Json()), "long");
  ASSERT_TRUE(eventually([&] {
    const auto states = reported_states(m, from);
    return std::find(states.begin(), states.end(), "running") != states.end();
  })) << "no start response once triggered";
  ASSERT_TRUE(eventually([&] { return placed(m, "buy", "market").size() == 1; })) << describe(exchange(), m);
  const Json info = wait_record(host(), m.strategy_id, "dcaInfo",
                                [](const Json& r) { return r.value("isTriggered", Json()) == "1"; }, from);
  EXPECT_FALSE(info.is_null()) << text(last_info(m));
}

// ---- the stop

TEST_F(SpotDcaEndToEnd, AStopCancelsTheRoundsOrdersAndSellsThePositionOnlyWhenAsked) {
  struct Case {
    const char* name;
    Json stop_params;
    bool sold;
  };
  const std::vector<Case> cases = {
      {"keep", Json::object(), false},
      {"sell", Json{{"sellWhenStopped", "1"}}, true},
      {"sellnum", Json{{"sellWhenStopped", 1}}, true},
  };
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("stop") + c.name, 100));
    start(markets.back());
  }
  for (const Market& m : markets) round_laid_out(m);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    const double before = coins(m);
    const double held = sellable(before);
    ASSERT_GT(held, 0) << cases[i].name;
    const std::size_t from = host().frame_count();
    stop(m, cases[i].stop_params);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
    EXPECT_EQ(final_state(m, from), "cancelSuccess") << cases[i].name;
    const auto sells = placed(m, "sell", "market");
    if (cases[i].sold) {
      EXPECT_EQ(sells.size(), 1u) << cases[i].name << ": " << describe(exchange(), m);
      EXPECT_LT(coins(m), 0.001) << cases[i].name;
      const Json closed = wait_close(m, "exit", from);
      ASSERT_FALSE(closed.is_null()) << cases[i].name << ": no dcaOrders with the sale";
      EXPECT_EQ(figure(closed["close"], "amount"), held) << cases[i].name;
    } else {
      EXPECT_TRUE(sells.empty()) << cases[i].name << ": " << describe(exchange(), m);
      EXPECT_EQ(coins(m), before) << cases[i].name;
    }
  }
}

// ---- pause and resume

TEST_F(SpotDcaEndToEnd, APauseCancelsNothingAndTheResumedRoundBooksTheFillsMadeMeanwhile) {
  const Market m = market("pause", 100);
  start(m);
  round_laid_out(m);
  const SimOrder take_profit = *open_sell(m);
  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", m.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }));
  EXPECT_EQ(open_prices(exchange(), m, "buy"), (Prices{96, 98})) << describe(exchange(), m);
  EXPECT_TRUE(exchange().order(take_profit.id)->is_open());

  // The buy at 98 fills while the strategy sleeps; nothing moves until it is resumed.
  move(m, 97.9);
  const std::size_t placements = orders_of(exchange(), m).size();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(orders_of(exchange(), m).size(), placements) << describe(exchange(), m);

  from = host().frame_count();
  const Json resumed = send(command("start", m.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  const double level_amount = std::floor(100 / 98.0 * 1000) / 1000;
  const double repriced = cents(cents((100 + 98 * level_amount) / (1 + level_amount)) * 1.01);
  ASSERT_TRUE(eventually([&] {
    const auto sell = open_sell(m);
    return sell && sell->price == repriced && open_prices(exchange(), m, "buy") == Prices{94, 96};
  })) << describe(exchange(), m);
  // The new take-profit and the level at 94; nothing bought twice.
  EXPECT_EQ(orders_of(exchange(), m).size(), placements + 2) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u);
  EXPECT_TRUE(reported_status(host(), m.strategy_id, "processRunning", from));
  const Json booked = wait_round(m, [](const Json& r) { return r.value("dca", Json()).contains("1"); }, from);
  EXPECT_FALSE(booked.is_null()) << "no dcaOrders with the fill made during the pause";
}

// ---- the exit rules

// One ladder level at 90, out of the way of the exit rules' prices.
Json exit_params(const Market& m, Json extra) {
  extra["priceRatio"] = 0.1;
  extra["dcaNumber"] = 1;
  return dca_params(m, std::move(extra));
}

TEST_F(SpotDcaEndToEnd, AStopLossSellsThePositionAndEndsTheStrategyOnlyWithLossExit) {
  struct Case {
    const char* name;
    const char* loss_exit;
    bool ends;
  };
  const std::vector<Case> cases = {{"lossexit", "1", true}, {"lossgoon", "0", false}};
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    start(markets.back(), exit_params(markets.back(), Json{{"lossRatio", 0.05}, {"lossExit", c.loss_exit}}));
  }
  for (const Market& m : markets) round_laid_out(m, Prices{90});
  std::vector<double> held;
  std::vector<std::size_t> froms;
  for (const Market& m : markets) {
    held.push_back(sellable(coins(m)));
    froms.push_back(host().frame_count());
    // The stop-loss lies 5% under the average of 100.
    move(m, 94);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    const Json closed = wait_close(m, "loss", froms[i]);
    ASSERT_FALSE(closed.is_null()) << cases[i].name << ": no dcaOrders with the stop-loss sale";
    EXPECT_EQ(figure(closed["close"], "amount"), held[i]) << cases[i].name;
    EXPECT_LT(figure(closed, "win"), 0) << cases[i].name;
    EXPECT_FALSE(placed(m, "sell", "market").empty()) << cases[i].name << ": a stop-loss sells at market";
    if (cases[i].ends) {
      EXPECT_EQ(wait_end(m, froms[i]), "lossSuccess") << cases[i].name;
      EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
      EXPECT_LT(coins(m), 0.001) << cases[i].name;
      ASSERT_EQ(warnings(m, "loss", froms[i]).size(), 1u) << cases[i].name;
      EXPECT_EQ(warnings(m, "loss", froms[i]).front().value("warningStatus", Json()), "fail");
      EXPECT_EQ(placed(m, "buy", "market").size(), 1u) << cases[i].name << ": no round after the exit";
    } else {
      // The strategy runs on: the next round buys at 94.
      EXPECT_TRUE(eventually([&] { return placed(m, "buy", "market").size() == 2; }))
          << cases[i].name << ": " << describe(exchange(), m);
      EXPECT_EQ(final_state(m), "") << cases[i].name;
      EXPECT_TRUE(warnings(m, "loss").empty()) << cases[i].name;
    }
  }
}

TEST_F(SpotDcaEndToEnd, APositionHeldPastTheMaximumIsSoldAndTheNextRoundFollows) {
  const Market m = market("hold", 100);
  start(m, exit_params(m, Json{{"maxHoldPeriod", 4}}));
  // The hold may run out before the ladder's first check: the take-profit is what the round must have.
  ASSERT_TRUE(eventually([&] { return open_sell(m).has_value(); })) << describe(exchange(), m);
  const SimOrder take_profit = *open_sell(m);
  EXPECT_EQ(take_profit.price, 101);
  const double held = sellable(coins(m));
  const Json closed = wait_close(m, "maxHoldPeriod");
  ASSERT_FALSE(closed.is_null()) << "no dcaOrders with the sale: " << describe(exchange(), m);
  EXPECT_EQ(figure(closed, "number"), 1);
  EXPECT_EQ(figure(closed["close"], "amount"), held);
  EXPECT_FALSE(exchange().order(take_profit.id)->is_open());
  // The strategy runs on: a new round buys again.
  ASSERT_TRUE(eventually([&] { return placed(m, "buy", "market").size() >= 2; })) << describe(exchange(), m);
  EXPECT_EQ(final_state(m), "");
}

TEST_F(SpotDcaEndToEnd, ATerminateRuleSellsWhatIsHeldAndEndsTheStrategyAsFinished) {
  struct Case {
    const char* name;
    Json params;
    double price;           // the price that fires the rule
    const char* close_type;  // how the round's sale is booked
  };
  const std::vector<Case> cases = {
      {"termup", {{"terminateConditionType", "price_up"}, {"terminateTriggerPrice", 100.5}}, 100.6, "priceTerminate"},
      {"termdown", {{"terminateConditionType", "price_down"}, {"terminateTriggerPrice", 97}}, 96.9, "priceTerminate"},
      {"termcycle", {{"terminateConditionType", "current_cycle_end"}}, 101.5, "profit"},
  };
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    start(markets.back(), exit_params(markets.back(), c.params));
  }
  for (const Market& m : markets) round_laid_out(m, Prices{90});
  std::vector<std::size_t> froms;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    froms.push_back(host().frame_count());
    move(markets[i], cases[i].price);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    EXPECT_EQ(wait_end(m, froms[i]), "finished") << cases[i].name;
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
    EXPECT_LT(coins(m), 0.001) << cases[i].name;
    EXPECT_FALSE(wait_close(m, cases[i].close_type, froms[i]).is_null()) << cases[i].name;
    EXPECT_EQ(placed(m, "buy", "market").size(), 1u) << cases[i].name << ": no round after the end";
  }
}

}  // namespace
