// The live change of "orderConfig": every value read and checked before
// anything changes, the fallbacks to the values in force, the command table
// and the ladder by the start-up rules, and the TP/SL refresh after it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using dao_v2::strategy::customize::SignalOrderConfig;
using lib::Json;
using support::customize_fixture::CustomizeFixture;

class ResetTest : public CustomizeFixture {
 protected:
  // A running strategy with a single take-profit of 2 and a stop-loss of 1.
  void configured() {
    bare_strategy();
    strategy->stop_type = "diff";
    strategy->profit_number = 2;
    strategy->loss_number = 1;
    strategy->long_leverage = 3;
    strategy->order_config["enter_long_"] = SignalOrderConfig{"market", 1, "cont", true};
  }
  Json reset_with(Json order_config) { return Json{{"orderConfig", std::move(order_config)}}; }
};

TEST_F(ResetTest, FirstBadValueRefusesAndChangesNothing) {
  const Json good_command = Json{{"action", "exit_long"}, {"price", "last"}, {"amount", 1}, {"unitSymbol", "coin"}};
  struct Case {
    Json params;
    std::string name;
  };
  const std::vector<Case> cases = {
      {Json::object(), "orderConfig"},
      {Json{{"orderConfig", Json::array()}}, "orderConfig"},
      {reset_with({{"maxInvest", -1}}), "orderConfig.maxInvest"},
      {reset_with({{"longLeverage", 0}}), "orderConfig.longLeverage"},
      {reset_with({{"shortLeverage", -2}}), "orderConfig.shortLeverage"},
      {reset_with({{"over", 0}}), "orderConfig.over"},
      {reset_with({{"baseType", "avg"}, {"stopType", "pct"}}), "orderConfig.stopType"},
      {reset_with({{"stopConfigType", "ladder"}}), "orderConfig.stopConfigType"},
      {reset_with({{"command", Json::array()}}), "orderConfig.command"},
      {reset_with({{"command", Json::array({good_command, Json{{"action", "buy"}}})}}), "orderConfig.command.action"},
      {reset_with({{"command", Json::array({Json{{"action", "enter_long_amount"}, {"price", "market"},
                                                   {"amount", 1}, {"unitSymbol", "usd"}}})}}),
       "orderConfig.command.id"},
      // The ladder takes the start-up rules: a share above 1 is refused, and so is no ladder at all.
      {reset_with({{"stopConfigType", "list"}, {"profitList", Json::array({Json{{"positionRatio", 1.5}}})}}),
       "orderConfig.profitList"},
      {reset_with({{"stopConfigType", "list"}}), "orderConfig.profitList"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    configured();
    const auto refusal = refusal_of(strategy->reset_conf(c.params));
    EXPECT_EQ(refusal.get_params(), Json({{"param", c.name}}));
    EXPECT_EQ(strategy->base_stop_type, "single");
    EXPECT_EQ(strategy->long_leverage, 3);
    EXPECT_EQ(strategy->order_config.size(), 1u);
    EXPECT_TRUE(strategy->order_config.at("enter_long_").allow_global_positions);
  }
}

TEST_F(ResetTest, AbsentOrUnreadableValuesKeepTheValuesInForce) {
  configured();
  run(strategy->reset_conf(reset_with({{"maxInvest", 0}, {"longLeverage", "abc"}, {"queue", "2.9"},
                                       {"profitNumber", 0}, {"lossExit", "2"}})));
  EXPECT_EQ(strategy->max_open_balance, 0);
  EXPECT_EQ(strategy->long_leverage, 3);
  EXPECT_EQ(strategy->queue_price_interval, 2);
  EXPECT_FALSE(strategy->profit_number.has_value());
  EXPECT_EQ(strategy->loss_number, 1);
  EXPECT_EQ(strategy->loss_exit, "0");
  EXPECT_EQ(strategy->stop_type, "diff");
  // No command list: the table in force stays, its flag included.
  EXPECT_TRUE(strategy->order_config.at("enter_long_").allow_global_positions);
  run(strategy->reset_conf(reset_with({{"lossExit", 1}})));
  EXPECT_EQ(strategy->loss_exit, "0");
  run(strategy->reset_conf(reset_with({{"lossExit", "1"}})));
  EXPECT_EQ(strategy->loss_exit, "1");
}

TEST_F(ResetTest, NewCommandTableAndLadderByTheStartUpRules) {
  configured();
  const Json commands = Json::array({
      Json{{"action", "ENTER_LONG"}, {"price", "market"}, {"amount", 1}, {"unitSymbol", "usd"}},
      Json{{"action", "enter_long_amount"}, {"price", "limit"}, {"amount", "2"}, {"unitSymbol", "coin"},
           {"id", "7"}, {"allowGlobalPositions", "true"}},
  });
  const Json ladder = Json::array({Json{{"profitNumber", "5"}, {"lossNumber", 0}, {"positionRatio", 0.5}}});
  run(strategy->reset_conf(reset_with({{"command", commands}, {"stopConfigType", "list"}, {"profitList", ladder}})));
  ASSERT_EQ(strategy->order_config.size(), 2u);
  const SignalOrderConfig& plain = strategy->order_config.at("enter_long_");
  EXPECT_EQ(plain.price, "market");
  EXPECT_EQ(plain.unit_symbol, "usd");
  EXPECT_FALSE(plain.allow_global_positions);
  const SignalOrderConfig& with_id = strategy->order_config.at("enter_long_7");
  EXPECT_EQ(with_id.amount, 2);
  // A command's own flag holds after a live change as it does at start-up.
  EXPECT_TRUE(with_id.allow_global_positions);
  ASSERT_EQ(strategy->profit_list.size(), 1u);
  EXPECT_EQ(strategy->profit_list[0]["profit"], 5.0);
  EXPECT_FALSE(strategy->profit_number.has_value());
  EXPECT_FALSE(strategy->loss_number.has_value());
  EXPECT_EQ(strategy->stop_config_type, "list");
}

TEST_F(ResetTest, RecordsOfAnEmptySideGoAfterAnyChange) {
  configured();
  strategy->stop_order_list = Json{{"t1", {{"signal_id", "t1"}, {"side", "ask"}, {"base_stop_type", "single"}}}};
  run(strategy->reset_conf(reset_with(Json::object())));
  EXPECT_TRUE(strategy->stop_order_list.empty());
  ASSERT_EQ(strategy->new_stop_list["t1"].size(), 1u);
  EXPECT_EQ(strategy->new_stop_list["t1"][0]["triggerType"], "3");
}

}  // namespace
