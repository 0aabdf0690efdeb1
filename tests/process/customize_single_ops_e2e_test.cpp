// The single-class customized strategy's manual operations and its fired
// take-profit/stop-loss through the real engine binary on the simulated
// exchange (reached through the test build's runner double): a close of
// everything from the operation queue, booked off the own book; a bad close
// refused and nothing queued; a TP/SL cancel answered with status 3, for an
// unknown id too; a stop-loss with the loss exit ends the run as "lossSuccess".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/single_customize_double.h"

using namespace support::customize_e2e;

namespace {

// "v2" on the single class with `commands` and the usual 10% TP/SL.
Json single_params(const Market& m, Json commands, Json extra = Json::object()) {
  Json config{{"multiEntry", true}, {"entryTimesLimit", 5}, {"over", 0.01},    {"queue", 1},
              {"stopType", "ratio"}, {"profitNumber", 0.1}, {"lossNumber", 0.1}, {"lossExit", "0"},
              {"command", std::move(commands)}};
  for (const auto& [key, value] : extra.items()) config[key] = value;
  return customize_params(m, std::move(config),
                          Json{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}});
}

Json entry_commands(double amount, const char* unit) {
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", amount, unit));
  commands.push_back(order_command("exit_long", "market", 1, "cont"));
  return commands;
}

class CustomizeSingleOpsEndToEnd : public CustomizeEndToEnd {};

TEST_F(CustomizeSingleOpsEndToEnd, ACloseOfEverythingAndATakeProfitCancelRunFromTheQueue) {
  const Market m = contract("czsops", 100);
  const std::size_t from = host().frame_count();
  start(m, single_params(m, entry_commands(0.5, "cont")));
  const Json made = enter(m, "in-1", from);
  ASSERT_FALSE(made.is_null());

  // Bad values are refused at once and queue nothing.
  const Json bad = manual(m, "closePosition", Json{{"orderType", "stop"}, {"closeAll", "true"}, {"positionMode", "long"}});
  EXPECT_EQ(bad.value("success", Json()), false) << text(bad);
  EXPECT_EQ(cancel_tpsl(m, "no-such-record").value("success", Json()), true);
  const Json unknown = wait_stop(m, "3", from, [](const Json& r) { return r.value("id", Json()) == "no-such-record"; });
  EXPECT_FALSE(unknown.is_null()) << text(stops(m, "", from));
  passes_go_by(4);
  EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);

  // The whole free long at market, booked off the own book.
  EXPECT_EQ(close_position(m, "market", true, 0).value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 1; })) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "sell")[0].type, "market");
  EXPECT_DOUBLE_EQ(placed(m, "sell")[0].amount, 0.5);
  EXPECT_TRUE(eventually([&] { return position_sheets(m) == 0; })) << describe(exchange(), m);
  const Json flat = wait_info(
      m, [](const Json& r) { return r.value("longOpenSheet", Json()) == "0" && stop_order_list(r).empty(); }, from);
  EXPECT_FALSE(flat.is_null()) << "the emptied side keeps no record: " << text(last_info(m));
  stop(m);
}

TEST_F(CustomizeSingleOpsEndToEnd, AStopLossWithTheLossExitClosesAndEndsTheRunAsALoss) {
  const Market m = market("czsloss", 100);
  const std::size_t from = host().frame_count();
  start(m, single_params(m, entry_commands(100, "usd"), Json{{"lossExit", "1"}}));
  ASSERT_FALSE(enter(m, "in-1", from).is_null());
  move(m, 89);
  const Json end = wait_end_report(m, from);
  ASSERT_FALSE(end.is_null()) << "no end of the run: " << told(host(), m.strategy_id, from);
  EXPECT_EQ(end.value("status", Json()), "processStop") << text(end);
  EXPECT_EQ(end.value("msg_key", Json()), "lossSuccess") << "the close-out does not overwrite it: " << text(end);
  const std::vector<SimOrder> sells = placed(m, "sell");
  ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(sells[0].type, "market");
  // The fired record is reported filled, from the operation of a stop-loss.
  EXPECT_FALSE(wait_stop(m, "2", from).is_null()) << text(stops(m, "", from));
}

}  // namespace
