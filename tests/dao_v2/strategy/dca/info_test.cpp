// The status record of a spot DCA: its keys in the host's order, the text of
// each value, the unset forms, the run state and the shared record number.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::fresh_params;

class DcaInfoTest : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  Json record() { return run(dca->get_info()); }
};

TEST_F(DcaInfoTest, TheKeysStandInTheHostsOrder) {
  ready_dca();
  const std::vector<std::string> expected = {
      "api_key_id", "identifier", "checkSymbol", "trade_type", "isolated", "margin_coin", "account_type",
      "priceRatio", "priceRatioMul", "profitRatio", "firstTrade", "dcaTrade", "dcaTradeMul", "dcaNumber",
      "maxPrice", "minPrice", "openInterval", "isTriggered", "triggerType", "triggerPrice", "orders",
      "finishOrders", "orderProfitId", "profitOrderTime", "totalSheet", "totalAmount", "totalTrade", "sheetIsCont",
      "sheetUnit", "openOrderId", "openOrderTime", "totalYearProfitRatio", "dcaYearProfitRatio",
      "floatYearProfitRatio", "profitTime", "finishNumber", "openIndex", "oneWin", "requestId",
      "winPercentInterval", "winPercentList", "sellWhenStopped", "lossRatio", "lossExit", "openPrice",
      "initCurrency", "dcaIndex", "profitPrice", "lossPrice", "averagePrice", "createProfit", "limitOrderNumber",
      "signalType", "addSignalType", "coinType", "signalPrice", "signalOrderType", "version", "reinvestRatio",
      "updateTime", "minDailyVolumeBtc", "minDailyVolumeUsdt", "maxHoldPeriod", "maxHoldNum", "maxHoldUnit",
      "terminateConditionType", "terminateTriggerPrice", "cycleEndTerminate", "runState", "win", "totalProfit",
      "floatProfit", "createTime", "startTime", "stopTime", "totalCoinFee", "totalCurrencyFee"};
  std::vector<std::string> keys;
  const Json r = record();
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, expected);
}

// A fresh strategy's record: floats keep their point, integers do not, unset
// values are the empty text (or "None" for the stop-loss ratio).
TEST_F(DcaInfoTest, EachValueHasItsText) {
  ready_dca(Json{{"identifier", support::spot_dca_fixture::IDENTIFIER},
                 {"api_key_id", support::spot_dca_fixture::API_KEY},
                 {"firstTrade", 10},
                 {"dcaTrade", "10"},
                 {"dcaTradeMul", 2},
                 {"dcaNumber", 3},
                 {"priceRatio", 0.015},
                 {"profitRatio", 0.01},
                 {"reinvestRatio", 0.00001},
                 {"triggerType", ""},
                 {"maxHoldUnit", "day"},
                 {"createTime", 1690000000}});
  const Json r = record();
  const std::vector<std::pair<std::string, Json>> expected = {
      {"identifier", support::spot_dca_fixture::IDENTIFIER},
      {"api_key_id", support::spot_dca_fixture::API_KEY},
      {"priceRatio", "0.015"},
      {"profitRatio", "0.01"},
      {"firstTrade", "10.0"},
      {"dcaTrade", "10.0"},
      {"dcaTradeMul", "2.0"},
      {"dcaNumber", "3"},
      {"maxPrice", ""},
      {"minPrice", ""},
      {"openInterval", "0"},
      {"isTriggered", "1"},
      {"triggerType", ""},
      {"orders", "{}"},
      {"finishOrders", "{}"},
      {"orderProfitId", ""},
      {"profitOrderTime", "0"},
      {"sheetIsCont", "0"},
      {"openOrderId", ""},
      {"openOrderTime", "0"},
      {"finishNumber", "0"},
      {"openIndex", "1"},
      {"oneWin", "0"},
      {"requestId", "1"},
      {"winPercentInterval", 600},
      {"sellWhenStopped", "0"},
      {"lossRatio", "None"},
      {"lossExit", "0"},
      {"initCurrency", "80.0"},
      {"dcaIndex", "0"},
      {"averagePrice", "0"},
      {"createProfit", "0"},
      {"limitOrderNumber", "0"},
      {"signalType", ""},
      {"addSignalType", ""},
      {"coinType", ""},
      {"signalPrice", "-1"},
      {"signalOrderType", ""},
      {"version", "v1"},
      {"reinvestRatio", "1e-05"},
      {"updateTime", std::to_string(static_cast<std::int64_t>(support::spot_dca_fixture::START))},
      {"maxHoldNum", "0"},
      {"maxHoldUnit", "day"},
      {"terminateConditionType", ""},
      {"cycleEndTerminate", "False"},
      {"runState", "pause"},
      {"win", "0"},
      {"createTime", "1690000000"},
      // The profit curve's first point starts the run's clock.
      {"startTime", std::to_string(static_cast<std::int64_t>(support::spot_dca_fixture::START))},
      {"stopTime", ""},
      {"totalCoinFee", 0.0},
      {"totalCurrencyFee", 0.0},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(r.value(key, Json("<missing>")), value) << key;
  EXPECT_TRUE(r["totalCoinFee"].is_number());
}

// Set values in their text forms, and the JSON of the ladder in creation order.
TEST_F(DcaInfoTest, SetValuesAreShownAsTheHostReadsThem) {
  ready_dca(Json{{"identifier", support::spot_dca_fixture::IDENTIFIER},
                 {"api_key_id", support::spot_dca_fixture::API_KEY},
                 {"firstTrade", 10},
                 {"dcaTrade", 10},
                 {"dcaTradeMul", 1},
                 {"dcaNumber", 2},
                 {"priceRatio", 0.01},
                 {"profitRatio", 0.01},
                 {"maxPrice", 200},
                 {"minPrice", "50.5"},
                 {"lossRatio", 0.1},
                 {"lossExit", "1"},
                 {"signalType", "price"},
                 {"signalOrderType", "lt"},
                 {"signalPrice", 99},
                 {"terminateConditionType", "price_up"},
                 {"triggerType", ""}});
  dca->orders["2"] = Json{{"price", "98.01"}, {"name", "二"}};
  dca->orders["1"] = Json{{"price", "99"}};
  dca->open_order_id = "o-1";
  dca->order_profit_id = 12345;
  dca->average_price = 99.123456;
  dca->cycle_end_terminate = true;
  dca->total_coin_fee = -0.00001;
  const Json r = record();
  EXPECT_EQ(r["maxPrice"], "200.0");
  EXPECT_EQ(r["minPrice"], "50.5");
  EXPECT_EQ(r["lossRatio"], "0.1");
  EXPECT_EQ(r["lossExit"], "1");
  EXPECT_EQ(r["signalPrice"], "99.0");
  EXPECT_EQ(r["terminateConditionType"], "price_up");
  EXPECT_EQ(r["orders"], R"({"2": {"price": "98.01", "name": "\u4e8c"}, "1": {"price": "99"}})");
  EXPECT_EQ(r["openOrderId"], "o-1");
  EXPECT_EQ(r["orderProfitId"], "12345");
  // At the pair's two price decimals.
  EXPECT_EQ(r["averagePrice"], "99.12");
  EXPECT_EQ(r["cycleEndTerminate"], "True");
  EXPECT_EQ(r["totalCoinFee"], -0.00001);
  EXPECT_EQ(r["initCurrency"], "30.0");
}

// The round's profit reads in the status record as its round record shows
// it: the booked figure, and "0" again once a new round has booked nothing.
TEST_F(DcaInfoTest, TheRoundsProfitReadsAsItsRoundRecordShowsIt) {
  auto s = bare_dca();
  s->total_amount = 0.3;
  s->total_trade = 30;
  s->total_sheet = 0.3;
  s->average_price = 100;
  run(s->profit_finish(support::fake_order_dao::filled_order("s-1", "sell", 0.1, 105, -0.0105)));
  EXPECT_EQ(s->finish_orders["1"]["win"], "0.4895");
  EXPECT_EQ(record()["oneWin"], "0.4895");
  // A new round starts again from nothing booked.
  run(s->finish_round());
  EXPECT_EQ(record()["oneWin"], "0");
}

// The run state: running while the run flag is up, else stopped or paused.
TEST_F(DcaInfoTest, TheRunStateFollowsTheFlags) {
  ready_dca();
  EXPECT_EQ(record()["runState"], "pause");
  dca->core.run_state = true;
  EXPECT_EQ(record()["runState"], "running");
  dca->core.run_state = false;
  dca->is_exit = true;
  EXPECT_EQ(record()["runState"], "stop");
}

// One number serves the status and the round records: each record takes the next.
TEST_F(DcaInfoTest, EachRecordTakesTheNextNumber) {
  ready_dca(support::spot_dca_fixture::fresh_params());
  EXPECT_EQ(record()["requestId"], "1");
  EXPECT_EQ(record()["requestId"], "2");
  // A round record sent in between took a number.
  ++dca->request_index;
  EXPECT_EQ(record()["requestId"], "4");
  // A resumed strategy goes on from its record's number.
  Json params = fresh_params();
  params["requestId"] = "41";
  ready_dca(params);
  EXPECT_EQ(record()["requestId"], "42");
}

// The status push sends this record under the strategy's info type.
TEST_F(DcaInfoTest, ThePushSendsTheRecordAsDcaInfo) {
  ready_dca();
  run(dca->send_info(true));
  const std::vector<Json> sent = channel->of_type("dcaInfo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["requestId"], "1");
  EXPECT_EQ(sent[0]["totalCurrencyFee"], 0.0);
}

}  // namespace
