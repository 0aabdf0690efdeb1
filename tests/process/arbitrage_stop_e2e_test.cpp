// The spread arbitrage of the engine binary stopped, paused and traded by
// hand: a stop that sells closes both legs (the perpetual reduce-only), one
// that does not keeps them; a paused strategy opens nothing until it is
// resumed; the host's "closePosition" trades one leg, which the balance
// check reports as an imbalance and, once evened out, as balanced again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbStops : public ArbEndToEnd {
 protected:
  // Both legs opened for about 500 USDT each and booked; `other_way` names
  // the spot pair primary.
  void open_both(const Legs& l, bool other_way = false) {
    exchange().set_price(l.swap.identifier, 102);
    Json params = cycle_params(l);
    if (other_way) params = named_the_other_way(cycle_params(l, Json{{"openRatio", -0.01}, {"closeRatio", -0.005}}));
    start(l, params);
    ASSERT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
    ASSERT_FALSE(
        wait_info(l, [&](const Json& r) { return books_holdings(r, short_size(l), coins(l), other_way); }).is_null())
        << holdings(l) << " booked " << text(last_info(l));
  }
};

TEST_F(ArbStops, AStopSellsBothLegsOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    Json stop_params;
    bool closes;
    bool other_way;  // the spot pair named primary
  };
  const std::vector<Case> cases = {
      {"arbsell", Json{{"sellWhenStopped", "1"}}, true, false},
      {"arbsellother", Json{{"sellWhenStopped", "1"}}, true, true},
      {"arbkeep", Json{{"sellWhenStopped", "0"}}, false, false},
      {"arbplain", Json::object(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = legs(c.name, 100);
    open_both(l, c.other_way);
    const double opened_short = short_size(l);
    const double opened_coins = coins(l);
    const std::size_t swap_orders = orders_of(exchange(), l.swap).size();
    const std::size_t spot_orders = orders_of(exchange(), l.spot).size();
    stop(l, c.stop_params);
    EXPECT_TRUE(orders_of(exchange(), l.swap, true).empty()) << holdings(l);
    EXPECT_TRUE(orders_of(exchange(), l.spot, true).empty()) << holdings(l);
    if (!c.closes) {
      EXPECT_EQ(short_size(l), opened_short) << holdings(l);
      EXPECT_EQ(coins(l), opened_coins) << holdings(l);
      EXPECT_EQ(orders_of(exchange(), l.swap).size(), swap_orders);
      EXPECT_EQ(orders_of(exchange(), l.spot).size(), spot_orders);
      continue;
    }
    EXPECT_TRUE(flat(l)) << holdings(l);
    const std::vector<SimOrder> swap_all = orders_of(exchange(), l.swap);
    ASSERT_EQ(swap_all.size(), swap_orders + 1) << holdings(l);
    EXPECT_EQ(swap_all.back().side, "buy");
    EXPECT_TRUE(swap_all.back().reduce_only) << "the perpetual is bought back reduce-only";
    const std::vector<SimOrder> spot_all = orders_of(exchange(), l.spot);
    ASSERT_EQ(spot_all.size(), spot_orders + 1) << holdings(l);
    EXPECT_EQ(spot_all.back().side, "sell");
  }
}

// A stop while the perpetual's maker leg rests part-filled: the maker order
// is withdrawn and, the spread still holding, the leg's remainder goes out
// as a taker so the round is whole; the spot leg hedges all of it. A stop
// that sells then closes both legs; one that does not keeps them hedged.
TEST_F(ArbStops, AStopWhileAMakerLegRestsPartFilledLeavesTheLegsHedged) {
  struct Case {
    const char* name;
    const char* sell_when_stopped;
  };
  const std::vector<Case> cases = {{"arbmakerstopsell", "1"}, {"arbmakerstopkeep", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = legs(c.name, 100);
    // The book apart from the last trade: the resting sell is filled only by hand.
    exchange().set_price(l.swap.identifier, 101.9);
    exchange().set_book(l.swap.identifier, 101.9, 102.1);
    start(l, arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", -0.5}, {"oneTrade", 1000}},
                        Json{{"priceType", "maker"}}));
    ASSERT_TRUE(eventually([&] { return orders_of(exchange(), l.swap, true).size() == 1; })) << holdings(l);
    const SimOrder maker = orders_of(exchange(), l.swap, true).front();
    ASSERT_TRUE(exchange().fill_order(maker.id, 20));
    stop(l, Json{{"sellWhenStopped", c.sell_when_stopped}});
    EXPECT_FALSE(exchange().order(maker.id)->is_open());
    EXPECT_TRUE(orders_of(exchange(), l.swap, true).empty()) << holdings(l);
    EXPECT_TRUE(orders_of(exchange(), l.spot, true).empty()) << holdings(l);
    if (std::string(c.sell_when_stopped) == "1") {
      EXPECT_TRUE(flat(l)) << holdings(l);
    } else {
      EXPECT_TRUE(both_worth(l, 500)) << holdings(l);
      const std::vector<SimOrder> swap_all = orders_of(exchange(), l.swap);
      ASSERT_EQ(swap_all.size(), 2u) << holdings(l);
      EXPECT_EQ(swap_all.back().type, "limit") << "the remainder as a taker: " << holdings(l);
      EXPECT_FALSE(wait_info(l, [&](const Json& r) { return books_holdings(r, short_size(l), coins(l)); }).is_null())
          << holdings(l) << " booked " << text(last_info(l));
    }
    exchange().clear_book(l.swap.identifier);
  }
}

TEST_F(ArbStops, APausedStrategyOpensNothingUntilItIsResumed) {
  const Legs l = legs("arbpause", 100);
  const Legs clock = start_clock("arbpauseclock");
  start(l, cycle_params(l));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());

  std::size_t from = host().frame_count();
  const Json paused = send(command("pause", l.spot.strategy_id));
  EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), l.spot.strategy_id, "processPaused", from); }));
  exchange().set_price(l.swap.identifier, 102);
  from = host().frame_count();
  ASSERT_TRUE(passes_go_by(clock, 5));
  EXPECT_TRUE(logs(l, "ratio", from).empty());
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty()) << holdings(l);
  EXPECT_TRUE(orders_of(exchange(), l.spot).empty()) << holdings(l);

  from = host().frame_count();
  const Json resumed = send(command("start", l.spot.strategy_id));
  EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
  EXPECT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  EXPECT_TRUE(reported_status(host(), l.spot.strategy_id, "processRunning", from));
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
  stop(clock);
}

TEST_F(ArbStops, AClosePositionThatCannotBeQueuedIsRefusedWithTheKeyAtFault) {
  const Legs l = legs("arbopbad", 100);
  start(l, arb_params(l));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());
  struct Case {
    Json op;
    const char* key;
  };
  const std::vector<Case> cases = {
      {Json{{"opIdentifier", "nope_usdt:binance"}, {"opSheet", 1}, {"orderSide", "ask"}}, "opIdentifier"},
      {Json{{"opSheet", 1}, {"orderSide", "ask"}}, "opIdentifier"},
      {Json{{"opIdentifier", l.spot.identifier}, {"opSheet", 0}, {"orderSide", "ask"}}, "opSheet"},
      {Json{{"opIdentifier", l.spot.identifier}, {"opSheet", "x"}, {"orderSide", "ask"}}, "opSheet"},
      {Json{{"opIdentifier", l.spot.identifier}, {"opSheet", 1}, {"orderSide", "sell"}}, "orderSide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.op));
    const Json answer = send(command("closePosition", l.spot.strategy_id, c.op));
    EXPECT_NE(answer.value("success", Json()), true) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
    EXPECT_NE(text(answer).find(c.key), std::string::npos) << text(answer);
  }
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  EXPECT_TRUE(orders_of(exchange(), l.spot).empty());
  stop(l);
}

// Selling a coin of the spot leg by hand leaves the perpetual short of more
// than the spot leg holds: the balance check names the perpetual, the side
// and the sheets that even it out, once; the host sends exactly that, and
// the check reports the legs balanced. The spread sits between the ratios
// meanwhile, so the strategy neither opens again nor closes.
TEST_F(ArbStops, AClosePositionOnOneLegIsReportedAsAnImbalanceUntilTheOtherFollows) {
  const Legs l = legs("arbophand", 100);
  open_both(l);
  exchange().set_price(l.swap.identifier, 100.8);
  const double held = coins(l);
  const double opened_short = short_size(l);
  std::size_t from = host().frame_count();
  const Json answer = send(command("closePosition", l.spot.strategy_id,
                                   Json{{"opIdentifier", l.spot.identifier}, {"opSheet", 1}, {"orderSide", "ask"}}));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  ASSERT_TRUE(eventually([&] { return std::abs(coins(l) - (held - 1)) < 1e-6; })) << holdings(l);
  const Json warned = wait_log(l, "arbPositionImbalance", from);
  ASSERT_FALSE(warned.is_null()) << text(last_info(l)) << " told " << told(l);
  const Json warning = warned.value("params", Json::object());
  EXPECT_EQ(warning.value("opIdentifier", Json()), l.swap.identifier) << text(warned);
  EXPECT_EQ(warning.value("orderSide", Json()), "bid") << text(warned);
  EXPECT_EQ(warning.value("orderOp", Json()), "close") << text(warned);
  // One coin is ten sheets.
  EXPECT_NEAR(figure(warning, "opSheet"), 10, 0.5) << text(warned);
  EXPECT_EQ(short_size(l), opened_short);

  from = host().frame_count();
  const Json follow = send(command("closePosition", l.spot.strategy_id,
                                   Json{{"opIdentifier", warning.value("opIdentifier", Json())},
                                        {"opSheet", warning.value("opSheet", Json())},
                                        {"orderSide", warning.value("orderSide", Json())}}));
  ASSERT_EQ(follow.value("success", Json()), true) << text(follow);
  ASSERT_FALSE(wait_log(l, "arbPositionBalance", from).is_null()) << holdings(l) << " " << text(last_info(l));
  EXPECT_NEAR(short_size(l), opened_short + figure(warning, "opSheet"), 1e-9) << holdings(l);
  EXPECT_TRUE(logs(l, "arbPositionImbalance", from).empty());
  // The status record, pushed at its own pace, books both manual orders.
  EXPECT_FALSE(wait_info(l, [&](const Json& r) { return books_holdings(r, short_size(l), coins(l)); }, from).is_null())
      << holdings(l) << " " << text(last_info(l));
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
}

}  // namespace
