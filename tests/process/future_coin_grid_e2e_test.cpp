// The coin-margined futures grid through the real engine binary on the
// simulated exchange: the host starts it with "gridOpen" on the COIN-M
// perpetual "ethswapusd:binance" (whole sheets of 10 USD, prices to 2
// places), the grid runner picks the coin grid, and its investment, margin
// and profit are in ETH. Here: the start refusals before any order, a long
// grid's layout and one round with its orders to the sheet, a short round, a
// neutral grid split at the last price, and a grid waiting for its trigger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::future_grid_e2e;

namespace {

using Sheets = std::multiset<std::pair<double, double>>;

// The coin one order of `sheets` sheets of 10 USD is worth at `price`.
double eth_of(double sheets, double price) { return sheets * 10 / price; }

// A fee at the taker's rate on both halves of a round of `sheets` between `low` and `high`.
double round_fees_at_most(double sheets, double low, double high) {
  return 0.0005 * (eth_of(sheets, low) + eth_of(sheets, high));
}

// ---- start refusals

// The grid of these cases is long at 2150 and valued at its buy prices 2300,
// 2200, 2100 and 2000, one sheet each at the least: 10/2300 + 10/2200 +
// 10/2100 + 10/2000 = 0.01865518 ETH, which an investment of 0.00373104 ETH
// carries at leverage 5; the refusal shows it rounded up to 6 places.
TEST_F(FutureCoinGridEndToEnd, AGridItCannotRunIsRefusedBeforeAnyOrder) {
  struct Case {
    const char* key;
    Json extra;  // a null value drops the parameter
    const char* msg_key;
    double eth = 1;  // the futures wallet
  };
  const std::vector<Case> cases = {
      {"cgequal", Json{{"maxPrice", 2000}}, "gridPriceLimitError"},
      {"cginverted", Json{{"maxPrice", 1900}}, "gridPriceLimitError"},
      {"cgnotrigger", Json{{"triggerType", nullptr}}, "params_error"},
      {"cgnocurrency", Json{{"initCurrency", 0}}, "params_error"},
      {"cgnoleverage", Json{{"leverage", 0}}, "params_error"},
      {"cgnomulti", Json{{"multiTrade", 0}}, "params_error"},
      {"cgsmall", Json{{"initCurrency", 0.003}}, "gridBalanceError"},
      {"cgpoor", Json{{"initCurrency", 0.5}}, "insufficientAssets", 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Market m = eth_swap(c.key, 2150, c.eth);
    const std::size_t from = host().frame_count();
    send(command("strategy", m.strategy_id, coin_params(m, "long", 2150, c.extra)));
    const Json end = support::strategy_e2e::end_report(host(), m.strategy_id, from);
    ASSERT_FALSE(end.is_null()) << "no end report";
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), c.msg_key) << text(end);
    if (std::string(c.msg_key) == "gridBalanceError") {
      const Json params = end.value("params", Json::object());
      EXPECT_NEAR(figure(params, "balance"), 0.003732, 1e-9) << text(end);
    }
    if (std::string(c.msg_key) == "insufficientAssets") {
      // Both figures in the margin coin: the investment against the free futures wallet.
      const Json params = end.value("params", Json::object());
      EXPECT_EQ(params.value("currency", Json()), "ETH") << text(end);
      EXPECT_NEAR(figure(params, "investment"), 0.5, 1e-9) << text(end);
      EXPECT_NEAR(figure(params, "free"), 0.1, 1e-9) << text(end);
    }
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  }
}

// ---- a long grid, to the sheet

// Long at 2150 with levels growing by 2 toward the bottom: weights 8, 4, 2
// and 1 on the buys at 2000, 2100, 2200 and 2300 need 80/2000 + 40/2100 +
// 20/2200 + 10/2300 = 0.07248636 ETH for one sheet on the smallest level,
// and 0.25 ETH (0.05 at leverage 5) carries 3 such sheets: 24, 12, 6 and 3.
// The levels above the price buy at once, capped at 2150 x 1.003; the
// others rest at their own prices.
TEST_F(FutureCoinGridEndToEnd, ALongGridLaysOutByWeightBooksARoundInEthAndRekeysTheLevel) {
  const Market m = eth_swap("cglong", 2150);
  start(m, coin_params(m, "long", 2150, Json{{"multiTrade", 2}}));
  ASSERT_TRUE(eventually([&] {
    return open_sheets(m, "buy") == Sheets{{2000, 24}, {2100, 12}} && open_sheets(m, "sell") == Sheets{{2300, 6}, {2400, 3}};
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 9, 1e-9) << describe(exchange(), m);
  // The two levels above the price bought at the cap, not at their own prices.
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2156.45), 2) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2200), 0) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2300), 0) << describe(exchange(), m);
  for (const SimOrder& order : orders_of(exchange(), m)) EXPECT_EQ(order.position_side, "both");

  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  EXPECT_EQ(layout.value("currency", Json()), "ETH") << text(layout);
  EXPECT_EQ(layout.value("orderType", Json()), "long");
  EXPECT_EQ(layout.value("strategyStatus", Json()), "running");
  EXPECT_EQ(figure(layout, "gridOpenSheet"), 3) << text(layout);
  EXPECT_EQ(figure(layout, "initCurrency"), 0.05) << text(layout);
  EXPECT_EQ(figure(layout, "multiTrade"), 2) << text(layout);
  std::multiset<std::pair<double, double>> spans;
  for (const Json& level : levels_of(layout)) {
    EXPECT_EQ(level.value("ot", std::string("l")), "l") << text(level);
    spans.insert({figure(level, "bp"), figure(level, "ap")});
  }
  EXPECT_EQ(spans, (Sheets{{2000, 2100}, {2100, 2200}, {2200, 2300}, {2300, 2400}})) << text(layout);

  // The buy at 2100 fills: the level sells its 12 sheets one step up.
  std::size_t from = host().frame_count();
  move(m, 2099);
  ASSERT_TRUE(eventually([&] { return open_sheets(m, "sell") == Sheets{{2200, 12}, {2300, 6}, {2400, 3}}; }))
      << describe(exchange(), m);
  const Json turned = wait_record(
      host(), m.strategy_id, "gridOrderInfo",
      [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "bidPrice") == 2100; }, from);
  ASSERT_FALSE(turned.is_null()) << "no order record of the buy at 2100";
  EXPECT_EQ(figure(turned, "bidAverage"), 2100) << text(turned);
  EXPECT_EQ(figure(turned, "bidFinishAmount"), 12) << text(turned);
  EXPECT_NEAR(figure(turned, "bidFinishTrade"), eth_of(12, 2100), 1e-8) << text(turned);
  EXPECT_EQ(figure(turned, "askPrice"), 2200) << text(turned);
  EXPECT_EQ(figure(turned, "askAmount"), 12) << text(turned);
  EXPECT_EQ(turned.value("positionSide", Json()), "l");
  EXPECT_EQ(figure(turned, "win"), 0);
  // A level's closing order is a plain limit: the grid sizes it to what the level holds.
  EXPECT_FALSE(open_order_at(exchange(), m, "sell", 2200).reduce_only);

  // The sell at 2200 fills: the round is booked in ETH under the id it ran
  // under, 120/2100 - 120/2200 less the fees, and the level buys at 2100 again
  // under a new id.
  from = host().frame_count();
  move(m, 2201);
  const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
  ASSERT_FALSE(closed.is_null()) << "no order record of the sell at 2200";
  EXPECT_EQ(closed.value("id", Json()), turned.value("id", Json())) << text(closed);
  EXPECT_EQ(figure(closed, "askAverage"), 2200) << text(closed);
  EXPECT_EQ(figure(closed, "askFinishAmount"), 12) << text(closed);
  const double gross = eth_of(12, 2100) - eth_of(12, 2200);  // 0.0025974
  const double win = figure(closed, "win");
  EXPECT_LT(win, gross + 1e-8) << text(closed);
  EXPECT_GT(win, gross - round_fees_at_most(12, 2100, 2200) - 1e-8) << text(closed);
  ASSERT_TRUE(eventually([&] { return open_sheets(m, "buy") == Sheets{{2000, 24}, {2100, 12}}; }))
      << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2100), 2);
  EXPECT_NEAR(net_position(m), 9, 1e-9);
  const Json booked = wait_record(host(), m.strategy_id, "gridInfo",
                                  [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
  ASSERT_FALSE(booked.is_null()) << "no gridInfo after the round";
  EXPECT_NEAR(figure(booked, "gridProfit"), win, 1e-9) << text(booked);
  EXPECT_NEAR(figure(booked, "nowCurrency"), 0.05 + win, 1e-9) << text(booked);
  EXPECT_EQ(levels_of(booked).size(), 4u);
  for (const Json& level : levels_of(booked)) {
    EXPECT_NE(level.value("id", Json()), turned.value("id", Json())) << text(level);
  }
  EXPECT_TRUE(ids_in_both(booked).empty()) << text(booked);
}

// ---- the status record's keys

// The coin grid's status record runs from "limitOrderNumber" straight to
// "updateTime": it has no trailing version to report, as it trails one way
// only.
//
// Disabled: the record is built from the futures body's rows, which carry
// the USD grid's "moveVersion" between the two.
TEST_F(FutureCoinGridEndToEnd, TheStatusRecordCarriesNoTrailingVersion) {
  const Market m = eth_swap("cgkeys", 2150);
  start(m, coin_params(m, "long", 2150));
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  EXPECT_FALSE(layout.contains("moveVersion")) << text(layout);
  std::vector<std::string> keys;
  for (const auto& [key, value] : layout.items()) keys.push_back(key);
  const auto limit = std::find(keys.begin(), keys.end(), "limitOrderNumber");
  ASSERT_NE(limit, keys.end()) << text(layout);
  ASSERT_NE(limit + 1, keys.end()) << text(layout);
  EXPECT_EQ(*(limit + 1), "updateTime") << text(layout);
}

// ---- a short round

// Short at 2250: sells at 2400, 2300, 2200 and 2100, valued there at 0.01782185
// ETH a sheet, so 14 sheets a level. The levels below the price sell at once,
// floored at 2250 / 1.003, and buy one step lower.
TEST_F(FutureCoinGridEndToEnd, AShortGridSellsFirstBooksTheBuyBackInEthAndBuysBackOnStop) {
  const Market m = eth_swap("cgshort", 2250);
  start(m, coin_params(m, "short", 2250));
  ASSERT_TRUE(eventually([&] {
    return open_sheets(m, "sell") == Sheets{{2300, 14}, {2400, 14}} && open_sheets(m, "buy") == Sheets{{2000, 14}, {2100, 14}};
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), -28, 1e-9) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "sell", 2243.27), 2) << describe(exchange(), m);
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  for (const Json& level : levels_of(layout)) EXPECT_EQ(level.value("ot", std::string("l")), "s") << text(level);

  // The sell at 2300 fills: the level buys its 14 sheets back at 2200.
  std::size_t from = host().frame_count();
  move(m, 2301);
  ASSERT_TRUE(eventually([&] { return open_sheets(m, "buy") == Sheets{{2000, 14}, {2100, 14}, {2200, 14}}; }))
      << describe(exchange(), m);
  const Json turned = wait_record(
      host(), m.strategy_id, "gridOrderInfo",
      [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "askPrice") == 2300; }, from);
  ASSERT_FALSE(turned.is_null()) << "no order record of the sell at 2300";
  EXPECT_EQ(turned.value("positionSide", Json()), "s");
  EXPECT_EQ(figure(turned, "askAverage"), 2300);
  EXPECT_EQ(figure(turned, "askFinishAmount"), 14);
  EXPECT_EQ(figure(turned, "bidPrice"), 2200);
  EXPECT_EQ(figure(turned, "bidAmount"), 14);

  // The buy at 2200 closes the round: 140/2200 - 140/2300 less the fees.
  from = host().frame_count();
  move(m, 2199);
  const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                  [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
  ASSERT_FALSE(closed.is_null()) << "no order record of the buy at 2200";
  EXPECT_EQ(closed.value("id", Json()), turned.value("id", Json()));
  EXPECT_EQ(figure(closed, "bidAverage"), 2200);
  const double gross = eth_of(14, 2200) - eth_of(14, 2300);  // 0.0027668
  EXPECT_LT(figure(closed, "win"), gross + 1e-8) << text(closed);
  EXPECT_GT(figure(closed, "win"), gross - round_fees_at_most(14, 2200, 2300) - 1e-8) << text(closed);
  ASSERT_TRUE(eventually([&] { return open_sheets(m, "sell") == Sheets{{2300, 14}, {2400, 14}}; }))
      << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "sell", 2300), 2);
  EXPECT_NEAR(net_position(m), -28, 1e-9);

  // The stop buys back what the two levels below sold, reduce-only, and books
  // it as their rounds.
  const std::size_t orders_before = orders_of(exchange(), m).size();
  from = host().frame_count();
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const auto all = orders_of(exchange(), m);
  double bought = 0;
  for (std::size_t i = orders_before; i < all.size(); ++i) {
    EXPECT_EQ(all[i].side, "buy") << describe(exchange(), m);
    EXPECT_TRUE(all[i].reduce_only) << describe(exchange(), m);
    bought += all[i].filled;
  }
  EXPECT_NEAR(bought, 28, 1e-9) << describe(exchange(), m);
  int rounds = 0;
  for (const Json& r : records(host(), m.strategy_id, "gridOrderInfo", from)) {
    if (r.value("state", Json()) != "0") continue;
    ++rounds;
    EXPECT_EQ(figure(r, "bidFinishAmount"), 14) << text(r);
  }
  EXPECT_EQ(rounds, 2);
  const Json info = last_info(m);
  EXPECT_EQ(figure(info, "nowPosition"), 0) << text(info);
  EXPECT_EQ(figure(info, "finishNumber"), 3) << text(info);
  EXPECT_TRUE(ids_in_both(info).empty()) << text(info);
}

// ---- a neutral grid

// Neutral at 2150: laid out as the short grid from the top, 14 sheets a
// level; the levels whose buy price lies below the price are long and buy,
// the others are short and sell; nothing trades at once.
TEST_F(FutureCoinGridEndToEnd, ANeutralGridSplitsAtTheLastPriceAndTradesBothWays) {
  const Market m = eth_swap("cgneutral", 2150);
  start(m, coin_params(m, "neutral", 2150));
  ASSERT_TRUE(eventually([&] {
    return open_sheets(m, "buy") == Sheets{{2000, 14}, {2100, 14}} && open_sheets(m, "sell") == Sheets{{2300, 14}, {2400, 14}};
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  for (const Json& level : levels_of(layout)) {
    // The split: long below the price, short at and above it.
    EXPECT_EQ(level.value("ot", std::string("l")), figure(level, "bp") < 2150 ? "l" : "s") << text(level);
  }

  // The short level at 2300 sells and buys back at 2200; on the way down the
  // long level at 2100 buys and sells at 2200.
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(settle(m, 2290)) << text(last_info(m));
  move(m, 2301);
  ASSERT_TRUE(eventually([&] { return open_sheets(m, "buy") == Sheets{{2000, 14}, {2100, 14}, {2200, 14}}; }))
      << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), -14, 1e-9);
  ASSERT_TRUE(settle(m, 2201)) << text(last_info(m));
  move(m, 2099);
  ASSERT_TRUE(eventually([&] {
    return open_sheets(m, "sell") == Sheets{{2200, 14}, {2300, 14}, {2400, 14}} && open_sheets(m, "buy") == Sheets{{2000, 14}};
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 14, 1e-9);
  const auto rounds = records(host(), m.strategy_id, "gridOrderInfo", from);
  int closed_short = 0;
  for (const Json& r : rounds) {
    if (r.value("state", Json()) == "0") {
      EXPECT_EQ(r.value("positionSide", Json()), "s") << text(r);
      ++closed_short;
    }
  }
  EXPECT_EQ(closed_short, 1);
}

// ---- a start trigger

// Started to wait for the price to fall to 2100, the grid places nothing;
// at 2095 it starts, warns the host, and lays out at that price: the levels
// above it buy at once, none above 1.003 times the price the grid last read.
TEST_F(FutureCoinGridEndToEnd, AGridWaitingForItsTriggerPlacesNothingUntilThePriceReachesIt) {
  const Market m = eth_swap("cgtrigger", 2150);
  const std::size_t from = host().frame_count();
  start(m, coin_params(m, "long", 2150, Json{{"triggerType", "lt"}, {"triggerPrice", 2100}}));
  const Json waiting = wait_record(host(), m.strategy_id, "gridInfo", [](const Json&) { return true; }, from);
  ASSERT_FALSE(waiting.is_null()) << "no gridInfo while waiting";
  EXPECT_EQ(waiting.value("strategyStatus", Json()), "waitTrigger") << text(waiting);
  EXPECT_EQ(waiting.value("isTriggered", Json()), "0") << text(waiting);
  // Above the trigger. A waiting grid looks at the candles on every pass and
  // asks the relay for them again once those it keeps have aged: by its
  // second ask after reading 2110, the pass that read it is over.
  ASSERT_TRUE(settle(m, 2110)) << text(last_info(m));
  const int candles = exchange().asked("klineData");
  EXPECT_TRUE(eventually([&] {
    return exchange().asked("klineData") >= candles + 2 || !orders_of(exchange(), m).empty();
  })) << "the waiting grid stopped looking at the candles";
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);

  move(m, 2095);
  ASSERT_TRUE(eventually([&] {
    return open_sheets(m, "buy") == Sheets{{2000, 13}} && open_sheets(m, "sell") == Sheets{{2200, 13}, {2300, 13}, {2400, 13}};
  })) << describe(exchange(), m);
  EXPECT_NEAR(net_position(m), 39, 1e-9) << describe(exchange(), m);
  // The cap, to 2 places, is 2095 x 1.003 = 2101.285 (2101.2849... as a
  // double), or 2110 x 1.003 = 2116.33 for a placement made while the feed's
  // 2095 had not reached the grid: the candles it reads may show 2095 first
  // and start it. The level at 2100 buys at its own price, below either cap.
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2101.28) + placed_at(exchange(), m, "buy", 2116.33), 2)
      << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 2100), 1) << describe(exchange(), m);
  const auto warned = keyed_warnings(host(), m.strategy_id, "gridWarning", "trigger", from);
  ASSERT_EQ(warned.size(), 1u) << told(host(), m.strategy_id, from);
  EXPECT_EQ(warned[0].value("warningStatus", Json()), "success") << text(warned[0]);
  EXPECT_EQ(figure(warned[0].value("params", Json::object()), "price"), 2100) << text(warned[0]);
  const Json running = wait_record(host(), m.strategy_id, "gridInfo",
                                   [](const Json& r) { return r.value("isTriggered", Json()) == "1"; }, from);
  ASSERT_FALSE(running.is_null()) << "no gridInfo once triggered";
  EXPECT_EQ(running.value("strategyStatus", Json()), "running") << text(running);
}

}  // namespace
