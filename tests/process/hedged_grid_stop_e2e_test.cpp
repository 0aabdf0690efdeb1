// The hedged grid through the real engine binary: its stops (with and
// without the close-out of both legs), the pause, the start trigger, the
// take-profit, the range warning, and a restart by a new engine from the
// last status record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/hedged_grid_e2e.h"

using namespace support::hedged_grid_e2e;

namespace {

class HedgedGridStopEndToEnd : public HedgedGridEndToEnd {
 protected:
  // From the layout at 1950: one cycle opens a short of the level's amount
  // at 2000 and the level buys at 1900 again, so the grid holds the coin of
  // one level on spot and its short on the perpetual. Run it under
  // ASSERT_NO_FATAL_FAILURE.
  void one_hedged_level(const HedgedMarket& h) {
    ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
    Json turned;
    ASSERT_NO_FATAL_FAILURE(buy_1900_turns_to_short(h, turned));
    const std::size_t from = host().frame_count();
    ASSERT_NO_FATAL_FAILURE(short_fills_at_1950(h));
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "buy") == Prices{1800, 1900}; }))
        << describe_both(exchange(), h);
    ASSERT_FALSE(wait_info(h, [](const Json& r) { return figure(r, "finishNumber") == 1; }, from).is_null())
        << text(last_info(h));
  }
};

// The close-out: the buys go, the coin is sold at market on spot while the
// short is bought back at market on the perpetual, and the record shows
// both legs empty with their profits booked.
TEST_F(HedgedGridStopEndToEnd, AStopThatSellsClosesBothLegsAtOnceAndBooksThem) {
  const HedgedMarket h = hedged("stopsell", 1950);
  ASSERT_NO_FATAL_FAILURE(one_hedged_level(h));
  const double coin = exchange().balance(h.spot.coin, h.key()).total;
  ASSERT_GT(coin, 0.127);
  const std::size_t spot_before = orders_of(exchange(), h.spot).size();
  const std::size_t future_before = orders_of(exchange(), h.future).size();
  const double index_before = figure(last_info(h), "orderIndex");
  const std::size_t from = host().frame_count();
  stop(h.spot, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), h.spot, true).empty()) << describe_both(exchange(), h);
  EXPECT_TRUE(orders_of(exchange(), h.future, true).empty()) << describe_both(exchange(), h);
  const auto spot_all = orders_of(exchange(), h.spot);
  const auto future_all = orders_of(exchange(), h.future);
  ASSERT_EQ(spot_all.size(), spot_before + 1) << describe_both(exchange(), h);
  ASSERT_EQ(future_all.size(), future_before + 1) << describe_both(exchange(), h);
  const SimOrder& sale = spot_all.back();
  EXPECT_EQ(sale.side, "sell");
  EXPECT_EQ(sale.type, "market");
  EXPECT_NEAR(sale.filled, coin, 0.0001) << "all the coin, to the spot step";
  const SimOrder& buy_back = future_all.back();
  EXPECT_EQ(buy_back.side, "buy");
  EXPECT_EQ(buy_back.position_side, "short");
  EXPECT_GE(buy_back.price, 1950) << "priced to trade at once";
  EXPECT_EQ(buy_back.filled, GRID_AMOUNT);
  // Both ran at once: neither waited for the other to finish.
  EXPECT_LE(std::max(sale.timestamp, buy_back.timestamp) - std::min(sale.timestamp, buy_back.timestamp), 5000);
  EXPECT_EQ(short_held(exchange(), h), 0);
  EXPECT_LT(exchange().balance(h.spot.coin, h.key()).total, 0.0001);

  const Json info = last_record(host(), h.strategy_id(), INFO, from);
  ASSERT_FALSE(info.is_null()) << "no record of the close-out";
  for (const char* leg_name : {"spot", "future"}) {
    EXPECT_EQ(level_figure(json_member(info, leg_name), "open_amount"), 0) << leg_name << ": " << text(info);
    EXPECT_EQ(level_figure(json_member(info, leg_name), "open_trade"), 0) << leg_name << ": " << text(info);
  }
  // The sale at about 1950 of coin bought at 1900, the buy-back at about
  // 1950 of a short sold at 2000: each leg's profit is booked.
  EXPECT_GT(figure(info, "spotProfit"), 0) << text(info);
  EXPECT_GT(figure(info, "futureProfit"), 0) << text(info);
  const auto reports = records(host(), h.strategy_id(), ORDER_INFO, from);
  EXPECT_FALSE(reports.empty()) << "the levels' bookings of the close-out";
  // The one cycle ended before the stop, so no level holds a buy: the whole
  // sale and the whole buy-back are one remainder record of profit 0, under
  // a fresh id. The level the cycle re-keyed holds the counter's own key, and
  // with its buy cancelled unfilled it stays in the book: the counter moves
  // on first.
  const auto remainder = std::find_if(reports.begin(), reports.end(),
                                      [](const Json& r) { return figure(r, "futureBidFinishAmount") > 0; });
  ASSERT_NE(remainder, reports.end()) << "no remainder record";
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const Json& r) { return figure(r, "futureBidFinishAmount") > 0; }),
            1);
  EXPECT_EQ(figure(*remainder, "futureBidFinishAmount"), GRID_AMOUNT) << text(*remainder);
  EXPECT_NEAR(figure(*remainder, "futureBidFinishTrade"), buy_back.cost, 1e-6) << text(*remainder);
  EXPECT_NEAR(figure(*remainder, "spotAskFinishAmount"), sale.filled, 1e-9) << text(*remainder);
  EXPECT_NEAR(figure(*remainder, "spotAskFinishTrade"), sale.cost, 1e-6) << text(*remainder);
  EXPECT_EQ(figure(*remainder, "win"), 0) << text(*remainder);
  EXPECT_EQ(remainder->value("state", Json()), "0") << text(*remainder);
  const std::string remainder_id = remainder->value("id", std::string());
  EXPECT_EQ(level_ids(info).count(std::to_string(static_cast<long long>(index_before))), 1u) << text(info);
  EXPECT_EQ(remainder_id, std::to_string(static_cast<long long>(index_before) + 1)) << text(*remainder);
  EXPECT_EQ(figure(info, "orderIndex"), index_before + 1) << text(info);
  EXPECT_EQ(level_ids(info).count(remainder_id), 0u) << remainder_id << ": " << text(info);
  for (const Json& level : levels_of(info)) {
    EXPECT_NE(level.value("id", Json()), remainder->value("id", Json())) << text(level);
  }
}

// Without the sell-out the coin and the short stay as they are and only the
// grid's orders go; a pause before it cancels nothing.
TEST_F(HedgedGridStopEndToEnd, APauseCancelsNothingAndAStopWithoutTheSellOutSellsNothing) {
  struct Case {
    const char* name;
    Json stop_params;
  };
  const std::vector<Case> cases{{"keep", Json::object()}, {"keepzero", Json{{"sellWhenStopped", "0"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgedMarket h = hedged(std::string("stop") + c.name, 1950);
    ASSERT_NO_FATAL_FAILURE(one_hedged_level(h));
    const double coin = exchange().balance(h.spot.coin, h.key()).total;

    std::size_t from = host().frame_count();
    send_taken(host(), command("pause", h.strategy_id()));
    ASSERT_TRUE(eventually([&] { return reported_status(host(), h.strategy_id(), "processPaused", from); }));
    EXPECT_EQ(open_prices(exchange(), h.spot, "buy"), (Prices{1800, 1900})) << describe_both(exchange(), h);
    from = host().frame_count();
    send_taken(host(), command("start", h.strategy_id()));
    ASSERT_TRUE(eventually([&] { return reported_status(host(), h.strategy_id(), "processRunning", from); }));

    const std::size_t spot_before = orders_of(exchange(), h.spot).size();
    const std::size_t future_before = orders_of(exchange(), h.future).size();
    stop(h.spot, c.stop_params);
    EXPECT_TRUE(orders_of(exchange(), h.spot, true).empty()) << describe_both(exchange(), h);
    EXPECT_EQ(orders_of(exchange(), h.spot).size(), spot_before) << describe_both(exchange(), h);
    EXPECT_EQ(orders_of(exchange(), h.future).size(), future_before) << describe_both(exchange(), h);
    EXPECT_EQ(exchange().balance(h.spot.coin, h.key()).total, coin);
    EXPECT_EQ(short_held(exchange(), h), GRID_AMOUNT);
  }
}

// A start trigger below the price waits, placing nothing, for a price or a
// candle newer than the grid's creation; a take-profit met only by a candle
// from before the creation does not stop the grid, one met afterwards does.
TEST_F(HedgedGridStopEndToEnd, TheTriggerAndTheTakeProfitActOnlyOnPricesNewerThanTheCreation) {
  const HedgedMarket waiting = hedged("trigwait", 1950);
  const HedgedMarket profit = hedged("trigprofit", 1950);
  // A candle is stamped with its minute's first second, and the grid counts
  // a candle of the second it was created in as its own: the old candles are
  // laid a minute back on the exchange's clock, so that none shares a second
  // with a creation, and the clock then runs past where it stood.
  exchange().advance_clock(-std::chrono::minutes(1));
  // Candles of a minute before either grid exists: one at 1890, one at 2160.
  exchange().trade_unseen(waiting.spot.identifier, 1890);
  exchange().trade_unseen(profit.spot.identifier, 2160);
  exchange().trade_unseen(profit.future.identifier, 2160);
  into_next_minute(exchange());
  into_next_minute(exchange());
  start_grid(waiting, Json{{"triggerType", "lt"}, {"triggerPrice", 1900}});
  start_grid(profit, Json{{"profitPrice", 2150}});

  ASSERT_TRUE(eventually([&] { return laid_out_at_1950(profit); })) << describe_both(exchange(), profit);
  const Json held = wait_info(waiting, [](const Json& r) {
    return r.value("isTriggered", Json()) == "0" && r.value("strategyStatus", Json()) == "waitTrigger";
  });
  EXPECT_FALSE(held.is_null()) << text(last_info(waiting));
  EXPECT_TRUE(orders_of(exchange(), waiting.spot).empty()) << describe_both(exchange(), waiting);
  EXPECT_FALSE(reported_status(host(), profit.strategy_id(), "processStop")) << "stopped on a candle from before";

  // Now the trigger's price: the grid lays out.
  move_both(waiting, 1895);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), waiting.spot, "buy").count(1800) == 1; }))
      << describe_both(exchange(), waiting);
  EXPECT_FALSE(wait_info(waiting, [](const Json& r) { return r.value("isTriggered", Json()) == "1"; }).is_null());

  // And the take-profit's: the grid stops by itself with its status.
  const std::size_t from = host().frame_count();
  move_both(profit, 2160);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), profit.strategy_id(), "processStop", from); }))
      << told(host(), profit.strategy_id(), from);
  ended(profit.spot);
  const Json info = wait_info(profit, [](const Json& r) {
    return r.value("strategyStatus", Json()) == "profitSuccess";
  }, from);
  EXPECT_FALSE(info.is_null()) << text(last_info(profit));
  EXPECT_TRUE(orders_of(exchange(), profit.spot, true).empty()) << describe_both(exchange(), profit);
}

// A live reset: each bad value is refused and changes nothing; clearing the
// trigger of a grid that waits for it starts the grid; the record that
// follows carries the new settings at once.
TEST_F(HedgedGridStopEndToEnd, AResetRefusesBadValuesAndAClearedTriggerStartsAWaitingGrid) {
  const HedgedMarket h = hedged("reset", 1950);
  start_grid(h, Json{{"triggerType", "gt"}, {"triggerPrice", 2500}});
  ASSERT_FALSE(wait_info(h, [](const Json& r) { return r.value("strategyStatus", Json()) == "waitTrigger"; }).is_null())
      << text(last_info(h));
  struct Refused {
    const char* name;
    Json params;
    int code;
    const char* msg;
  };
  const std::vector<Refused> refused{
      {"type", Json{{"triggerType", "eq"}}, 10016, "参数triggerType有误"},
      {"price", Json{{"triggerType", "lt"}, {"triggerPrice", 0}}, 10016, "参数triggerPrice有误"},
      {"profitloss", Json{{"profitPrice", 2300}, {"lossPrice", 2300}}, 10029, "止盈价格需要大于止损价格"},
      {"sell", Json{{"sellWhenStopped", "2"}}, 10016, "参数sellWhenStopped有误"},
      {"limit", Json{{"limitOrderNumber", -1}}, 10016, "参数limitOrderNumber有误"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    const Json answer = send(command("reset", h.strategy_id(), c.params));
    EXPECT_NE(answer.value("success", Json()), true) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), c.msg) << text(answer);
  }
  EXPECT_TRUE(orders_of(exchange(), h.spot).empty()) << describe_both(exchange(), h);

  // No trigger any more: the grid runs at once, with the other settings reset alongside.
  const std::size_t from = host().frame_count();
  const Json answer = send(command("reset", h.strategy_id(),
                                   Json{{"triggerType", ""}, {"sellWhenStopped", "1"}, {"limitOrderNumber", 4}}));
  EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  const Json reset = wait_info(h, [](const Json& r) { return r.value("sellWhenStopped", Json()) == "1"; }, from);
  ASSERT_FALSE(reset.is_null()) << text(last_info(h));
  EXPECT_EQ(reset.value("triggerType", Json()), "") << text(reset);
  EXPECT_EQ(reset.value("limitOrderNumber", Json()), "4") << text(reset);
  ASSERT_TRUE(eventually([&] { return laid_out_at_1950(h); })) << describe_both(exchange(), h);
  EXPECT_FALSE(wait_info(h, [](const Json& r) {
    return r.value("isTriggered", Json()) == "1" && r.value("strategyStatus", Json()) == "running";
  }, from).is_null()) << text(last_info(h));
}

// An engine and exchange of their own, the exchange's clock 31 minutes ahead:
// the grid, started above its range, has been out for longer than the half
// hour the warning waits; it warns once for that excursion, and a new one
// is not warned before its own half hour.
TEST_F(HedgedGridStopEndToEnd, APriceOutsideTheRangeForHalfAnHourIsWarnedOncePerExcursion) {
  SimExchange own;
  SimPriceFeed feed(own);
  Publisher publisher(own, feed);
  const HedgedMarket h = open_hedged(own, publisher, "limit", 2250);
  own.advance_clock(std::chrono::minutes(31));
  auto engine = engine_running(own, feed, "e2e-hedged-grid-limit",
                               hedged_command("strategy", h.strategy_id(), hedged_params(h)));
  ASSERT_TRUE(engine);
  const auto limit_warnings = [&] {
    std::vector<Json> out;
    for (const Json& w : frames_of(*engine, h.strategy_id(), "warning", WARNING)) {
      const std::string key = w.value("warningKey", std::string());
      if (key == "gridUpLimitWarn" || key == "gridDownLimitWarn") out.push_back(w);
    }
    return out;
  };
  constexpr auto WATCH = std::chrono::milliseconds(240000);
  ASSERT_TRUE(eventually([&] { return !limit_warnings().empty(); }, WATCH)) << told(*engine, h.strategy_id());
  const Json warned = limit_warnings().front();
  EXPECT_EQ(warned.value("warningKey", Json()), "gridUpLimitWarn") << text(warned);
  EXPECT_EQ(warned.value("warningStatus", Json()), "success") << text(warned);

  std::size_t from = engine->frame_count();
  own.set_price(h.spot.identifier, 2000);
  own.set_price(h.future.identifier, 2000);
  ASSERT_TRUE(eventually([&] { return !keyed_logs(*engine, h.strategy_id(), "gridPriceNormal", from).empty(); }, WATCH))
      << told(*engine, h.strategy_id(), from);
  from = engine->frame_count();
  own.set_price(h.spot.identifier, 2260);
  own.set_price(h.future.identifier, 2260);
  // The watch's look at the new excursion writes where the price stands and warns nothing yet.
  ASSERT_TRUE(eventually([&] { return !keyed_logs(*engine, h.strategy_id(), "gridUpLimitWarn", from).empty(); }, WATCH))
      << told(*engine, h.strategy_id(), from);
  EXPECT_EQ(limit_warnings().size(), 1u) << told(*engine, h.strategy_id());
  EXPECT_TRUE(stopped_on(*engine, h.strategy_id(), hedged_command("stop", h.strategy_id())));
}

// A new engine given the last record of a paused grid whose level at 1900
// has its short sell open: the levels and their ids stay, no start-up probe
// or funds check runs, the first funding read cancels nothing, and nothing
// is placed twice; the short fills once and the level starts over. So too
// when funding has fallen to 0 meanwhile: a rate of 0 has no wrong leg, and
// the sell already open through the short stays where it is.
TEST_F(HedgedGridStopEndToEnd, ANewEngineGivenTheLastRecordKeepsTheLevelsAndPlacesNothingTwice) {
  struct Case {
    const char* name;
    std::optional<double> funding_at_restart;  // none: as it was
  };
  const std::vector<Case> cases = {{"restart", std::nullopt}, {"restartzero", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgedMarket h = hedged(c.name, 1950);
    Json saved;
    {
      auto first = engine_running(exchange(), *feed_, std::string("e2e-hedged-") + c.name + "-first",
                                  hedged_command("strategy", h.strategy_id(), hedged_params(h)));
      ASSERT_TRUE(first);
      ASSERT_TRUE(eventually([&] { return laid_out_at_1950(h); })) << describe_both(exchange(), h);
      move_both(h, 1890);
      ASSERT_TRUE(eventually([&] {
        return open_placed(exchange(), h.future) ==
               std::multiset<Placed>{{"sell", "short", "limit", 2000, GRID_AMOUNT}};
      })) << describe_both(exchange(), h);
      const std::size_t from = first->frame_count();
      send_taken(*first, hedged_command("pause", h.strategy_id()));
      ASSERT_TRUE(eventually([&] { return reported_status(*first, h.strategy_id(), "processPaused", from); }));
      saved = last_record(*first, h.strategy_id(), INFO);
      ASSERT_FALSE(saved.is_null());
      first->kill_engine();
    }
    ASSERT_EQ(levels_of(saved).size(), 4u) << text(saved);
    if (c.funding_at_restart) exchange().set_funding(h.future.identifier, *c.funding_at_restart);
    const std::size_t spot_orders = orders_of(exchange(), h.spot).size();
    const std::size_t future_orders = orders_of(exchange(), h.future).size();
    const int cancels = exchange().asked("cancelOrder");
    const int rate_reads = exchange().asked("getFundRatio");

    Json params = saved;
    for (const char* key : {"method", "strategy_id", "strategy_type"}) params.erase(key);
    auto second = engine_running(exchange(), *feed_, std::string("e2e-hedged-") + c.name + "-second",
                                 hedged_command("strategy", h.strategy_id(), params));
    ASSERT_TRUE(second);
    // Two funding reads and more: the orders stand as they stood.
    ASSERT_TRUE(eventually([&] { return exchange().asked("getFundRatio") >= rate_reads + 2; }));
    EXPECT_EQ(exchange().asked("cancelOrder"), cancels) << "a probe or a cancel by the restored grid";
    EXPECT_EQ(orders_of(exchange(), h.spot).size(), spot_orders) << describe_both(exchange(), h);
    EXPECT_EQ(orders_of(exchange(), h.future).size(), future_orders) << describe_both(exchange(), h);

    // The short fills once; the level books it under its saved id and starts over.
    const std::size_t from = second->frame_count();
    ASSERT_NO_FATAL_FAILURE(short_fills_at_1950(h, second.get()));
    const Json closed = wait_record(*second, h.strategy_id(), ORDER_INFO,
                                    [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
    ASSERT_FALSE(closed.is_null()) << describe_both(exchange(), h);
    EXPECT_EQ(level_ids(saved).count(closed.value("id", std::string())), 1u) << text(closed);
    EXPECT_EQ(short_held(exchange(), h), GRID_AMOUNT);
    EXPECT_EQ(orders_of(exchange(), h.future).size(), future_orders) << describe_both(exchange(), h);
    const Json info = wait_record(*second, h.strategy_id(), INFO,
                                  [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
    ASSERT_FALSE(info.is_null());
    std::set<std::string> kept = level_ids(saved);
    kept.erase(closed.value("id", std::string()));
    for (const std::string& id : kept) EXPECT_EQ(level_ids(info).count(id), 1u) << id << ": " << text(info);
    // The status record travels back as it came: the levels read as they were saved.
    EXPECT_EQ(json_member(info, "spot").value("identifier", Json()), h.spot.identifier);
    EXPECT_TRUE(stopped_on(*second, h.strategy_id(), hedged_command("stop", h.strategy_id())));
  }
}

}  // namespace
