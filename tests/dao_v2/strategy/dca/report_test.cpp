#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::HookedDca;

class DcaReports : public support::spot_dca_fixture::SpotDcaFixture {};

// The profit record: a fresh map of the figures as held (numbers stay
// numbers), in the host's field order, sent as a "profitInfo" log.
TEST_F(DcaReports, TheProfitRecordCarriesNumbersInOrder) {
  auto s = hooked_dca();
  s->total_profit = 12.5;
  s->win = 10;
  s->float_profit = 2.5;
  s->total_year_profit_ratio = 0.3;
  s->dca_year_profit_ratio = 0.2;
  s->float_year_profit_ratio = 0.1;
  s->finish_number = 4;
  run(s->send_profit_info());
  EXPECT_EQ(s->count("get_profit_data"), 1u);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0].type, "profitInfo");
  const Json expected = Json::parse(R"({"totalProfit": 12.5, "dcaProfit": 10, "floatProfit": 2.5,
      "totalYearProfitRatio": 0.3, "dcaYearProfitRatio": 0.2, "floatYearProfitRatio": 0.1,
      "currency": "USDT", "finishNumber": 4})");
  EXPECT_EQ(channel->logs[0].data.dump(), expected.dump());
}

// The trigger record: the caller's map with strategy_type "dca"; none stands
// for an empty one; a failed send is swallowed.
TEST_F(DcaReports, TheTriggerRecordIsTheCallersMap) {
  auto s = hooked_dca();
  run(s->send_trigger_info(Json{{"identifier", "x"}, {"status", "success"}}));
  run(s->send_trigger_info(nullptr));
  const auto sent = channel->of_type("dcaTriggerInfo");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dump(), R"({"identifier":"x","status":"success","strategy_type":"dca"})");
  EXPECT_EQ(sent[1].dump(), R"({"strategy_type":"dca"})");

  channel->before_send = [](const std::string&, const std::string&) { throw std::runtime_error("down"); };
  EXPECT_NO_THROW(run(s->send_trigger_info(nullptr)));
}

// The round records: each sent a second apart with the next request id; the
// current round's record stays to go out again, an ended round's goes once;
// a failed send keeps it; a second call during a pass does nothing.
TEST_F(DcaReports, RoundRecordsAreSentAndDroppedOnceEnded) {
  auto s = hooked_dca();
  s->open_index = 2;
  s->request_index = 5;
  s->finish_orders["1"] = Json{{"number", 1}};
  s->finish_orders["2"] = Json{{"number", 2}};
  s->finish_orders["3"] = nullptr;
  bool first_done = false;
  bool second_done = false;
  in_background(s->send_finish_order(), first_done);
  in_background(s->send_finish_order(), second_done);
  drain();
  EXPECT_TRUE(second_done);  // the lock held: it returned at once
  advance(0.9);
  EXPECT_TRUE(channel->of_type("dcaOrders").empty());
  advance(0.2);
  ASSERT_EQ(channel->of_type("dcaOrders").size(), 1u);
  advance(1);
  advance(1.5);
  EXPECT_TRUE(first_done);
  const auto sent = channel->of_type("dcaOrders");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["requestId"], "6");
  EXPECT_EQ(sent[1]["requestId"], "7");
  EXPECT_EQ(s->request_index, 7);
  EXPECT_EQ(s->finish_orders.size(), 1u);
  EXPECT_TRUE(s->finish_orders.contains("2"));
  EXPECT_EQ(s->finish_orders["2"]["requestId"], "7");
  EXPECT_FALSE(s->send_order_info_lock);

  // A failed send leaves the record for a later pass.
  s->finish_orders["1"] = Json{{"number", 1}};
  channel->before_send = [](const std::string&, const std::string&) { throw std::runtime_error("down"); };
  run(s->send_finish_order());
  EXPECT_TRUE(s->finish_orders.contains("1"));
  EXPECT_FALSE(s->send_order_info_lock);
}

// A record booked while a send runs, after that send listed its records, is
// sent by that send going over them once more: the request it made is not lost.
TEST_F(DcaReports, ARecordBookedWhileASendRunsIsSentByIt) {
  auto s = hooked_dca();
  s->open_index = 9;
  s->finish_orders["1"] = Json{{"number", 1}};
  s->finish_orders["2"] = Json{{"number", 2}};
  bool done = false;
  bool asked = false;
  in_background(s->send_finish_order(), done);
  advance(1.1);
  ASSERT_EQ(channel->of_type("dcaOrders").size(), 1u);
  s->finish_orders["3"] = Json{{"number", 3}};
  in_background(s->send_finish_order(), asked);
  drain();
  EXPECT_TRUE(asked);  // it returned at once
  for (int i = 0; i < 6; ++i) advance(1);
  EXPECT_TRUE(done);
  std::vector<Json> numbers;
  for (const Json& sent : channel->of_type("dcaOrders")) numbers.push_back(sent["number"]);
  EXPECT_EQ(numbers, (std::vector<Json>{1, 2, 3})) << Json(numbers).dump();
  EXPECT_TRUE(s->finish_orders.empty());
  EXPECT_FALSE(s->send_order_info_lock);
}

// A round that ends while its record is on its way to the host: its close is
// booked into the record kept, and the booking's request has the send go over
// the records once more, so the closed record goes out too.
TEST_F(DcaReports, ARoundClosedWhileItsRecordIsSentGoesOutAgainWithItsClose) {
  auto s = hooked_dca();
  s->open_index = 2;
  s->finish_orders["2"] = Json{{"number", 2}, {"close", Json::object()}};
  bool done = false;
  bool asked = false;
  bool booked = false;
  channel->before_send = [&](const std::string&, const std::string& type) {
    if (type != "dcaOrders" || booked) return;
    booked = true;
    s->finish_orders["2"]["close"] = Json{{"price", "1790"}};
    s->open_index = 3;
    in_background(s->send_finish_order(), asked);
  };
  in_background(s->send_finish_order(), done);
  for (int i = 0; i < 6; ++i) advance(1);
  EXPECT_TRUE(done);
  EXPECT_TRUE(asked);
  const auto sent = channel->of_type("dcaOrders");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0]["close"].empty());
  EXPECT_EQ(sent[1]["close"], (Json{{"price", "1790"}}));
  EXPECT_TRUE(s->finish_orders.empty());
  EXPECT_FALSE(s->send_order_info_lock);
}

// A round record names its strategy, its kind and its type as the others do,
// and the record kept does so too, so the status record shows it as sent.
TEST_F(DcaReports, ARoundRecordNamesItsStrategyAndType) {
  auto s = hooked_dca();
  s->open_index = 2;
  s->request_index = 5;
  s->finish_orders["2"] = Json{{"number", 2}};
  for (const std::string request_id : {"6", "7"}) {
    SCOPED_TRACE(request_id);
    run(s->send_finish_order());
    const std::string expected = R"({"number":2,"requestId":")" + request_id +
                                 R"(","strategy_id":"dca-1","strategy_type":"dca","method":"dcaOrders"})";
    ASSERT_FALSE(channel->of_type("dcaOrders").empty());
    EXPECT_EQ(channel->of_type("dcaOrders").back().dump(), expected);
    EXPECT_EQ(s->finish_orders["2"].dump(), expected);
  }
}

// The log prefix: "dca", the identifier and the strategy id; none prints as "None".
TEST_F(DcaReports, TheLogPrefix) {
  auto s = hooked_dca();
  EXPECT_EQ(s->log_data(), std::string("dca ") + support::spot_dca_fixture::IDENTIFIER + " dca-1");
  s->identifier = nullptr;
  EXPECT_EQ(s->log_data(), "dca None dca-1");
}

}  // namespace
