// The single-class customized strategy's book and records through the real
// engine binary on the simulated Binance spot and USD-M (reached through the
// test build's runner double): a spot sale that empties the book leaves the
// take-profit/stop-loss record, which fires later and is refused; a short on
// the perpetual opened and closed by signals, the emptied side's record
// cancelled; a level only a trade between two passes reached fires on the
// next pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/single_customize_double.h"

using namespace support::customize_e2e;

namespace {

Json single_params(const Market& m, Json commands, Json extra = Json::object()) {
  const Json config{{"multiEntry", true}, {"entryTimesLimit", 5}, {"over", 0.01},     {"queue", 1},
                    {"stopType", "ratio"}, {"profitNumber", 0.1}, {"lossNumber", 0.1}, {"lossExit", "0"},
                    {"command", std::move(commands)}};
  Json top{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}};
  for (const auto& [key, value] : extra.items()) top[key] = value;
  return customize_params(m, config, std::move(top));
}

class CustomizeSingleRunEndToEnd : public CustomizeEndToEnd {};

TEST_F(CustomizeSingleRunEndToEnd, ASpotSaleThatEmptiesTheBookLeavesTheRecordWhichFiresAndIsRefused) {
  const Market m = market("czsrunspot", 100);
  const std::size_t from = host().frame_count();
  Json commands = Json::array();
  // One coin bought: its fee leaves the book a whole number of the pair's steps.
  commands.push_back(order_command("enter_long", "market", 1, "coin"));
  commands.push_back(order_command("exit_long", "market", 5, "cont"));
  start(m, single_params(m, commands));
  const Json made = enter(m, "in-1", from);
  ASSERT_FALSE(made.is_null());
  // The sale of more than the book holds sells the book and empties it; on
  // spot the record stays.
  signal(m, script_signal(m, "exit_long", "out-1"));
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 1; })) << describe(exchange(), m);
  const Json emptied = wait_info(
      m, [](const Json& r) { return r.value("longOpenSheet", Json()) == "0" && order_list(r).empty(); }, from);
  ASSERT_FALSE(emptied.is_null()) << text(last_info(m));
  EXPECT_EQ(stop_order_list(emptied).size(), 1u) << text(emptied);
  EXPECT_TRUE(stops(m, "3", from).empty()) << text(stops(m, "", from));

  // The stop-loss level is reached later: nothing of the book to sell.
  move(m, 89);
  const Json refused = wait_stop(m, "1", from);
  ASSERT_FALSE(refused.is_null()) << text(stops(m, "", from));
  EXPECT_EQ(refused.value("id", Json()), made.value("id", Json())) << text(refused);
  EXPECT_EQ(refused.value("logKey", Json()), "customizeNotEnoughCoin") << text(refused);
  EXPECT_EQ(refused.value("type", Json()), "sl") << text(refused);
  const Json outcome = wait_record(host(), m.strategy_id, "signalStatus",
                                   [&](const Json& r) { return r.value("tpslId", Json()) == made.value("id", Json()); }, from);
  ASSERT_FALSE(outcome.is_null()) << text(records_of(host(), m, "signalStatus", from));
  EXPECT_EQ(outcome.value("type", Json()), "3") << text(outcome);
  EXPECT_EQ(outcome.value("log_key", Json()), "customizeNotEnoughCoin") << text(outcome);
  EXPECT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);
  EXPECT_FALSE(wait_info(m, [](const Json& r) { return stop_order_list(r).empty(); }, from).is_null())
      << text(last_info(m));
  stop(m);
}

TEST_F(CustomizeSingleRunEndToEnd, AShortOnThePerpetualIsOpenedAndClosedBySignalsAndItsRecordCancelled) {
  const Market m = contract("czsrunshort", 100);
  const std::size_t from = host().frame_count();
  Json commands = Json::array();
  commands.push_back(order_command("enter_short", "market", 0.5, "cont"));
  commands.push_back(order_command("exit_short", "market", 1, "cont"));
  start(m, single_params(m, commands));
  signal(m, script_signal(m, "enter_short", "in-1"));
  const Json made = wait_stop(m, "0", from);
  ASSERT_FALSE(made.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  EXPECT_EQ(made.value("side", Json()), "buy") << "a short is closed by a buy: " << text(made);
  EXPECT_NEAR(figure(made, "tpPrice"), 90, 0.2) << text(made);
  EXPECT_NEAR(figure(made, "slPrice"), 110, 0.2) << text(made);
  ASSERT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "sell")[0].type, "market");
  EXPECT_FALSE(placed(m, "sell")[0].reduce_only);
  ASSERT_FALSE(wait_info(m, [](const Json& r) { return r.value("shortOpenSheet", Json()) == "0.5"; }, from).is_null())
      << text(last_info(m));

  // An exit of 1 with 0.5 held buys back the 0.5, reduce-only.
  signal(m, script_signal(m, "exit_short", "out-1"));
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 1; })) << describe(exchange(), m);
  const SimOrder buy = placed(m, "buy")[0];
  EXPECT_EQ(buy.type, "market");
  EXPECT_TRUE(buy.reduce_only);
  EXPECT_DOUBLE_EQ(buy.amount, 0.5);
  EXPECT_TRUE(eventually([&] { return position_sheets(m) == 0; })) << describe(exchange(), m);
  const Json cancelled = wait_stop(m, "3", from);
  ASSERT_FALSE(cancelled.is_null()) << text(stops(m, "", from));
  EXPECT_EQ(cancelled.value("id", Json()), made.value("id", Json())) << text(cancelled);
  const Json flat = wait_info(
      m, [](const Json& r) { return r.value("shortOpenSheet", Json()) == "0" && stop_order_list(r).empty(); }, from);
  EXPECT_FALSE(flat.is_null()) << text(last_info(m));
  stop(m);
}

TEST_F(CustomizeSingleRunEndToEnd, ALevelOnlyATradeBetweenTwoPassesReachedFiresOnTheNextPass) {
  const Market m = contract("czsruntrade", 100);
  const std::size_t from = host().frame_count();
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", 0.5, "cont"));
  start(m, single_params(m, commands));
  const Json made = enter(m, "in-1", from);
  ASSERT_FALSE(made.is_null());
  // The watch takes a trade only when it is newer than the record, by whole seconds.
  const double created = figure(made, "createTime");
  ASSERT_TRUE(eventually([&] { return static_cast<double>(exchange().now_ms()) > created + 1000; }));

  // A trade beyond the take-profit and one back at 100 in the same frame: the
  // ticker never shows it, and the candle of the minute the record was made
  // in is older than the record, so only the trades can show it.
  exchange().trade_spike(m.identifier, 111);
  const std::string id = made.value("id", std::string());
  const Json fired = wait_stop(m, "2", from, [&](const Json& r) { return r.value("id", Json()) == id; }, 15s);
  ASSERT_FALSE(fired.is_null()) << describe(exchange(), m) << " " << text(stops(m, "", from));
  EXPECT_EQ(fired.value("type", Json()), "tp") << text(fired);
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 1; })) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "sell")[0].type, "market");
  EXPECT_DOUBLE_EQ(placed(m, "sell")[0].amount, 0.5);
  stop(m);
}

}  // namespace
