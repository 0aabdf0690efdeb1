// The customized signal strategy on a USD-M perpetual through the real engine
// binary on the simulated exchange (a one-way account of its own per case; a
// sheet is 0.1 coin, sizes in steps of 0.1 sheet): a ladder of two levels
// splits an entry into records of its rounded-down share and the rest, a
// position-average record follows the position in place, the short side
// opens and closes, and a close larger than the position is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/customize_e2e.h"

using namespace support::customize_e2e;

namespace {

// Sheets of the contract's size: commands in contracts.
Json contract_commands(double sheets) {
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", sheets, "cont"));
  commands.push_back(order_command("exit_long", "market", 100, "percent"));
  commands.push_back(order_command("enter_short", "market", sheets, "cont"));
  commands.push_back(order_command("exit_short", "market", 100, "percent"));
  commands.push_back(order_command("exit_long_amount", "market", 1, "cont", "x1"));
  return commands;
}

class CustomizeFuturesEndToEnd : public CustomizeEndToEnd {};

TEST_F(CustomizeFuturesEndToEnd, ALadderOfTwoHalvesOnSevenTenthsGivesRecordsOfThreeAndFourTenthsThatCloseTheirShares) {
  Json levels = Json::array();
  levels.push_back(Json{{"profitNumber", 0.1}, {"lossNumber", 0.1}, {"positionRatio", 0.5}});
  levels.push_back(Json{{"profitNumber", 0.1}, {"lossNumber", 0.1}, {"positionRatio", 0.5}});
  const Market m = contract("czfutladder", 100);
  const std::size_t from = host().frame_count();
  start(m, customize_params(m, order_config(Json{{"stopConfigType", "list"},
                                                {"profitList", levels},
                                                {"command", contract_commands(0.7)}})));
  signal(m, script_signal(m, "enter_long", "in-1"));
  ASSERT_TRUE(eventually([&] { return stops(m, "0", from).size() == 2; }))
      << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  const std::vector<SimOrder> buys = placed(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(buys[0].type, "market");
  EXPECT_DOUBLE_EQ(buys[0].amount, 0.7);
  EXPECT_DOUBLE_EQ(position_sheets(m), 0.7);
  const std::vector<Json> made = stops(m, "0", from);
  EXPECT_NEAR(figure(made[0], "amount"), 0.3, 1e-9) << text(made[0]);
  EXPECT_NEAR(figure(made[1], "amount"), 0.4, 1e-9) << text(made[1]);
  for (const Json& r : made) {
    EXPECT_EQ(r.value("side", Json()), "sell") << text(r);
    EXPECT_NEAR(figure(r, "tpPrice"), 110, 0.011) << text(r);
    EXPECT_NEAR(figure(r, "slPrice"), 90, 0.011) << text(r);
    EXPECT_EQ(r.value("orderId", Json()), "in-1");
  }
  EXPECT_NE(made[0].value("id", Json()), made[1].value("id", Json()));

  move(m, 111);
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 2; })) << describe(exchange(), m);
  ASSERT_TRUE(eventually([&] { return position_sheets(m) == 0; })) << describe(exchange(), m);
  std::vector<double> closed;
  for (const SimOrder& sell : placed(m, "sell")) {
    EXPECT_EQ(sell.type, "market");
    EXPECT_TRUE(sell.reduce_only || sell.position_side == "both") << describe(exchange(), m);
    closed.push_back(sell.amount);
  }
  std::sort(closed.begin(), closed.end());
  EXPECT_DOUBLE_EQ(closed[0], 0.3);
  EXPECT_DOUBLE_EQ(closed[1], 0.4);
  EXPECT_TRUE(eventually([&] { return stops(m, "2", from).size() == 4; })) << text(stops(m, "", from));
}

TEST_F(CustomizeFuturesEndToEnd, APositionAverageRecordIsUpdatedInPlaceAsThePositionGrows) {
  const Market m = contract("czfutavg", 100);
  const std::size_t from = host().frame_count();
  start(m, customize_params(m, order_config(Json{{"baseType", "avg"},
                                                {"profitNumber", 0.2},
                                                {"lossNumber", 0.2},
                                                {"command", contract_commands(0.5)}})));
  signal(m, script_signal(m, "enter_long", "in-1"));
  const Json first = wait_stop(m, "0", from);
  ASSERT_FALSE(first.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  EXPECT_NEAR(figure(first, "amount"), 0.5, 1e-9) << text(first);
  EXPECT_NEAR(figure(first, "tpPrice"), 120, 0.011) << text(first);

  move(m, 104);
  signal(m, script_signal(m, "enter_long", "in-2"));
  const Json updated = wait_stop(m, "0", from, [](const Json& r) { return figure(r, "amount") > 0.5; });
  ASSERT_FALSE(updated.is_null()) << text(stops(m, "", from)) << " " << describe(exchange(), m);
  EXPECT_EQ(updated.value("id", Json()), first.value("id", Json())) << text(updated);
  EXPECT_NEAR(figure(updated, "amount"), 1.0, 1e-9) << text(updated);
  EXPECT_NEAR(figure(updated, "tpPrice"), 122.4, 0.011) << text(updated);
  EXPECT_NEAR(figure(updated, "slPrice"), 81.6, 0.011) << text(updated);
  EXPECT_DOUBLE_EQ(position_sheets(m), 1.0);
  // One record in the strategy's list, for the whole position.
  const Json info = wait_info(m, [](const Json& r) { return figure(r, "longOpenSheet") == 1.0; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(m));
  EXPECT_EQ(stop_order_list(info).size(), 1u) << text(info);
}

TEST_F(CustomizeFuturesEndToEnd, TheShortSideOpensAndClosesAndACloseBeyondThePositionIsRefused) {
  const Market m = contract("czfutshort", 100);
  const std::size_t from = host().frame_count();
  start(m, customize_params(m, order_config(Json{{"command", contract_commands(0.5)}})));
  signal(m, script_signal(m, "exit_long_amount", "too-much", "x1"));
  const Json refused = wait_outcome(m, "too-much", from);
  ASSERT_FALSE(refused.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(refused.value("status", Json()), "9") << text(refused);
  EXPECT_EQ(refused.value("action", Json()), "EXIT_LONG") << text(refused);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);

  signal(m, script_signal(m, "enter_short", "short-1"));
  const Json made = wait_stop(m, "0", from);
  ASSERT_FALSE(made.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  EXPECT_EQ(made.value("side", Json()), "buy") << text(made);
  EXPECT_NEAR(figure(made, "tpPrice"), 90, 0.011) << text(made);
  EXPECT_EQ(made.value("tpType", Json()), "lt");
  EXPECT_NEAR(figure(made, "slPrice"), 110, 0.011) << text(made);
  EXPECT_EQ(made.value("slType", Json()), "gt");
  EXPECT_DOUBLE_EQ(position_sheets(m), -0.5);

  signal(m, script_signal(m, "exit_short", "short-out"));
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 1; })) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy")[0].type, "market");
  EXPECT_DOUBLE_EQ(placed(m, "buy")[0].amount, 0.5);
  EXPECT_TRUE(eventually([&] { return position_sheets(m) == 0; })) << describe(exchange(), m);
  const Json cancelled = wait_stop(m, "3", from, [&](const Json& r) { return r.value("id", Json()) == made["id"]; });
  EXPECT_FALSE(cancelled.is_null()) << text(stops(m, "", from));
  const Json flat = wait_info(
      m, [](const Json& r) { return figure(r, "shortOpenSheet") == 0 && stop_order_list(r).empty(); }, from);
  EXPECT_FALSE(flat.is_null()) << text(last_info(m));
}

}  // namespace
