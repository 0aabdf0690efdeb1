// The spot DCA through the real engine binary when things go wrong or change
// under it: a live parameter change, a restart from the host's last status
// record, and the exchange losing an answer, leaving a cancelled order open,
// filling a market sell late or refusing requests for a while. Each case
// asserts what the account and the host end up with: nothing placed, sold or
// booked twice.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/spot_dca_e2e.h"

// The strategy's parameters, the engines and the readers of the records.
using namespace support::spot_dca_e2e;
using support::TestHost;

namespace {

// Waits for `reports` more profit reports of the strategy: one comes every
// few passes of its main loop, so the wait spans ten passes or so.
bool passes_go_by(const TestHost& host, const Market& m, std::size_t reports = 3) {
  const std::size_t from = host.frame_count();
  return eventually([&] { return log_records(host, m.strategy_id, "profitInfo", from).size() >= reports; });
}

// The take-profit after the ladder's buy at 98 filled, with `profit_ratio`
// over the new average.
double take_profit_after_98(double profit_ratio) {
  const double level_amount = std::floor(100 / 98.0 * 1000) / 1000;
  const double average = cents((100 + 98 * level_amount) / (1 + level_amount));
  return cents(average * (1 + profit_ratio));
}

class SpotDcaFaults : public SpotDcaEndToEnd {
 protected:
  // The price falls through the ladder's buy at 98: the take-profit moves to
  // the new average plus `profit_ratio` for the whole position, and the
  // window takes in the level at 94. False when that did not come in time.
  bool averages_down_at_98(const Market& m, double profit_ratio) {
    move(m, 97.9);
    const double repriced = take_profit_after_98(profit_ratio);
    return eventually([&] {
      const auto sell = open_sell(m);
      return sell && sell->price == repriced && open_prices(exchange(), m, "buy") == Prices{94, 96} &&
             sell->amount == sellable(coins(m));
    });
  }
};

// ---- the live parameter change

TEST_F(SpotDcaFaults, ANewProfitRatioLeavesTheRestingTakeProfitAndPricesTheNextOne) {
  const Market m = market("reratio", 100);
  start(m);
  round_laid_out(m);
  const SimOrder resting = *open_sell(m);

  std::size_t from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"profitRatio", 0.03}}));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  const Json pushed = wait_record(host(), m.strategy_id, "dcaInfo",
                                  [](const Json& r) { return figure(r, "profitRatio") == 0.03; }, from);
  ASSERT_FALSE(pushed.is_null()) << "no dcaInfo with the new ratio";
  EXPECT_TRUE(exchange().order(resting.id)->is_open()) << "the change re-prices nothing";
  EXPECT_EQ(open_sell(m)->id, resting.id);

  // The ladder's buy at 98 fills: the take-profit placed for it takes the new ratio.
  ASSERT_TRUE(averages_down_at_98(m, 0.03)) << describe(exchange(), m);
  EXPECT_FALSE(exchange().order(resting.id)->is_open());
}

TEST_F(SpotDcaFaults, GatingTheLadderBySignalsWithdrawsItsOrdersButKeepsItsLevels) {
  const Market m = market("regate", 100);
  start(m);
  round_laid_out(m);
  const SimOrder take_profit = *open_sell(m);
  const std::size_t placements = orders_of(exchange(), m).size();

  std::size_t from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"addSignalType", "macd"}}));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy").empty(); })) << describe(exchange(), m);
  EXPECT_TRUE(exchange().order(take_profit.id)->is_open()) << "the take-profit stays";

  // The levels stay in the strategy's state, free to be placed on a signal.
  const auto withdrawn = [](const Json& r) {
    const Json orders = decoded(r, "orders");
    int free_levels = 0;
    for (const auto& [key, entry] : orders.items()) {
      if (key != "profit" && entry.value("id", Json("")) == "") ++free_levels;
    }
    return r.value("addSignalType", Json()) == "macd" && free_levels == 3 && orders.contains("profit");
  };
  const Json info = wait_record(host(), m.strategy_id, "dcaInfo", withdrawn, from);
  ASSERT_FALSE(info.is_null()) << "no dcaInfo with the levels withdrawn: " << text(last_info(m));
  std::set<double> prices;
  const Json levels = decoded(info, "orders");
  for (const auto& [key, entry] : levels.items()) {
    if (key != "profit") prices.insert(figure(entry, "price"));
  }
  EXPECT_EQ(prices, (std::set<double>{94, 96, 98})) << text(info);

  // Without a signal the strategy runs on and places none of them again.
  ASSERT_TRUE(passes_go_by(host(), m));
  EXPECT_TRUE(open_prices(exchange(), m, "buy").empty()) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), placements);
}

// ---- the restart

TEST_F(SpotDcaFaults, ARestartFromTheLastStatusRecordGoesOnWithTheRoundAndPlacesNothingTwice) {
  const Market m = market("restart", 100);
  // An engine of the case's own, which the case ends as a crash would; the
  // host hands the last record back as the parameters.
  Restarted restarted = restart_after_crash(m, dca_params(m), "e2e-dca-restart", [&] { round_laid_out(m); });
  ASSERT_TRUE(restarted.engine);
  TestHost* second = restarted.engine.get();
  const std::vector<SimOrder>& resting = restarted.resting;
  const std::size_t placements = restarted.placements;
  const Json picked_up = wait_record(*second, m.strategy_id, "dcaInfo", [](const Json& r) {
    return figure(r, "openIndex") == 1 && figure(r, "finishNumber") == 0;
  });
  ASSERT_FALSE(picked_up.is_null()) << "no dcaInfo from the restarted strategy";
  // It follows the orders it had: passes later it has placed nothing.
  ASSERT_TRUE(passes_go_by(*second, m));
  EXPECT_EQ(orders_of(exchange(), m).size(), placements) << describe(exchange(), m);
  for (const SimOrder& order : resting) EXPECT_TRUE(exchange().order(order.id)->is_open()) << describe(exchange(), m);

  // The round goes on: the buy at 98 fills and the take-profit moves once.
  ASSERT_TRUE(averages_down_at_98(m, 0.01)) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u);
  EXPECT_EQ(placed(m, "sell", "limit").size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 98), 1);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 94), 1);
  const Json stopped = second->send_command(command("stop", m.strategy_id)).value_or(Json());
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop"); }));
}

// ---- the exchange failing

TEST_F(SpotDcaFaults, AFirstBuyWhoseAnswerIsLostIsFoundByItsClientIdAndNotPlacedAgain) {
  const Market m = market("lostbuy", 100);
  // The buy is carried out but its answer never reaches the relay, which
  // gives up on it; the lookups by its client id are refused for a while
  // before they find it.
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOrders"});
  start(m);
  const SimOrder first = round_laid_out(m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(first.quote_amount, 100);
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  const Json booked = wait_round(m, [&](const Json& r) { return figure(r["first"], "price") == 100; });
  ASSERT_FALSE(booked.is_null()) << "no dcaOrders with the first buy";
  EXPECT_EQ(figure(booked["first"], "amount"), first.filled);
  EXPECT_TRUE(failures_spent(exchange()));
}

TEST_F(SpotDcaFaults, AFirstBuyThatFillsLateIsBookedOnceItFillsAndOnlyThenSold) {
  const Market m = market("latebuy", 100);
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.fill_delay = 2500ms;
  exchange().inject(late);
  start(m);
  // Answered open, the buy holds the round until it fills; then the round lays out as usual.
  const SimOrder first = round_laid_out(m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(placed(m, "sell", "limit").size(), 1u) << "no take-profit before the fill: " << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(open_sell(m)->amount, sellable(coins(m)));
  const Json booked = wait_round(m, [&](const Json& r) { return figure(r["first"], "price") == 100; });
  ASSERT_FALSE(booked.is_null()) << "no dcaOrders with the first buy";
  EXPECT_EQ(figure(booked["first"], "amount"), first.filled);
  EXPECT_EQ(figure(last_info(m), "totalAmount"), first.filled) << text(last_info(m));
}

TEST_F(SpotDcaFaults, ALadderOrderThatACancelLeavesOpenIsCancelledAgainAndTheRoundEndsOnce) {
  const Market m = market("leftopen", 100);
  // A long pause between rounds keeps the next round's orders out of the count.
  start(m, dca_params(m, Json{{"openInterval", 600}}));
  round_laid_out(m);
  const std::vector<SimOrder> ladder = [&] {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m, true)) {
      if (order.side == "buy") out.push_back(order);
    }
    return out;
  }();
  ASSERT_EQ(ladder.size(), 2u);
  // Cancels taken but not carried out: more than the ladder's two, so one
  // meets a cancel the strategy asks again.
  SimFailure stays = failure(SimFault::cancel_leaves_open, "cancelOrder");
  stays.times = 3;
  exchange().inject(stays);

  const std::size_t from = host().frame_count();
  move(m, 101.5);
  const Json closed = wait_close(m, "profit", from);
  ASSERT_FALSE(closed.is_null()) << "no dcaOrders closing the round";
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m, true).empty(); })) << describe(exchange(), m);
  int asked_again = 0;
  for (const SimOrder& order : ladder) {
    EXPECT_EQ(exchange().order(order.id)->state, "canceled");
    if (exchange().order(order.id)->cancel_requests > 1) ++asked_again;
  }
  EXPECT_GE(asked_again, 1) << "an order a cancel left open is cancelled again";
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const Json info = wait_record(host(), m.strategy_id, "dcaInfo",
                                [](const Json& r) { return figure(r, "finishNumber") >= 1; }, from);
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(figure(info, "finishNumber"), 1);
  EXPECT_EQ(figure(info, "openIndex"), 2);
  EXPECT_EQ(figure(last_info(m), "finishNumber"), 1) << "the round ends once";
}

TEST_F(SpotDcaFaults, ASellOutOnStopWhoseMarketSellFillsLateIsBookedOnce) {
  const Market m = market("latesell", 100);
  start(m);
  round_laid_out(m);
  const double held = coins(m);
  SimFailure late = failure(SimFault::late_fill, "createOrder");
  late.fill_delay = 2500ms;
  exchange().inject(late);

  const std::size_t from = host().frame_count();
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  const auto sells = placed(m, "sell", "market");
  ASSERT_EQ(sells.size(), 1u) << "one market sell, however late it fills: " << describe(exchange(), m);
  const SimOrder sale = *exchange().order(sells[0].id);
  EXPECT_EQ(sale.state, "closed");
  EXPECT_DOUBLE_EQ(sale.filled, sellable(held));
  EXPECT_GE(sale.cancel_requests, 1) << "the sale was withdrawn before it filled";
  EXPECT_LT(coins(m), 0.001);
  EXPECT_EQ(exchange().pending_failures(), 0u);

  const Json exit = wait_close(m, "exit", from);
  ASSERT_FALSE(exit.is_null()) << "no dcaOrders booking the sale";
  EXPECT_EQ(figure(exit["close"], "amount"), sale.filled) << text(exit);
  EXPECT_EQ(final_state(m, from), "cancelSuccess");
}

// The stop's market sell is carried out but its answer never reaches the
// relay and the lookups that would find it are refused for a while: the
// exit finds the sale, so the position is sold once and booked once.
TEST_F(SpotDcaFaults, ASellOutOnStopWhoseAnswerIsLostIsSoldOnceAndBookedOnce) {
  const Market m = market("lostsell", 100);
  start(m);
  round_laid_out(m);
  const double held = coins(m);
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOrders"});

  const std::size_t from = host().frame_count();
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  const auto sells = placed(m, "sell", "market");
  ASSERT_EQ(sells.size(), 1u) << "one market sell, however long the exchange kept quiet: " << describe(exchange(), m);
  EXPECT_FALSE(sells[0].client_id.empty());
  EXPECT_EQ(sells[0].state, "closed");
  EXPECT_DOUBLE_EQ(sells[0].filled, sellable(held));
  EXPECT_LT(coins(m), 0.001);
  EXPECT_TRUE(failures_spent(exchange()));

  const Json exit = wait_close(m, "exit", from);
  ASSERT_FALSE(exit.is_null()) << "no dcaOrders booking the sale: " << told(host(), m.strategy_id, from);
  EXPECT_EQ(figure(exit["close"], "amount"), sells[0].filled) << text(exit);
  // However often the round record goes out, it books the one sale.
  for (const Json& round : records(host(), m.strategy_id, "dcaOrders", from)) {
    if (round.value("closeType", Json()) != "exit" || is_empty_map(round.value("close", Json()))) continue;
    EXPECT_EQ(figure(round["close"], "amount"), sells[0].filled) << text(round);
  }
  EXPECT_EQ(final_state(m, from), "cancelSuccess");
}

TEST_F(SpotDcaFaults, PlacementsRefusedWithTooManyRequestsGoOutOnceWhenTakenAgain) {
  const Market m = market("limited", 100);
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = 3;
  // The first buy is refused three times before it goes out.
  exchange().inject(limited);
  const int asked_at_start = exchange().asked("createOrder");
  start(m);
  round_laid_out(m);
  EXPECT_EQ(placed(m, "buy", "market").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder") - asked_at_start, 3 + 4) << "three refusals, then the buy, sell and ladder";

  // The buy at 98 fills; the take-profit placed for it is refused three
  // times, then goes out once, and the level the window takes in follows.
  const SimOrder take_profit = *open_sell(m);
  exchange().inject(limited);
  ASSERT_TRUE(averages_down_at_98(m, 0.01)) << describe(exchange(), m);
  EXPECT_FALSE(exchange().order(take_profit.id)->is_open());
  EXPECT_EQ(placed(m, "sell", "limit").size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 94), 1);
  EXPECT_EQ(exchange().pending_failures(), 0u);
}

}  // namespace
