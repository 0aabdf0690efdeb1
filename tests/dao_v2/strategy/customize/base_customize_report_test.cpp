// The status record (its keys in order, the texts of its figures, the
// version rule of the pending maps and the profit ratio) and the TP/SL
// record of a configuration's state change.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::START;

class ReportTest : public CustomizeFixture {};

std::vector<std::string> keys(const Json& map) {
  std::vector<std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(ReportTest, StatusRecordOfAFreshStrategyInItsOrder) {
  bare_strategy();
  strategy->version = "v2";
  strategy->create_time = 1700000000;
  const Json info = run(strategy->get_info());
  const std::vector<std::string> expected = {
      "identifier", "checkSymbol",  "api_key_id",      "trade_type",     "isolated",       "margin_coin",
      "account_type", "longPosition", "longOpenSheet", "longOpenBalance", "shortPosition", "shortOpenSheet",
      "shortOpenBalance", "orderList", "stopOrderList", "strategyHash",  "version",        "orderIndex",
      "createTime", "entryNumber",  "shortEntryNumber", "updateVersion", "positionType",   "calPosition",
      "positions",  "win",          "orderIdList",     "winRatio",       "maxCost",        "lossExit",
      "handledSignalIds"};
  EXPECT_EQ(keys(info), expected);
  EXPECT_EQ(info["orderList"], "{}");
  EXPECT_EQ(info["longPosition"], "0");
  EXPECT_EQ(info["calPosition"], "0");
  EXPECT_EQ(info["lossExit"], "0");
  EXPECT_EQ(info["updateVersion"], static_cast<std::int64_t>(START));
  EXPECT_EQ(info["positionType"], "both");
  EXPECT_EQ(info["handledSignalIds"], "[]");
}

TEST_F(ReportTest, FiguresAsTheirTexts) {
  bare_strategy();
  strategy->long_position = 0.00005;
  strategy->short_position = 2.5;
  strategy->long_open_sheet = 3;
  strategy->order_index = 12;
  strategy->order_list = Json{{"1", {{"id", "1"}}}};
  const Json info = run(strategy->get_info());
  EXPECT_EQ(info["longPosition"], "5e-05");
  EXPECT_EQ(info["shortPosition"], "2.5");
  EXPECT_EQ(info["longOpenSheet"], "3");
  EXPECT_EQ(info["orderIndex"], "12");
  EXPECT_EQ(info["orderList"], "{\"1\": {\"id\": \"1\"}}");
}

TEST_F(ReportTest, OnlyTheFourthVersionCarriesThePendingMapsAndTheRatio) {
  struct Case {
    std::string version;
    double max_cost;
    bool queues;
    Json ratio;
  };
  const std::vector<Case> cases = {
      {"v2", 200, false, "0"},
      {"v3", 200, false, "0"},
      {"v4", 200, true, 0.015},
      {"v4", 0, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + std::to_string(c.max_cost));
    bare_strategy();
    strategy->version = c.version;
    strategy->max_cost = c.max_cost;
    strategy->win = 3;
    strategy->new_signal_list = Json{{"s1", Json::array({Json{{"a", 1}}})}};
    const Json info = run(strategy->get_info());
    EXPECT_EQ(info.contains("newSignal"), c.queues);
    EXPECT_EQ(info.contains("stopCache"), c.queues);
    if (c.queues) EXPECT_EQ(info["newSignal"], "{\"s1\": [{\"a\": 1}]}");
    EXPECT_EQ(info["winRatio"], c.ratio);
  }
}

TEST_F(ReportTest, FinishTimeComesLastOnceSet) {
  bare_strategy();
  EXPECT_FALSE(run(strategy->get_info()).contains("finishTime"));
  strategy->finish_time = 1700000100;
  const Json info = run(strategy->get_info());
  EXPECT_EQ(keys(info).back(), "finishTime");
  EXPECT_EQ(info["finishTime"], "1700000100");
}

TEST_F(ReportTest, TpslRecordKeepsItsKeysInOrderAndLeavesOutWhatIsUnset) {
  bare_strategy();
  const Json config{{"signal_id", "t1"},         {"sheet", 3},         {"created_at", 1700000000000},
                    {"open_signal_id", "o1"},    {"side", "ask"},      {"stop_type", ""},
                    {"profit_price", 101.5},     {"profit_type", "gt"}, {"loss_price", nullptr}};
  run(strategy->send_stop_config(config));
  const Json record = strategy->new_stop_list["t1"][0];
  const std::vector<std::string> expected = {"id",      "hash", "triggerType", "dealAmount", "isCont",
                                             "amountUnit", "amount", "createTime", "orderId", "side",
                                             "type",    "tpPrice", "tpType",     "_send_type"};
  EXPECT_EQ(keys(record), expected);
  EXPECT_EQ(record["triggerType"], "0");
  EXPECT_EQ(record["dealAmount"], "0");
  EXPECT_EQ(record["amountUnit"], "BTC");
  EXPECT_EQ(record["amount"], "3");
  EXPECT_EQ(record["side"], "sell");
  EXPECT_EQ(record["type"], "");
  EXPECT_EQ(record["tpPrice"], "101.5");
  EXPECT_EQ(record["_send_type"], "stopOrder");
}

TEST_F(ReportTest, TpslRecordOfAFiredCloseAndOfAFailure) {
  bare_strategy();
  order->is_cont = true;
  const Json config{{"signal_id", 8},     {"side", "bid"},      {"stop_type", "sl"},
                    {"loss_price", 95.0}, {"loss_type", "lt"}, {"trigger_at", 1700000001000}};
  run(strategy->send_stop_config(config, 2, nullptr, nullptr, 2.5));
  run(strategy->send_stop_config(config, 1, "positionNotEnough", Json{{"a", 1}}));
  const Json& records = strategy->new_stop_list["8"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["triggerType"], "2");
  EXPECT_EQ(records[0]["dealAmount"], "2.5");
  EXPECT_EQ(records[0]["isCont"], true);
  EXPECT_EQ(records[0]["side"], "buy");
  EXPECT_EQ(records[0]["slPrice"], "95");
  EXPECT_EQ(records[0]["triggerTime"], "1700000001000");
  EXPECT_FALSE(records[0].contains("logKey"));
  EXPECT_EQ(records[1]["logKey"], "positionNotEnough");
  EXPECT_EQ(records[1]["logParams"], Json({{"a", 1}}));
}

TEST_F(ReportTest, ConfigurationWithoutIdIsIgnored) {
  bare_strategy();
  run(strategy->send_stop_config(Json{{"side", "ask"}}));
  run(strategy->send_stop_config(Json{{"signal_id", nullptr}}));
  EXPECT_TRUE(strategy->new_stop_list.empty());
}

}  // namespace
