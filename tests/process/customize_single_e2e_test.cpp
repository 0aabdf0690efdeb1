// The single-class customized strategy through the real engine binary on the
// simulated exchange, reached through the test build's runner double (the
// "customize" runner builds it for a start that asks for it): its start-up
// refusals, an entry on a perpetual booked into its own book with one
// take-profit/stop-loss record, an exit held to that book and refused with
// status 4 once the book is empty, and "v1" on a spot pair, which trades
// without a book or a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/single_customize_double.h"

using namespace support::customize_e2e;

namespace {

Json single_config(Json extra = Json::object()) {
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", 0.5, "cont"));
  commands.push_back(order_command("exit_long", "market", 1, "cont"));
  commands.push_back(order_command("cancel_all_orders", "market", 1, "cont"));
  Json config{{"multiEntry", true}, {"entryTimesLimit", 5}, {"over", 0.01},    {"queue", 1},
              {"stopType", "ratio"}, {"profitNumber", 0.1}, {"lossNumber", 0.1}, {"lossExit", "0"},
              {"command", commands}};
  for (const auto& [key, value] : extra.items()) config[key] = value;
  return config;
}

// The start parameters of the single class: "v2" unless `extra` says otherwise.
Json single_params(const Market& m, Json config = single_config(), Json extra = Json::object()) {
  Json top{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}};
  for (const auto& [key, value] : extra.items()) top[key] = value;
  return customize_params(m, std::move(config), std::move(top));
}

class CustomizeSingleEndToEnd : public CustomizeEndToEnd {};

TEST_F(CustomizeSingleEndToEnd, AStartWithAVersionOrStopKindOfTheOtherClassesIsRefused) {
  struct Case {
    const char* name;
    Json config;
    Json extra;
    const char* param;
  };
  const std::vector<Case> cases = {
      {"czsver", single_config(), Json{{"version", "v3"}}, "version"},
      {"czsstop", single_config(Json{{"stopType", "return"}}), Json::object(), "orderConfig.stopType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const std::size_t from = host().frame_count();
    send(command("strategy", m.strategy_id, single_params(m, c.config, c.extra)));
    const Json end = end_report(host(), m.strategy_id, from);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), "params_error") << text(end);
    EXPECT_NE(text(end).find(c.param), std::string::npos) << text(end);
    EXPECT_TRUE(orders_of(exchange(), m).empty());
  }
}

TEST_F(CustomizeSingleEndToEnd, AnEntryIsBookedAndProtectedAndAnExitIsHeldToTheOwnBook) {
  const Market m = contract("czsentry", 100);
  const std::size_t from = host().frame_count();
  start(m, single_params(m));
  signal(m, script_signal(m, "enter_long", "in-1"));
  const Json made = wait_stop(m, "0", from);
  ASSERT_FALSE(made.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  ASSERT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy")[0].type, "market");
  EXPECT_DOUBLE_EQ(placed(m, "buy")[0].amount, 0.5);
  EXPECT_EQ(made.value("side", Json()), "sell") << text(made);
  EXPECT_NEAR(figure(made, "tpPrice"), 110, 0.2) << text(made);
  EXPECT_NEAR(figure(made, "slPrice"), 90, 0.2) << text(made);
  const Json booked = wait_info(m, [](const Json& r) { return r.value("longOpenSheet", Json()) == "0.5"; }, from);
  ASSERT_FALSE(booked.is_null()) << text(last_info(m));
  EXPECT_FALSE(booked.contains("positions")) << "the class reports its own rows";

  // An exit of 1 sheet with 0.5 held closes the 0.5.
  signal(m, script_signal(m, "exit_long", "out-1"));
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 1; })) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(placed(m, "sell")[0].amount, 0.5);
  ASSERT_FALSE(wait_info(m, [](const Json& r) { return r.value("longOpenSheet", Json()) == "0"; }, from).is_null())
      << text(last_info(m));

  // Nothing left of its own: refused with status 4, nothing placed.
  signal(m, script_signal(m, "exit_long", "out-2"));
  const Json refused = wait_outcome(m, "out-2", from);
  ASSERT_FALSE(refused.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(refused.value("status", Json()), "4") << text(refused);
  EXPECT_EQ(refused.value("action", Json()), "EXIT_LONG") << text(refused);
  EXPECT_EQ(placed(m, "sell").size(), 1u);
  stop(m);
}

TEST_F(CustomizeSingleEndToEnd, VersionOneTradesWithoutABookOrRecords) {
  const Market m = market("czsv1", 100);
  const std::size_t from = host().frame_count();
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", 100, "usd"));
  start(m, single_params(m, single_config(Json{{"command", commands}}), Json{{"version", "v1"}}));
  signal(m, script_signal(m, "enter_long", "in-1"));
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 1; })) << describe(exchange(), m);
  // The finished order is announced once it is old enough, and never booked.
  ASSERT_TRUE(eventually([&] { return !records_of(host(), m, "orderDone", from).empty(); }, 20s))
      << told(host(), m.strategy_id, from);
  const std::vector<Json> done = records_of(host(), m, "orderDone", from);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].value("status", Json()), "5");
  const Json info = last_info(m);
  EXPECT_EQ(info.value("version", Json()), "v1") << text(info);
  EXPECT_EQ(info.value("longOpenSheet", Json()), "0") << text(info);
  EXPECT_TRUE(stops(m, "", from).empty()) << "v1 makes no take-profit/stop-loss";
  stop(m);
}

}  // namespace
