// The hedged grid's records: a level's short form and its round trip, the
// status record's keys in the host's order with the texts it keeps, and the
// profit figures of both legs and funding.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json_util.h"
#include "support/hedged_grid_fixture.h"

namespace {

using lib::Json;
using support::hedged_grid_fixture::CacheOrder;
using support::hedged_grid_fixture::fresh_params;
using support::hedged_grid_fixture::HedgedGridFixture;
using support::hedged_grid_fixture::with;

TEST(HedgedLevelForm, LeavesDefaultsOutAndKeepsTheFlags) {
  const CacheOrder fresh;
  EXPECT_EQ(fresh.get_json(), (Json{{"i", "0"}, {"s", "0"}}));

  CacheOrder laid;
  laid.id = "1";
  laid.bid_price = 1900;
  laid.bid_amount = 0.1;
  laid.ask_price = 2000;
  laid.perp.bid_price = 1900;
  laid.perp.ask_price = 2000;
  laid.first = "1";
  laid.perp.ask_left_amount = -0.5;
  EXPECT_EQ(laid.get_json().dump(),
            R"({"id":"1","s_bp":1900.0,"s_ba":0.1,"s_ap":2000.0,"f_bp":1900.0,"f_ap":2000.0,"f_ala":-0.5,"f":"1","i":"0","s":"0"})");
}

TEST(HedgedLevelForm, ReadsBackEverySavedField) {
  CacheOrder level;
  level.id = "12";
  level.bid_order_id = "s-b";
  level.ask_order_id = "s-a";
  level.perp.bid_order_id = "f-b";
  level.perp.ask_order_id = "f-a";
  level.bid_coin_fee = -0.0001;
  level.ask_bought = 0.1;
  level.ask_bought_fee = 0.0002;
  level.ask_finish_bought = 0.05;
  level.ask_left_amount = 0.01;
  level.ask_left_trade = 19;
  level.perp.ask_trade = 200;
  level.perp.bid_cal_fee = -0.08;
  level.bid_hold = 1700000000;
  level.perp.ask_time = 1700000100;
  level.perp.bid_op = "x";
  level.state = "1";
  level.init = "1";
  level.last_check_time = 5;
  CacheOrder back;
  back.parse(lib::json_util::decode(level.get_json().dump(), Json::object()));
  EXPECT_EQ(back.get_json(), level.get_json());
  EXPECT_EQ(back.perp.bid_op, "x");
  EXPECT_EQ(back.perp.ask_op, "o");
  EXPECT_FALSE(back.last_check_time.has_value());
}

TEST(HedgedLevelForm, ParsesTextsAndTruncatesTimes) {
  CacheOrder level;
  level.parse(Json{{"s_bp", "12.5"}, {"s_ba", "abc"}, {"s_btime", 12.9}, {"f_atime", "12.9"}});
  EXPECT_DOUBLE_EQ(level.bid_price, 12.5);
  EXPECT_DOUBLE_EQ(level.bid_amount, 0);
  EXPECT_EQ(level.bid_time, 12);
  EXPECT_EQ(level.perp.ask_time, 12);
  EXPECT_FALSE(level.id.has_value());
  EXPECT_EQ(level.init, "0");
  EXPECT_EQ(level.state, "0");
  EXPECT_THROW(level.parse(Json::array()), std::invalid_argument);
}

class HedgedRecord : public HedgedGridFixture {
 protected:
  Json last_record() {
    const std::vector<Json> records = channel->of_type("hedgedGridInfo");
    return records.empty() ? Json() : records.back();
  }
};

TEST_F(HedgedRecord, CarriesTheHostsKeysInOrder) {
  ready_grid(with(fresh_params(), Json{{"requestIndex", "41"}}));
  run(grid->send_info(true, true));
  const Json record = last_record();
  ASSERT_TRUE(record.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "spot", "future", "identifier", "maxPrice", "minPrice", "initMaxPrice", "initMinPrice", "gridNumber",
      "initNumber", "gridType", "sellWhenStopped", "initCurrency", "nowCurrency", "originalCurrency",
      "currencyUsed", "openNumber", "finishNumber", "createTime", "startTime", "stopTime", "isEqualAmount",
      "gridOpenAmount", "gridOpenTrade", "orderIndex", "requestIndex", "initPosition", "initPrice", "gridProfit",
      "totalProfit", "floatProfit", "fundProfit", "fundTime", "spotProfit", "futureProfit",
      "totalYearProfitRatio", "gridYearProfitRatio", "floatYearProfitRatio", "isInit", "finishTimeList",
      "triggerType", "triggerPrice", "isTriggered", "profitPrice", "lossPrice", "limitOrderNumber",
      "winPercentInterval", "winPercentList", "updateTime", "strategyStatus", "orderList"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(record["identifier"].is_null());
  EXPECT_EQ(record["spot"], fresh_params()["spot"]);
  EXPECT_EQ(record["maxPrice"], "2200.0");
  EXPECT_EQ(record["gridNumber"], "4");
  EXPECT_EQ(record["isEqualAmount"], "1");
  EXPECT_EQ(record["requestIndex"], "42");
  EXPECT_EQ(record["totalProfit"], "0");
  EXPECT_EQ(record["orderList"], "{}");
  EXPECT_EQ(record["finishTimeList"], "[]");
}

TEST_F(HedgedRecord, OrderListSurvivesARoundTrip) {
  bare_grid();
  grid->last_price = 1950;
  run(grid->init_order());
  grid->order_list.find("2")->bid_order_id = "777";
  grid->order_list.find("2")->perp.ask_order_id = "888";
  run(grid->send_info(true, true));
  const Json first = last_record();
  ready_grid(with(fresh_params(), Json{{"orderList", first["orderList"]}, {"nowCurrency", "1000"},
                                        {"orderIndex", first["orderIndex"]}}));
  EXPECT_EQ(grid->order_list.ids(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(grid->order_list.find("2")->bid_order_id, "777");
  EXPECT_EQ(grid->order_index, 5);
  run(grid->send_info(true, true));
  EXPECT_EQ(last_record()["orderList"], first["orderList"]);
}

TEST_F(HedgedRecord, ValuesBothLegsAndFundingAtTheSpotPrice) {
  bare_grid();
  grid->spot_config.update(Json{{"open_amount", 1}, {"open_trade", 100}, {"coin_fee", -0.001}, {"currency_fee", -0.11}});
  grid->future_config.update(Json{{"open_amount", 1}, {"open_trade", 100}, {"fee", -0.04}});
  grid->spot_profit = 0.5;
  grid->future_profit = 0.2;
  grid->fund_profit = 0.5;
  grid->win = 2;
  grid->last_price = 0;
  grid->get_profit_data();
  EXPECT_EQ(grid->total_profit, 0);
  grid->last_price = 110;
  grid->get_profit_data();
  EXPECT_DOUBLE_EQ(grid->total_profit.get<double>(), 0.94);
  EXPECT_DOUBLE_EQ(grid->float_profit.get<double>(), -1.56);
}

}  // namespace
