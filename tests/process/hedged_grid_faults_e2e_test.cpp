// The hedged grid through the real engine binary while the exchange
// misbehaves: a lost answer on the perpetual's sell, a sell the account's
// position mode refuses, a sell refused until the leverage changes, a cancel
// that leaves its order open, fill queries refused as too many, and a spot
// remainder too small to sell while funding is 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hedged_grid_e2e.h"

using namespace support::hedged_grid_e2e;

namespace {

using HedgedGridFaultsEndToEnd = HedgedGridEndToEnd;

// The perpetual's sell is carried out but its answer is lost: the grid finds
// it by its client id and keeps it as the level's one short; it places no
// second one, and the fill opens the short once.
TEST_F(HedgedGridFaultsEndToEnd, ALostAnswerOnThePerpetualsSellGivesOneShort) {
  const HedgedMarket h = hedged("lostsell", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  // The layout's placements are over once its record is out.
  ASSERT_FALSE(wait_info(h, [](const Json& r) { return levels_of(r).size() == 4; }).is_null());
  lose_create_answer(exchange(), std::chrono::milliseconds(0), {});
  const int lookups = exchange().asked("getOrderByClientId");
  move_both(h, 1890);
  ASSERT_TRUE(failures_spent(exchange())) << describe_both(exchange(), h);
  ASSERT_EQ(orders_of(exchange(), h.future).size(), 1u) << describe_both(exchange(), h);
  const SimOrder sell = orders_of(exchange(), h.future).front();
  EXPECT_EQ(sell.side, "sell");
  EXPECT_EQ(sell.position_side, "short");
  EXPECT_EQ(sell.price, 2000);
  EXPECT_EQ(sell.amount, GRID_AMOUNT);
  // The level holds the order the exchange has, by its id.
  const Json info = wait_info(h, [&](const Json& r) {
    const Json level = level_at(r, 1900);
    return level.is_object() && level.value("f_aid", std::string()) == std::to_string(sell.id);
  }, 0, std::chrono::milliseconds(90000));
  EXPECT_FALSE(info.is_null()) << text(last_info(h)) << " / " << describe_both(exchange(), h);
  EXPECT_GT(exchange().asked("getOrderByClientId"), lookups);
  EXPECT_EQ(orders_of(exchange(), h.future).size(), 1u) << describe_both(exchange(), h);
  ASSERT_NO_FATAL_FAILURE(short_fills_at_1950(h));
  ASSERT_TRUE(eventually([&] { return figure(last_info(h), "finishNumber") == 1; })) << text(last_info(h));
  EXPECT_EQ(short_held(exchange(), h), GRID_AMOUNT);
  EXPECT_EQ(orders_of(exchange(), h.future).size(), 1u) << describe_both(exchange(), h);
}

// The perpetual's sell refused because the account's position mode does not
// fit it: the host is warned to adjust the account's mode and the grid
// pauses, placing nothing more and cancelling nothing.
TEST_F(HedgedGridFaultsEndToEnd, APerpetualOrderRefusedForTheAccountsModeWarnsAndPauses) {
  const HedgedMarket h = hedged("acctmode", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  ASSERT_FALSE(wait_info(h, [](const Json& r) { return levels_of(r).size() == 4; }).is_null());
  SimFailure mode = failure(SimFault::refused, "createOrder");
  mode.refusal_code = 11002;
  mode.message = "Order's position side does not match user's setting.";
  exchange().inject(mode);
  const std::size_t from = host().frame_count();
  move_both(h, 1890);
  const auto warned = [&] { return keyed_warnings(host(), h.strategy_id(), WARNING, "adjustAccountMode", from); };
  ASSERT_TRUE(eventually([&] { return !warned().empty(); })) << describe_both(exchange(), h);
  const Json warning = warned().front();
  EXPECT_EQ(warning.value("warningStatus", Json()), "fail") << text(warning);
  EXPECT_TRUE(warning.value("params", Json::object()).contains("dbKey")) << text(warning);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), h.strategy_id(), "processPaused", from); }))
      << describe_both(exchange(), h);
  EXPECT_TRUE(orders_of(exchange(), h.future).empty()) << describe_both(exchange(), h);
  // The buy at 1800 still rests: the pause cancelled nothing.
  EXPECT_EQ(open_prices(exchange(), h.spot, "buy"), Prices{1800}) << describe_both(exchange(), h);
  EXPECT_EQ(warned().size(), 1u);
}

// The perpetual's sell refused until the leverage changes: the perpetual's
// order object raises the short side's leverage to the pair's highest, once,
// and the grid goes on: the next try opens the level's one short.
TEST_F(HedgedGridFaultsEndToEnd, AShortRefusedForItsLeverageRaisesItOnceAndTheGridGoesOn) {
  const HedgedMarket h = hedged("lever", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  ASSERT_FALSE(wait_info(h, [](const Json& r) { return levels_of(r).size() == 4; }).is_null());
  const int adjusted_before = exchange().asked("adjustLeverage");
  SimFailure refused = failure(SimFault::refused, "createOrder");
  refused.refusal_code = 10025;
  refused.signed_fields = {{"positionSide", "SHORT"}, {"side", "SELL"}};
  refused.api_key_id = h.key();
  exchange().inject(refused);
  Json turned;
  ASSERT_NO_FATAL_FAILURE(buy_1900_turns_to_short(h, turned));
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(exchange().asked("adjustLeverage") - adjusted_before, 1);
  EXPECT_EQ(exchange().leverage(h.future.identifier, h.key()), exchange().pair(h.future.identifier)->leverage_max);
  // One short, and the grid still runs with its buy at 1800.
  EXPECT_EQ(orders_of(exchange(), h.future).size(), 1u) << describe_both(exchange(), h);
  EXPECT_EQ(open_prices(exchange(), h.spot, "buy"), Prices{1800}) << describe_both(exchange(), h);
  EXPECT_FALSE(reported_status(host(), h.strategy_id(), "processPaused"));
  EXPECT_FALSE(reported_status(host(), h.strategy_id(), "processStop"));
}

// A cancel the exchange answers as done while the order stays open: the
// stop does not take it for gone, and no order of the grid is left open.
TEST_F(HedgedGridFaultsEndToEnd, ACancelThatLeavesTheOrderOpenIsNotTakenForDone) {
  const HedgedMarket h = hedged("cancelopen", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  exchange().inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));
  stop(h.spot);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_TRUE(eventually([&] { return orders_of(exchange(), h.spot, true).empty(); })) << describe_both(exchange(), h);
  int asked_twice = 0;
  for (const SimOrder& order : orders_of(exchange(), h.spot)) asked_twice += order.cancel_requests >= 2 ? 1 : 0;
  EXPECT_EQ(asked_twice, 1) << "the order the first cancel left open is cancelled again";
}

// Fill queries refused as too many for a while: the fill is booked once,
// when a query comes through, and the level turns to its one short.
TEST_F(HedgedGridFaultsEndToEnd, FillQueriesRefusedAsTooManyBookTheFillOnce) {
  const HedgedMarket h = hedged("toomany", 1950);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  SimFailure busy = failure(SimFault::too_many_requests, "getOrder");
  busy.times = 3;
  exchange().inject(busy);
  const std::size_t from = host().frame_count();
  Json turned;
  ASSERT_NO_FATAL_FAILURE(buy_1900_turns_to_short(h, turned));
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const auto turns = records(host(), h.strategy_id(), ORDER_INFO, from);
  const auto count = std::count_if(turns.begin(), turns.end(), [](const Json& r) {
    return r.value("state", Json()) == "1" && figure(r, "spotBidPrice") == 1900;
  });
  EXPECT_EQ(count, 1) << "the fill booked once";
  EXPECT_EQ(orders_of(exchange(), h.future).size(), 1u) << describe_both(exchange(), h);
  EXPECT_EQ(open_prices(exchange(), h.spot, "buy"), (Prices{1800})) << describe_both(exchange(), h);
}

// Funding 0: a spot sell the venue ends part-filled leaves a remainder below
// the minimum order of either leg. The level completes, carries the coin it
// could not sell (at its buy price) instead of booking it as lost, and sells
// it with its next sell.
TEST_F(HedgedGridFaultsEndToEnd, ARemainderNoLegCanTakeIsCarriedAndSoldWithTheNextSell) {
  HedgedAccount account;
  account.funding_rate = 0;
  const HedgedMarket h = hedged("carry", 1950, account);
  ASSERT_NO_FATAL_FAILURE(laid_out_grid(h));
  move_both(h, 1890);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "sell") == Prices{2000}; }))
      << describe_both(exchange(), h);
  const SimOrder sell = open_order_at(exchange(), h.spot, "sell", 2000);
  EXPECT_EQ(sell.amount, 0.1278);
  EXPECT_TRUE(orders_of(exchange(), h.future).empty()) << describe_both(exchange(), h);
  // Back above the level's buy, so that the buy placed at the completion rests.
  move_both(h, 1950);
  // 0.1258 trades and the venue lets the rest go: 0.002 coin, 4 USDT at 2000.
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(exchange().fill_order(sell.id, 0.1258));
  exchange().cancel(h.key(), sell.id);
  // The trade shows in the candles; a sell the market never reached is looked at only every 120 s.
  exchange().trade_spike(h.spot.identifier, 2000);
  const Json closed = wait_record(host(), h.strategy_id(), ORDER_INFO,
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from, 150000ms);
  ASSERT_FALSE(closed.is_null()) << describe_both(exchange(), h);
  const Json info = wait_info(h, [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(h));
  const Json level = level_at(info, 1900);
  ASSERT_TRUE(level.is_object()) << text(info);
  EXPECT_NEAR(level_figure(level, "s_ala"), 0.002, 0.0002) << text(level);
  EXPECT_NEAR(level_figure(level, "s_alt"), level_figure(level, "s_ala") * 1900, 1e-6) << text(level);
  // The win counts the carried coin at its cost: about what 0.1258 earned, not 4 USDT less.
  EXPECT_GT(figure(closed, "win"), 0) << text(closed);
  EXPECT_TRUE(orders_of(exchange(), h.future).empty()) << describe_both(exchange(), h);

  // The next cycle buys the level's amount less the carried coin, and its
  // sell takes the carried coin with what it bought: 0.126 less its fee
  // (0.1258) and the 0.002 carried.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "buy") == Prices{1800, 1900}; }))
      << describe_both(exchange(), h);
  EXPECT_EQ(open_order_at(exchange(), h.spot, "buy", 1900).amount, 0.126) << describe_both(exchange(), h);
  move_both(h, 1890);
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), h.spot, "sell") == Prices{2000}; }))
      << describe_both(exchange(), h);
  EXPECT_EQ(open_order_at(exchange(), h.spot, "sell", 2000).amount, 0.1278) << describe_both(exchange(), h);
}

}  // namespace
