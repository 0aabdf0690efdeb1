// Which TP/SL records a side keeps: per fill, or one on the position's
// average refreshed in place and created only when a fill opens the side;
// an emptied side loses all its records, each reported cancelled.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;

class TpslTest : public CustomizeFixture {
 protected:
  void strategy_of(const std::string& base_type) {
    bare_strategy();
    strategy->stop_type = "diff";
    strategy->profit_number = 5;
    strategy->base_stop_type = base_type;
    strategy->long_open_sheet = 1;
    strategy->long_position = 1;
    strategy->short_open_sheet = 1;
    strategy->short_position = 1;
  }
  void hold_long(double price, double sheet) {
    strategy->positions["long"] = Json{{"price", price}, {"amount", sheet}, {"sheet", sheet}};
  }
  Json record(const std::string& side, const std::string& base_type, double price = 100) {
    return Json{{"id", "x"},       {"signal_id", "s"},  {"side", side}, {"base_stop_type", base_type},
                {"created_at", 0}, {"sheet", 1},       {"profit_price", price}, {"profit_type", "gt"}};
  }
  std::vector<std::string> cancelled() const {
    std::vector<std::string> out;
    for (const Json& message : stop_messages()) {
      if (message["triggerType"] == "3") out.push_back(message["id"].get<std::string>());
    }
    return out;
  }
};

TEST_F(TpslTest, PerFillRecordsAreLaidOutOnceAndNeverRefreshed) {
  strategy_of("single");
  run(strategy->create_stop_config(100, "bid", 1, 1, "open-1", 1));
  run(strategy->create_stop_config(100, "ask", 1, 1, "open-2", 1));
  EXPECT_EQ(strategy->stop_order_list.size(), 2u);
  hold_long(120, 3);
  run(strategy->check_and_update_stop_config("bid", true));
  EXPECT_EQ(strategy->stop_order_list.size(), 2u);
  EXPECT_EQ(strategy->stop_order_list["1"]["profit_price"], 105.0);
  // No stop type or an unknown side: nothing.
  strategy->stop_type.reset();
  run(strategy->create_stop_config(100, "bid", 1, 1, "open-3", 1));
  strategy->stop_type = "diff";
  run(strategy->create_stop_config(100, "long", 1, 1, "open-3", 1));
  EXPECT_EQ(strategy->stop_order_list.size(), 2u);
}

TEST_F(TpslTest, ThePositionAverageRecordIsRefreshedInPlaceAndAddedOnlyWhenAllowed) {
  strategy_of("avg");
  hold_long(120, 3);
  run(strategy->check_and_update_stop_config("bid", false));
  EXPECT_TRUE(strategy->stop_order_list.empty());
  run(strategy->check_and_update_stop_config("bid", true));
  ASSERT_EQ(strategy->stop_order_list.size(), 1u);
  Json created = strategy->stop_order_list["1"];
  EXPECT_EQ(created["open_signal_id"], "");
  EXPECT_EQ(created["sheet"], 3.0);
  EXPECT_EQ(created["open_sheet"], 3.0);
  EXPECT_EQ(created["profit_price"], 125.0);

  hold_long(110, 4);
  run(strategy->check_and_update_stop_config("bid", false));
  ASSERT_EQ(strategy->stop_order_list.size(), 1u);
  EXPECT_EQ(strategy->stop_order_list["1"]["signal_id"], created["signal_id"]);
  EXPECT_EQ(strategy->stop_order_list["1"]["profit_price"], 115.0);
  EXPECT_EQ(strategy->stop_order_list["1"]["sheet"], 4.0);

  // A per-fill record of the side is never taken for the average one.
  strategy->stop_order_list = Json{{"7", record("ask", "single")}};
  run(strategy->check_and_update_stop_config("bid", true));
  EXPECT_EQ(strategy->stop_order_list.size(), 2u);
  EXPECT_EQ(strategy->stop_order_list["7"], record("ask", "single"));
}

TEST_F(TpslTest, AnEmptiedSideLosesAllItsRecords) {
  strategy_of("avg");
  strategy->stop_order_list = Json{{"1", record("ask", "single")},
                                   {"2", record("bid", "single")},
                                   {"3", record("ask", "avg")}};
  strategy->stop_order_list["1"]["signal_id"] = "s1";
  strategy->stop_order_list["3"]["signal_id"] = "s3";
  // Open sheets but no position: the side counts as empty.
  strategy->long_position = 0;
  run(strategy->check_and_update_stop_config("bid", false));
  EXPECT_EQ(cancelled(), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(strategy->stop_order_list.size(), 1u);
  EXPECT_TRUE(strategy->stop_order_list.contains("2"));

  // A side without records: no report.
  run(strategy->cancel_stop_config("ask"));
  EXPECT_EQ(cancelled().size(), 2u);
}

TEST_F(TpslTest, ABookEntryOfAnEmptySideIsRefreshedThenCancelled) {
  strategy_of("avg");
  hold_long(120, 3);
  strategy->long_open_sheet = 0;
  run(strategy->check_and_update_stop_config("bid", true));
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_EQ(cancelled().size(), 1u);
}

}  // namespace
